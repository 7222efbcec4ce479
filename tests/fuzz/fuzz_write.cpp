// Fuzz target: the write dispatch and every writer behind it.  The input
// gives, byte by byte: the route (the plug-ins' typed write or one of the
// public write functions), width, height and channels (small, zero and
// negative ones included), the name's prefix and suffix, how samples are
// made (raw bytes, whole numbers 0 to 255, halves), then the sample bytes,
// repeated to fill the array.  Files go into the working folder's "w",
// emptied after every input; what was written is read back when detection
// recognises it, so writer output is fuzzed as reader input too.
#include "fuzz_support.h"

#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char *const prefixes[] = {"", "TIFF:", "PNG:", "PNG16:", "TIFF:TIFF:"};
const char *const suffixes[] = {"",     ".uv",  ".flo", ".ppm",  ".pgm", ".pfm",
                                ".csv", ".mw",  ".asc", ".tif",  ".tiff", ".TIF",
                                ".TIFF", ".png", ".PNG", ".jpg"};

enum route_kind { typed, vec, split, plain, matrix, matrix_rgb };

struct route {
    route_kind kind;
    int type;
};

const route routes[] = {
    {typed, QUV_TYPE_FLOAT}, {typed, QUV_TYPE_DOUBLE}, {typed, QUV_TYPE_INT},
    {typed, QUV_TYPE_UINT8}, {typed, QUV_TYPE_UINT16},
    {vec, QUV_TYPE_FLOAT},   {vec, QUV_TYPE_DOUBLE},   {vec, QUV_TYPE_INT},
    {vec, QUV_TYPE_UINT8},   {vec, QUV_TYPE_UINT16},
    {split, QUV_TYPE_FLOAT}, {split, QUV_TYPE_DOUBLE}, {split, QUV_TYPE_INT},
    {split, QUV_TYPE_UINT8},
    {plain, QUV_TYPE_FLOAT}, {plain, QUV_TYPE_DOUBLE}, {plain, QUV_TYPE_INT},
    {matrix, QUV_TYPE_UINT8}, {matrix_rgb, QUV_TYPE_UINT8},
};

size_t sample_size(int type)
{
    return quv_type_size(type);
}

// One sample from byte b, in the chosen manner, stored at p.
void make_sample(void *p, int type, int mode, const uint8_t *bytes, size_t avail, size_t k)
{
    const size_t s = sample_size(type);
    if (mode == 0 || avail == 0) { // raw bytes: NaN, infinities and extremes included
        uint8_t *q = static_cast<uint8_t *>(p);
        for (size_t i = 0; i < s; i++)
            q[i] = avail ? bytes[(k * s + i) % avail] : 0;
        return;
    }
    const uint8_t b = bytes[k % avail];
    const double v = mode == 1 ? (double)b : (int8_t)b * 0.5;
    switch (type) {
    case QUV_TYPE_FLOAT: { float f = (float)v; memcpy(p, &f, 4); break; }
    case QUV_TYPE_DOUBLE: memcpy(p, &v, 8); break;
    case QUV_TYPE_INT: { int i = (int)v; memcpy(p, &i, 4); break; }
    case QUV_TYPE_UINT8: *static_cast<uint8_t *>(p) = b; break;
    case QUV_TYPE_UINT16: { uint16_t u = (uint16_t)(b * 257); memcpy(p, &u, 2); break; }
    default: QUV_ASSERT(!"a route of another type");
    }
}

void write_by(const route &r, const char *name, void *buf, int w, int h, int d)
{
    switch (r.kind) {
    case typed:
    {
        // the plug-ins' route: the check of what the write keeps, then the write
        const quv_stored_image x = quv_stored_plane(buf, r.type, w, h, d);
        quv_write_report report;
        if (quv_write_check(name, &x, &report) == 0)
            QUV_ASSERT(report.changed >= 0 && report.changed == report.clamped + report.rounded + report.wrapped &&
                       report.channels_written >= 1 && report.channels_written <= d && report.format);
        quv_write_stored(name, &x);
        break;
    }
    case vec:
        switch (r.type) {
        case QUV_TYPE_FLOAT: quv_write_image_float_vec(name, (float *)buf, w, h, d); break;
        case QUV_TYPE_DOUBLE: quv_write_image_double_vec(name, (double *)buf, w, h, d); break;
        case QUV_TYPE_INT: quv_write_image_int_vec(name, (int *)buf, w, h, d); break;
        case QUV_TYPE_UINT8: quv_write_image_uint8_vec(name, (uint8_t *)buf, w, h, d); break;
        default: quv_write_image_uint16_vec(name, (uint16_t *)buf, w, h, d); break;
        }
        break;
    case split:
        switch (r.type) {
        case QUV_TYPE_FLOAT: quv_write_image_float_split(name, (float *)buf, w, h, d); break;
        case QUV_TYPE_DOUBLE: quv_write_image_double_split(name, (double *)buf, w, h, d); break;
        case QUV_TYPE_INT: quv_write_image_int_split(name, (int *)buf, w, h, d); break;
        default: quv_write_image_uint8_split(name, (uint8_t *)buf, w, h, d); break;
        }
        break;
    case plain:
        switch (r.type) {
        case QUV_TYPE_FLOAT: quv_write_image_float(name, (float *)buf, w, h); break;
        case QUV_TYPE_DOUBLE: quv_write_image_double(name, (double *)buf, w, h); break;
        default: quv_write_image_int(name, (int *)buf, w, h); break;
        }
        break;
    case matrix:
    case matrix_rgb: {
        // rows back to back, as the read functions make them
        const size_t row = (size_t)(w > 0 ? w : 0) * (r.kind == matrix ? 1 : 3);
        std::vector<uint8_t *> rows((size_t)(h > 0 ? h : 1));
        for (size_t j = 0; j < rows.size(); j++)
            rows[j] = static_cast<uint8_t *>(buf) + j * row;
        if (r.kind == matrix)
            quv_write_image_uint8_matrix(name, rows.data(), w, h);
        else
            quv_write_image_uint8_matrix_rgb(name, reinterpret_cast<uint8_t(**)[3]>(rows.data()), w, h);
        break;
    }
    }
}

int channels_of(const route &r, int d)
{
    switch (r.kind) {
    case plain:
    case matrix: return 1;
    case matrix_rgb: return 3;
    default: return d;
    }
}

void read_back(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) || !S_ISREG(st.st_mode))
        return;
    const int format = fuzz::detected_format_of_file(path.c_str());
    if (format == QUV_FORMAT_UNRECOGNIZED || format == QUV_FORMAT_WHATEVER)
        return;
    int w = 0, h = 0, d = 0;
    if (float *p = quv_read_image_float_vec(path.c_str(), &w, &h, &d)) {
        fuzz::touch_bytes(p, (size_t)w * h * d * sizeof(float));
        quv_free(p);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    const route &r = routes[data[0] % (sizeof routes / sizeof routes[0])];
    const int w = data[1] % 20 - 2, h = data[2] % 20 - 2;
    const int d = channels_of(r, data[3] % 8 - 1);
    const char *prefix = prefixes[data[4] % (sizeof prefixes / sizeof prefixes[0])];
    const char *suffix = suffixes[data[5] % (sizeof suffixes / sizeof suffixes[0])];
    const bool unwritable = data[5] & 0x80;
    const int mode = data[6] % 3;
    const uint8_t *bytes = data + 7;
    const size_t avail = size - 7;

    const std::string dir = fuzz::clean_subdir("w");
    const std::string path = dir + (unwritable ? "/no-such-folder/a" : "/a") + suffix;
    const std::string name = prefix + path;

    // the array the caller hands over: w x h x d samples (at least one, so
    // refused sizes still come with a valid pointer)
    const size_t n = w > 0 && h > 0 && d > 0 ? (size_t)w * h * d : 1;
    const size_t s = sample_size(r.type);
    std::vector<uint8_t> buf(n * s);
    for (size_t k = 0; k < n; k++)
        make_sample(buf.data() + k * s, r.type, mode, bytes, avail, k);
    const std::vector<uint8_t> before = buf;

    write_by(r, name.c_str(), buf.data(), w, h, d);
    QUV_ASSERT(buf == before); // the caller's samples are never changed
    read_back(path);
    fuzz::clean_subdir("w");
    return 0;
}
