// quv_info: [I1, I2, ...] = quv_info(NAME1, NAME2, ...) for the MEX
// interface (Octave's, and MATLAB's).  Each name becomes a 1-by-n struct
// array, one element per page, told from the header without reading the
// samples; a name that cannot be described leaves its output unassigned,
// with the warning "quv:read:failed" of a failed quv_read.
#include "mex.h"

#include "front_info.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "mex_args.h"


namespace {

struct mex_host : quv_plugin::mex_args {
    using mex_args::text; // beside text (page, field, value) below
    mxArray *pending = nullptr;

    void raise() const { quv_plugin::raise_failure("quv_info"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_info", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_info", id, text); }
    void begin(int, int n)
    {
        pending = mxCreateStructMatrix(1, (mwSize)n, quv_plugin::info_field_count,
                                       const_cast<const char **>(quv_plugin::info_fields));
    }
    void set(int i, int f, mxArray *v) { mxSetFieldByNumber(pending, (mwIndex)i, f, v); }
    void text(int i, int f, const char *s) { set(i, f, mxCreateString(s)); }
    void number(int i, int f, double v) { set(i, f, mxCreateDoubleScalar(v)); }
    void logical(int i, int f, bool b) { set(i, f, mxCreateLogicalScalar(b)); }
    void empty(int i, int f) { set(i, f, mxCreateDoubleMatrix(0, 0, mxREAL)); }
    // (plhs[0] is there for `ans` when no output is asked for)
    void finish(int k)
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
    quv_plugin::set_up_threads("quv_info");
    quv_plugin::run_info(host);
}
