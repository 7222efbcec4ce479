// quv_write: quv_write(FILENAME, ARRAY) for the MEX interface (Octave's, and
// MATLAB's).  The H-by-W-by-D array becomes a W-by-H image of D channels,
// interleaved and row by row, in a sample type that matches its class; the
// library picks the format from the name, the type and the channels.  Misuse
// (a wrong count of arguments or outputs) is an error with the usage; every
// other refusal, and every failed write, is an error carrying the library's
// message.  A write that does not keep the array, or whose format is not the
// one the name suggests, warns ("quv:write:lossy", "quv:write:format").
#include "mex.h"

#include "front_write.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "mex_args.h"


namespace {

struct mex_host : quv_plugin::mex_args {
    bool name_is_text() const { return is_text(0); }
    std::string name() const { return text(0); }
    int class_id() const { return (int)mxGetClassID(prhs[1]); }
    bool is_sparse() const { return mxIsSparse(prhs[1]); }
    bool is_complex() const { return mxIsComplex(prhs[1]); }
    quv_plugin::array_shape dims() const
    {
        const mwSize *d = mxGetDimensions(prhs[1]);
        const mwSize nd = mxGetNumberOfDimensions(prhs[1]);
        return {(long long)d[0], nd >= 2 ? (long long)d[1] : 1, nd >= 3 ? (long long)d[2] : 1};
    }
    long long numel() const { return (long long)mxGetNumberOfElements(prhs[1]); }
    // mxGetData, not mxGetPr: the samples are of the array's own class
    const void *data() const { return mxGetData(prhs[1]); }
    void raise() const { quv_plugin::raise_failure("quv_write"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_write", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_write", id, text); }
};

} // namespace

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    mex_host host{{nlhs, nrhs, plhs, prhs}};
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_write");
    quv_plugin::run_write(host);
}
