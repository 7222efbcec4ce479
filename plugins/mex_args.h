// What every MEX front end asks of the arguments it was called with.
// Include after mex.h.
#ifndef QUV_MEX_ARGS_H
#define QUV_MEX_ARGS_H

#include <memory>
#include <string>

namespace quv_plugin {

struct mx_string_deleter {
    void operator()(char *p) const { mxFree(p); }
};

struct mex_args {
    int nlhs, nrhs;
    mxArray **plhs;
    const mxArray **prhs;

    int inputs() const { return nrhs; }
    int outputs() const { return nlhs; }
    bool is_text(int k) const { return mxIsChar(prhs[k]); }
    std::string text(int k) const
    {
        std::unique_ptr<char, mx_string_deleter> s(mxArrayToString(prhs[k]));
        return s ? std::string(s.get()) : std::string();
    }
};

} // namespace quv_plugin

#endif
