// bench_deliver_oct(H, W, D): the Octave-native twin of bench_deliver_mex,
// returning the same filled array as an NDArray, without the MEX copies.
#include <octave/oct.h>

DEFUN_DLD(bench_deliver_oct, args, nargout,
          "X = bench_deliver_oct (H, W, D): a filled H-by-W-by-D double array")
{
    if (args.length() != 3 || nargout > 1)
        print_usage();
    octave_idx_type dims[3];
    for (int k = 0; k < 3; k++) {
        double v = args(k).double_value();
        if (!(v >= 1 && v <= 1e5))
            error("bench_deliver_oct: sizes are 1 to 100000");
        dims[k] = (octave_idx_type)v;
    }
    NDArray X(dim_vector(dims[0], dims[1], dims[2]));
    double *p = X.fortran_vec();
    const octave_idx_type n = X.numel();
    for (octave_idx_type k = 0; k < n; k++)
        p[k] = (double)(k & 255);
    return octave_value(X);
}
