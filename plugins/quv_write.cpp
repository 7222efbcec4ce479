// quv_write: quv_write(FILENAME, ARRAY) for Octave's MEX interface.  The
// H-by-W-by-D array becomes a W-by-H image of D channels, interleaved and row
// by row, in a sample type that matches its class; the library picks the
// format from the name, the type and the channels.  Misuse (a wrong count of
// arguments or outputs) does nothing; every other refusal, and every failed
// write, is an Octave error carrying the library's message.
#include "mex.h"

#include "plugin_common.h"
#include "quv_internal.h"

#include <memory>
#include <new>

namespace {

struct mx_string_deleter {
    void operator()(char *p) const { mxFree(p); }
};

struct array_shape {
    long long h, w, d; // the host's sizes as given, checked before any use
};

// Reorders the array into an interleaved buffer of the class's own buffer
// type and writes it; a failure leaves as quv::failure, its message printed.
template <class Out, class In>
void reorder_and_write(const char *name, const mxArray *a, const array_shape &s, int type)
{
    // the library's counts are 32 bits: larger arrays are refused here, and
    // an empty one meets the allocator's refusal
    // (a zero size past the third one empties the array as well)
    const long long present = mxGetNumberOfElements(a) ? 1 : 0;
    const int n = quv::checked_count("quv_write array", {s.h, s.w, s.d, present});
    quv::owned<Out> buf(quv::bytes_for(n, sizeof(Out)));
    const int h = (int)s.h, w = (int)s.w, d = (int)s.d;
    quv_plugin::columns_to_interleaved(buf.get(), static_cast<const In *>(mxGetData(a)), w, h, d);
    quv::write_vec(name, buf.get(), type, w, h, d);
}

using write_fn = void (*)(const char *, const mxArray *, const array_shape &, int);

struct class_row {
    mxClassID id;
    write_fn write; // null: refused with `message`
    int type;
    const char *message;
};

const char *const not_handled =
    "Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.";
const char *const invalid = "Invalid class.";

const class_row class_rows[] = {
    {mxDOUBLE_CLASS, reorder_and_write<double, double>, QUV_TYPE_DOUBLE, nullptr},
    {mxSINGLE_CLASS, reorder_and_write<float, float>, QUV_TYPE_FLOAT, nullptr},
    {mxINT8_CLASS, reorder_and_write<int, int8_t>, QUV_TYPE_INT, nullptr},
    {mxUINT8_CLASS, reorder_and_write<uint8_t, uint8_t>, QUV_TYPE_UINT8, nullptr},
    {mxINT16_CLASS, reorder_and_write<int, int16_t>, QUV_TYPE_INT, nullptr},
    {mxUINT16_CLASS, reorder_and_write<uint16_t, uint16_t>, QUV_TYPE_UINT16, nullptr},
    {mxINT32_CLASS, reorder_and_write<int, int32_t>, QUV_TYPE_INT, nullptr},
    {mxLOGICAL_CLASS, nullptr, 0, not_handled},
    {mxUINT32_CLASS, nullptr, 0, not_handled},
    {mxINT64_CLASS, nullptr, 0, not_handled},
    {mxUINT64_CLASS, nullptr, 0, not_handled},
    {mxUNKNOWN_CLASS, nullptr, 0, invalid},
    {mxCELL_CLASS, nullptr, 0, invalid},
    {mxSTRUCT_CLASS, nullptr, 0, invalid},
    {mxCHAR_CLASS, nullptr, 0, invalid},
    {mxFUNCTION_CLASS, nullptr, 0, invalid},
};

const class_row *row_of(mxClassID id)
{
    for (const class_row &r : class_rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Everything the entry owns lives here; false: error_text() holds the
// message for the host.
bool write_array(const mxArray *name_arg, const mxArray *a)
{
    const mwSize *dims = mxGetDimensions(a);
    const mwSize nd = mxGetNumberOfDimensions(a);
    const array_shape s = {(long long)dims[0], nd >= 2 ? (long long)dims[1] : 1,
                           nd >= 3 ? (long long)dims[2] : 1};
    if (!mxIsChar(name_arg)) {
        quv_plugin::set_error("the file name (argument 1) is not a character string");
        return false;
    }
    std::unique_ptr<char, mx_string_deleter> name(mxArrayToString(name_arg));
    if (!name) {
        quv_plugin::set_error("the file name (argument 1) could not be read as text");
        return false;
    }
    const class_row *r = row_of(mxGetClassID(a));
    if (!r) {
        quv_plugin::set_error("Class not recognized.");
        return false;
    }
    if (!r->write) {
        quv_plugin::set_error("%s", r->message);
        return false;
    }
    // only the non-zeros of a sparse array are stored, and only the real
    // part of a complex one would be written: both would lose data
    if (mxIsSparse(a)) {
        quv_plugin::set_error("sparse arrays are not written; convert with full () first");
        return false;
    }
    if (mxIsComplex(a)) {
        quv_plugin::set_error("complex arrays are not written; write real () and imag () apart");
        return false;
    }
    try {
        r->write(name.get(), a, s, r->type);
        return true;
    } catch (const quv::failure &) {
        quv_plugin::set_error("%s", quv::last_failure_message());
    } catch (const std::bad_alloc &) {
        quv_plugin::set_error("out of memory");
    } catch (...) {
        quv_plugin::set_error("unexpected error");
    }
    return false;
}

} // namespace

extern "C" __attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)plhs;
    if (nlhs != 0 || nrhs != 2)
        return;
    if (!write_array(prhs[0], prhs[1]))
        mexErrMsgTxt(quv_plugin::error_text()); // last: nothing owned is left
}
