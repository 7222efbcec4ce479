// bench_deliver_oct(H, W, D [, MODE]): the Octave-native twin of
// bench_deliver_mex, returning the same filled array as an NDArray without
// the MEX copies.  MODE 0 makes it as quv_read.oct does, NDArray(dims),
// which Octave 7 zero-fills before anything is written; MODE 1 hands Octave
// a buffer allocated without initialisation (Array's adopting constructor);
// MODE 2 does the same after asking the kernel for huge pages on it, so the
// first writes take one fault per 2 MB instead of one per 4 kB.
#include <octave/oct.h>

#include <cstdint>
#include <memory>
#include <sys/mman.h>

namespace {

void fill(double *p, octave_idx_type n)
{
    for (octave_idx_type k = 0; k < n; k++)
        p[k] = (double)(k & 255);
}

void advise_huge(double *p, octave_idx_type n)
{
    const uintptr_t huge = 2 << 20;
    uintptr_t a = ((uintptr_t)p + huge - 1) & ~(huge - 1);
    uintptr_t b = ((uintptr_t)(p + n)) & ~(huge - 1);
    if (b > a)
        madvise((void *)a, b - a, MADV_HUGEPAGE);
}

} // namespace

DEFUN_DLD(bench_deliver_oct, args, nargout,
          "X = bench_deliver_oct (H, W, D [, MODE]): a filled H-by-W-by-D double array")
{
    const int nargs = args.length();
    if (nargs < 3 || nargs > 4 || nargout > 1)
        print_usage();
    octave_idx_type dims[3];
    for (int k = 0; k < 3; k++) {
        double v = args(k).double_value();
        if (!(v >= 1 && v <= 1e5))
            error("bench_deliver_oct: sizes are 1 to 100000");
        dims[k] = (octave_idx_type)v;
    }
    const int mode = nargs == 4 ? args(3).int_value() : 0;
    const dim_vector dv(dims[0], dims[1], dims[2]);
    if (mode == 0) {
        NDArray X(dv);
        fill(X.fortran_vec(), X.numel());
        return octave_value(X);
    }
    const octave_idx_type n = dv.numel();
    double *p = std::allocator<double>().allocate(n); // what Array frees it with
    if (mode == 2)
        advise_huge(p, n);
    fill(p, n);
    return octave_value(NDArray(Array<double>(p, dv)));
}
