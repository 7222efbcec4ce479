// quv_read as an Octave-native function: the same command as the MEX
// plug-in, returning its arrays without the MEX interface's extra copies.
#include <octave/oct.h>

#include "front_read.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "quv_read_help.h"

#include <memory>
#include <vector>

namespace {

// The allocator Octave's arrays free their data with, whichever Octave was
// configured with.
template <class A> struct allocator_of;
template <class T, class Alloc> struct allocator_of<Array<T, Alloc>> {
    using type = Alloc;
};
using array_allocator = allocator_of<Array<double>>::type;
using allocator_traits = std::allocator_traits<array_allocator>;

// The array's data taken from P, which came from its allocator (which the
// array frees it with).
NDArray adopted_array(double *p, const dim_vector &dv)
{
    const octave_idx_type n = dv.safe_numel();
    array_allocator a;
    Array<double> owner = [&] {
        try {
            return Array<double>(p, dv, a);
        } catch (...) { // the array's own record could not be made
            allocator_traits::deallocate(a, p, (size_t)n);
            throw;
        }
    }();
    return NDArray(owner);
}

// NDArray (dims) zero-fills every element, and the read writes them all
// again: the buffer is allocated uninitialised and handed to the array.
NDArray uninitialised_array(const dim_vector &dv)
{
    array_allocator a;
    return adopted_array(allocator_traits::allocate(a, (size_t)dv.safe_numel()), dv);
}

struct oct_host {
    static constexpr bool keeps_read_buffers = true;
    const octave_value_list &args;
    int nargout;
    octave_value_list out;
    NDArray pending;

    int inputs() const { return args.length(); }
    int outputs() const { return nargout; }
    bool is_text(int k) const { return args(k).is_string(); }
    std::string text(int k) const { return args(k).string_value(); }
    void raise() const { quv_plugin::raise_failure("quv_read"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_read", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_read", id, text); }
    double *output(int, int h, int w, int d)
    {
        pending = uninitialised_array(dim_vector(h, w, d));
        return pending.fortran_vec();
    }
    void done(int k)
    {
        out(k) = pending;
        pending = NDArray();
    }
    // a buffer made on any thread (the allocator is plain memory), then
    // taken as the array on Octave's
    static double *buffer(size_t n)
    {
        array_allocator a;
        return allocator_traits::allocate(a, n);
    }
    static void free_buffer(double *p, size_t n)
    {
        array_allocator a;
        allocator_traits::deallocate(a, p, n);
    }
    double *adopt(int, int h, int w, int d, double *p)
    {
        pending = adopted_array(p, dim_vector(h, w, d));
        return pending.fortran_vec();
    }
};

} // namespace

DEFUN_DLD(quv_read, args, nargout, QUV_READ_HELP)
{
    oct_host host{args, nargout, octave_value_list(), NDArray()};
    // one element per name, undefined where a read fails (with no output
    // and one name, the first is `ans`)
    if (quv_plugin::read_outputs_fit(args.length(), nargout))
        host.out.resize(args.length());
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_read");
    quv_plugin::run_read(host);
    return host.out;
}
