// quv_read_stack: X = quv_read_stack (NAME, PAGES, "native") for the MEX
// interface (Octave's, and MATLAB's).  The pages of a multi-page TIFF file
// become one H-by-W-by-D-by-N array, of doubles or of the stored type's own
// class; a stack that cannot be read leaves the output unassigned, with a
// warning "quv:read:failed" that names it and the reason.
#include "mex.h"

#include "front_read.h"
#include "host_interrupt.h"
#include "host_threads.h"
#include "mex_args.h"


namespace {

mxClassID class_of(int type)
{
    switch (type) {
    case QUV_TYPE_INT8: return mxINT8_CLASS;
    case QUV_TYPE_UINT8: return mxUINT8_CLASS;
    case QUV_TYPE_INT16: return mxINT16_CLASS;
    case QUV_TYPE_UINT16: return mxUINT16_CLASS;
    case QUV_TYPE_INT32: return mxINT32_CLASS;
    case QUV_TYPE_UINT32: return mxUINT32_CLASS;
    case QUV_TYPE_FLOAT: return mxSINGLE_CLASS;
    default: return mxDOUBLE_CLASS;
    }
}

template <class T> void append_as_doubles(std::vector<double> &v, const void *data, size_t n)
{
    const T *p = static_cast<const T *>(data);
    for (size_t i = 0; i < n; i++)
        v.push_back((double)p[i]);
}

struct mex_host : quv_plugin::mex_args {

    bool is_page_list(int k) const
    {
        const mxArray *a = prhs[k];
        const mwSize *dims = mxGetDimensions(a);
        int long_axes = 0;
        for (mwSize i = 0; i < mxGetNumberOfDimensions(a); i++)
            long_axes += dims[i] != 1;
        return mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a) && (long_axes <= 1 || mxIsEmpty(a));
    }
    std::vector<double> pages(int k) const
    {
        const mxArray *a = prhs[k];
        const size_t n = mxGetNumberOfElements(a);
        const void *p = mxGetData(a);
        std::vector<double> v;
        v.reserve(n);
        switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: append_as_doubles<double>(v, p, n); break;
        case mxSINGLE_CLASS: append_as_doubles<float>(v, p, n); break;
        case mxINT8_CLASS: append_as_doubles<int8_t>(v, p, n); break;
        case mxUINT8_CLASS: append_as_doubles<uint8_t>(v, p, n); break;
        case mxINT16_CLASS: append_as_doubles<int16_t>(v, p, n); break;
        case mxUINT16_CLASS: append_as_doubles<uint16_t>(v, p, n); break;
        case mxINT32_CLASS: append_as_doubles<int32_t>(v, p, n); break;
        case mxUINT32_CLASS: append_as_doubles<uint32_t>(v, p, n); break;
        case mxINT64_CLASS: append_as_doubles<int64_t>(v, p, n); break;
        case mxUINT64_CLASS: append_as_doubles<uint64_t>(v, p, n); break;
        default: v.assign(n, 0.0); break; // no other class is numeric
        }
        return v;
    }
    void raise() const { quv_plugin::raise_failure("quv_read_stack"); }
    void raise_id(const char *id) const { quv_plugin::raise_failure_id("quv_read_stack", id); }
    void warn(const char *id, const char *text) const { quv_plugin::warn_host("quv_read_stack", id, text); }
    void *stack_output(int type, int h, int w, int d, int n)
    {
        mwSize dims[4] = {(mwSize)h, (mwSize)w, (mwSize)d, (mwSize)n};
        // every element is written by the reorder: no need to zero it first
        plhs[0] = mxCreateUninitNumericArray(4, dims, class_of(type), mxREAL);
        void *p = mxGetData(plhs[0]);
        return p;
    }
    void done(int) {}
};

} // namespace

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    mex_host host{{nlhs, nrhs, plhs, prhs}};
    quv_plugin::watch_host_interrupt();
    quv_plugin::set_up_threads("quv_read_stack");
    quv_plugin::run_read_stack(host);
}
