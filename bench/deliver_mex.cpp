// bench_deliver_mex(H, W, D [, UNINIT]): what the MEX interface alone costs
// to hand Octave an H-by-W-by-D double array.  It creates the array, fills
// every element and returns it; nothing is read.  With UNINIT true the array
// comes from mxCreateUninitNumericArray (as quv_read's MEX entry makes it)
// instead of the zero-filling mxCreateNumericArray.
#include "mex.h"

#include <cstddef>

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nlhs != 1 || nrhs < 3 || nrhs > 4)
        mexErrMsgTxt("usage: X = bench_deliver_mex (H, W, D [, UNINIT])");
    mwSize dims[3];
    for (int k = 0; k < 3; k++) {
        double v = mxGetScalar(prhs[k]);
        if (!(v >= 1 && v <= 1e5))
            mexErrMsgTxt("bench_deliver_mex: sizes are 1 to 100000");
        dims[k] = (mwSize)v;
    }
    const bool uninit = nrhs == 4 && mxGetScalar(prhs[3]) != 0;
    plhs[0] = uninit ? mxCreateUninitNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL)
                     : mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    double *X = mxGetPr(plhs[0]);
    const size_t n = (size_t)dims[0] * dims[1] * dims[2];
    for (size_t k = 0; k < n; k++)
        X[k] = (double)(k & 255);
}
