// quv_read as an Octave-native function: the same command as the MEX
// plug-in, returning its arrays without the MEX interface's extra copies.
#include <octave/oct.h>

#include "front_read.h"
#include "quv_read_help.h"

#include <vector>

namespace {

struct oct_host {
    const octave_value_list &args;
    int nargout;
    octave_value_list out;
    NDArray pending;

    int inputs() const { return args.length(); }
    int outputs() const { return nargout; }
    bool is_text(int k) const { return args(k).is_string(); }
    std::string text(int k) const { return args(k).string_value(); }
    void raise() const { error("quv_read: %s", quv_plugin::error_text()); }
    double *output(int, int h, int w, int d)
    {
        pending = NDArray(dim_vector(h, w, d));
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
    if (nargout == args.length() && nargout > 0)
        host.out.resize(nargout);
    quv_plugin::run_read(host);
    return host.out;
}
