// quv_read_stack as an Octave-native function: the same command as the MEX
// plug-in, its array allocated uninitialised and handed to Octave without
// the MEX interface's extra copy.
#include <octave/oct.h>

#include "front_read.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "quv_read_stack_help.h"

#include <memory>
#include <vector>

namespace {

// The allocator Octave's arrays free their data with, whichever Octave was
// configured with.
template <class A> struct allocator_of;
template <class T, class Alloc> struct allocator_of<Array<T, Alloc>> {
    using type = Alloc;
};

// An array of T whose elements the reorder writes all: allocated
// uninitialised (the array types' own constructors would zero them first)
// and handed to the array, which frees it through the same allocator.
template <class T> Array<T> uninitialised_array(const dim_vector &dv)
{
    using array_allocator = typename allocator_of<Array<T>>::type;
    using traits = std::allocator_traits<array_allocator>;
    const octave_idx_type n = dv.safe_numel();
    array_allocator a;
    T *p = traits::allocate(a, (size_t)n);
    Array<T> owner = [&] {
        try {
            return Array<T>(p, dv, a);
        } catch (...) { // the array's own record could not be made
            traits::deallocate(a, p, (size_t)n);
            throw;
        }
    }();
    return owner;
}

// The array of the class for `type` until its elements are written: only
// then is it made a value (which may take a copy, a 1 x 1 array as a scalar).
struct pending_array {
    virtual ~pending_array() = default;
    virtual octave_value value() const = 0;
};

template <class Typed, class T> struct pending_of : pending_array {
    Typed a;
    explicit pending_of(const dim_vector &dv) : a(uninitialised_array<T>(dv)) {}
    octave_value value() const override { return octave_value(a); }
};

template <class Typed, class T> void *make_output(std::unique_ptr<pending_array> &pending, const dim_vector &dv)
{
    auto *p = new pending_of<Typed, T>(dv);
    pending.reset(p);
    return p->a.fortran_vec();
}

struct oct_host {
    const octave_value_list &args;
    int nargout;
    octave_value out;
    std::unique_ptr<pending_array> pending;

    int inputs() const { return args.length(); }
    int outputs() const { return nargout; }
    bool is_text(int k) const { return args(k).is_string(); }
    std::string text(int k) const { return args(k).string_value(); }
    bool is_page_list(int k) const
    {
        const octave_value &v = args(k);
        const dim_vector dv = v.dims();
        int long_axes = 0;
        for (int i = 0; i < dv.ndims(); i++)
            long_axes += dv(i) != 1;
        return v.isnumeric() && v.isreal() && !v.issparse() && (long_axes <= 1 || v.isempty());
    }
    std::vector<double> pages(int k) const
    {
        const NDArray a = args(k).array_value();
        return std::vector<double>(a.data(), a.data() + a.numel());
    }
    void raise() const { quv_plugin::raise_failure("quv_read_stack"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_read_stack", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_read_stack", id, text); }
    void *stack_output(int type, int h, int w, int d, int n)
    {
        const dim_vector dv(h, w, d, n);
        switch (type) {
        case QUV_TYPE_INT8: return make_output<int8NDArray, octave_int8>(pending, dv);
        case QUV_TYPE_UINT8: return make_output<uint8NDArray, octave_uint8>(pending, dv);
        case QUV_TYPE_INT16: return make_output<int16NDArray, octave_int16>(pending, dv);
        case QUV_TYPE_UINT16: return make_output<uint16NDArray, octave_uint16>(pending, dv);
        case QUV_TYPE_INT32: return make_output<int32NDArray, octave_int32>(pending, dv);
        case QUV_TYPE_UINT32: return make_output<uint32NDArray, octave_uint32>(pending, dv);
        case QUV_TYPE_FLOAT: return make_output<FloatNDArray, float>(pending, dv);
        default: return make_output<NDArray, double>(pending, dv);
        }
    }
    void done(int)
    {
        out = pending->value();
        pending.reset();
    }
};

} // namespace

DEFUN_DLD(quv_read_stack, args, nargout, QUV_READ_STACK_HELP)
{
    oct_host host{args, nargout, octave_value(), nullptr};
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_read_stack");
    quv_plugin::run_read_stack(host);
    // undefined where the read failed, as quv_read leaves it
    octave_value_list out(1);
    out(0) = host.out;
    return out;
}
