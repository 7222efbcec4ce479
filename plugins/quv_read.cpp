// quv_read: [X1, X2, ...] = quv_read(NAME1, NAME2, ...) for the MEX
// interface (Octave's, and MATLAB's).  Each name becomes an H-by-W-by-D
// double array of the samples as stored; a name that cannot be read leaves
// its output unassigned, with a warning "quv:read:failed" that names it and
// the reason.
#include "mex.h"

#include "front_read.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "mex_args.h"


namespace {

struct mex_host : quv_plugin::mex_args {

    void raise() const { quv_plugin::raise_failure("quv_read"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_read", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_read", id, text); }
    mxArray *pending = nullptr;
    double *output(int, int h, int w, int d)
    {
        mwSize dims[3] = {(mwSize)h, (mwSize)w, (mwSize)d};
        if (pending) { // made for a read that then failed
            mxDestroyArray(pending);
            pending = nullptr;
        }
        // every element is written by the copy: no need to zero it first
        pending = mxCreateUninitNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        return mxGetPr(pending);
    }
    // (plhs[0] is there for `ans` when no output is asked for)
    void done(int k)
    {
        plhs[k] = pending;
        pending = nullptr;
    }
};

} // namespace

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    mex_host host{{nlhs, nrhs, plhs, prhs}};
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_read");
    quv_plugin::run_read(host);
}
