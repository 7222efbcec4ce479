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

// NDArray (dims) zero-fills every element, and the read writes them all
// again: the buffer is allocated uninitialised and handed to the array,
// which frees it through the same allocator.
NDArray uninitialised_array(const dim_vector &dv)
{
    const octave_idx_type n = dv.safe_numel();
    array_allocator a;
    double *p = allocator_traits::allocate(a, (size_t)n);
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

struct oct_host {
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
