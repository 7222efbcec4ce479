// quv_read: [X1, X2, ...] = quv_read(NAME1, NAME2, ...) for Octave's MEX
// interface.  Each name becomes an H-by-W-by-D double array of the samples as
// stored; a name that cannot be read leaves its output unassigned.
#include "mex.h"

#include "plugin_common.h"
#include "quv.h"

#include <memory>

namespace {

struct quv_deleter {
    void operator()(double *p) const { quv_free(p); }
};

struct mx_string_deleter {
    void operator()(char *p) const { mxFree(p); }
};

// false: the host gets an error naming the argument, and nothing is read
bool every_argument_is_text(int nrhs, const mxArray *prhs[])
{
    for (int k = 0; k < nrhs; k++)
        if (!mxIsChar(prhs[k])) {
            quv_plugin::set_error("quv_read: argument %d is not a character string (image names are text)", k + 1);
            return false;
        }
    return true;
}

void read_one(mxArray **out, const mxArray *arg)
{
    std::unique_ptr<char, mx_string_deleter> name(mxArrayToString(arg));
    if (!name)
        return;
    int w, h, d;
    std::unique_ptr<double, quv_deleter> x(quv_read_image_double_vec(name.get(), &w, &h, &d));
    name.reset();
    if (!x)
        return;
    mwSize dims[3] = {(mwSize)h, (mwSize)w, (mwSize)d};
    mxArray *a = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    quv_plugin::interleaved_to_columns(mxGetPr(a), x.get(), w, h, d);
    *out = a;
}

} // namespace

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nlhs != nrhs || nrhs <= 0)
        return;
    if (!every_argument_is_text(nrhs, prhs)) {
        mexErrMsgTxt(quv_plugin::error_text());
        return;
    }
    for (int k = 0; k < nrhs; k++)
        read_one(&plhs[k], prhs[k]);
}
