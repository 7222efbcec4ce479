// The write side as callers see it: the typed write functions wrap the
// caller's buffer, borrowed, in a record and hand it to the dispatch, which
// picks the writer from the name, the sample type and the channel count
// (Netpbm for names that select nothing else).  The caller's
// samples are never changed: formats that need 8 or 16 bits get a converted
// copy.
#include "formats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool this_float_is_actually_a_byte(float v)
{
    double d = v;
    return d == floor(d) && d >= 0 && d < 256;
}

bool these_floats_are_actually_bytes(const float *v, int n)
{
    do_nop("checking %d floats for byteness (%p)\n", n, (const void *)v);
    for (int i = 0; i < n; i++)
        if (!this_float_is_actually_a_byte(v[i]))
            return false;
    return true;
}

bool string_suffix(const char *s, const char *suffix)
{
    size_t ls = strlen(s), lx = strlen(suffix);
    return ls >= lx && 0 == memcmp(s + ls - lx, suffix, lx);
}

bool string_prefix(const char *s, const char *prefix)
{
    return 0 == strncmp(s, prefix, strlen(prefix));
}

// Puts the caller's buffer and type back into the record on every exit, and
// releases whatever buffer a converted copy left there.
class restore_record {
    quv_image *x_;
    void *data_;
    int type_;
public:
    explicit restore_record(quv_image *x) : x_(x), data_(x->data), type_(x->type) {}
    ~restore_record()
    {
        if (x_->data != data_)
            xfree(x_->data);
        x_->data = data_;
        x_->type = type_;
    }
    restore_record(const restore_record &) = delete;
    restore_record &operator=(const restore_record &) = delete;
};

// The image again, as a copy converted to `type`, under the same name.
void write_converted_copy(const char *filename, quv_image *x, int n, int type)
{
    restore_record keep(x);
    size_t bytes = quv::bytes_for(n, quv_image_sample_size(x));
    quv::owned<void> copy(bytes);
    memcpy(copy.get(), x->data, bytes);
    x->data = copy.release(); // `keep` owns it now, or what conversion makes of it
    quv_convert_samples(x, type);
    quv_write_image_default(filename, x);
}

using writer = void (*)(const char *, quv_image *);

// Names that claim a format for some types and channel counts only.
struct name_rule {
    const char *suffix;
    int type_a, type_b;      // t must be one of them (0: no second type)
    int channels_a, channels_b; // d must be one of them (0, 0: any count)
    writer write;
    const char *format;      // what the writer makes
    char text;               // samples as text: 't' truncated to integers, 'g' QUV_TEXT_SAMPLE, 0 binary
};

const name_rule name_rules[] = {
    {".uv", QUV_TYPE_FLOAT, 0, 2, 0, quv_write_image_as_juv, "JUV", 0},
    {".flo", QUV_TYPE_FLOAT, 0, 2, 0, quv_write_image_as_flo, "FLO", 0},
    {".ppm", QUV_TYPE_FLOAT, 0, 1, 3, quv_write_image_as_ppm, "Netpbm", 't'},
    {".pgm", QUV_TYPE_FLOAT, 0, 1, 3, quv_write_image_as_ppm, "Netpbm", 't'},
    {".pfm", QUV_TYPE_FLOAT, 0, 1, 3, quv_write_image_as_pfm, "PFM", 0},
    {".csv", QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE, 1, 0, quv_write_image_as_csv, "CSV", 'g'},
    {".mw", QUV_TYPE_FLOAT, 0, 1, 0, quv_write_image_as_rim_fimage, "RIM", 0},
    {".mw", QUV_TYPE_UINT8, 0, 1, 0, quv_write_image_as_rim_cimage, "RIM", 0},
    {".asc", QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE, 0, 0, quv_write_image_as_asc, "ASC", 'g'},
};

bool rule_applies(const name_rule &r, const char *filename, int t, int d)
{
    bool type_ok = t == r.type_a || (r.type_b && t == r.type_b);
    bool channels_ok = (!r.channels_a && !r.channels_b) || d == r.channels_a ||
                       (r.channels_b && d == r.channels_b);
    return type_ok && channels_ok && string_suffix(filename, r.suffix);
}

// The dispatch's choice for a record, made before anything is written.
enum class route {
    rule,           // a name rule's writer
    tiff,           // TIFF under `name`
    convert,        // a copy of the samples in `type`, dispatched again
    png,            // PNG under `name`
    netpbm_or_tiff, // Netpbm where it takes the samples, else TIFF
};

struct decision {
    route r;
    const name_rule *rule;
    const char *name;
    int type;
};

decision decide(const char *filename, const quv_image *x, int t, int d, int n)
{
    for (const name_rule &r : name_rules)
        if (rule_applies(r, filename, t, d))
            return {route::rule, &r, filename, 0};
    if (d < 1 || d > 4) {
        do_nop("strange case (pd=%d), forcing tiff format\n", d);
        return {route::tiff, nullptr, filename, 0};
    }
    if (!written_type(t))
        fail("de moment només fem floats o bytes (got %d)", t);
    if (t == QUV_TYPE_FLOAT && these_floats_are_actually_bytes((const float *)x->data, n))
        return {route::convert, nullptr, filename, QUV_TYPE_UINT8};
    if (string_suffix(filename, ".tiff") || string_suffix(filename, ".tif") ||
        string_suffix(filename, ".TIFF") || string_suffix(filename, ".TIF"))
        return {route::tiff, nullptr, filename, 0};
    if (string_prefix(filename, "TIFF:"))
        return {route::tiff, nullptr, filename + 5, 0};
    if (string_prefix(filename, "PNG:")) {
        if (t == QUV_TYPE_UINT8)
            return {route::png, nullptr, filename + 4, 0};
        return {route::convert, nullptr, filename, QUV_TYPE_UINT8};
    }
    if (string_prefix(filename, "PNG16:")) {
        if (t == QUV_TYPE_UINT16)
            return {route::png, nullptr, filename + 6, 0};
        return {route::convert, nullptr, filename, QUV_TYPE_UINT16};
    }
    if (string_suffix(filename, ".png") || string_suffix(filename, ".PNG")) {
        if (t == QUV_TYPE_UINT8)
            return {route::png, nullptr, filename, 0};
        return {route::convert, nullptr, filename, QUV_TYPE_UINT8};
    }
    return {route::netpbm_or_tiff, nullptr, filename, 0};
}

// What every write checks before it chooses: a name, two axes, and samples.
int check_record(const char *filename, const quv_image *x)
{
    if (!filename) // every writer opens the file by name sooner or later
        fail("trying to open a file with NULL name");
    if (x->dimension != 2)
        fail("de moment només escrivim 2D");
    return quv::nonempty_sample_count(x, "image to write");
}

void write_record(const char *filename, void *data, int type, int w, int h, int d)
{
    quv_image x;
    const int sizes[2] = {w, h};
    quv_image_fill(&x, 2, sizes, type, d);
    x.data = data;
    quv_write_image_default(filename, &x);
}

// No exception leaves a public function.
template <class F> void guarded(F body)
{
    quv::guarded("while writing an image", false, [&] {
        body();
        return true;
    });
}

template <class T>
void write_split(const char *filename, const T *x, int w, int h, int d, int type,
                 void (*interleave)(T *, const T *, int, int))
{
    int n = quv::checked_count("image to write", {w, h, d});
    quv::owned<T> copy(quv::bytes_for(n, sizeof(T)));
    interleave(copy.get(), x, n / d, d);
    write_record(filename, copy.get(), type, w, h, d);
}

} // namespace

void quv_write_image_default(const char *filename, quv_image *x)
{
    do_nop("going to write into filename \"%s\"\n", filename ? filename : "");
    const int n = check_record(filename, x);
    const int t = normalize_type(x->type);
    const int d = x->pixel_dimension;
    const decision c = decide(filename, x, t, d, n);
    switch (c.r) {
    case route::rule:
        c.rule->write(filename, x);
        return;
    case route::tiff:
        quv_write_image_as_tiff_smarter(c.name, x);
        return;
    case route::convert:
        write_converted_copy(filename, x, n, c.type);
        return;
    case route::png:
        quv_write_image_as_png(c.name, x);
        return;
    case route::netpbm_or_tiff:
        break;
    }
    do_nop("SIDEF:\n");
    if (!netpbm_writes(t, d)) { // a name that chose no format: its open fails as Netpbm's would
        quv_write_image_as_tiff_smarter(filename, x, nullptr);
        return;
    }
    quv::output_file f(filename);
    quv_write_image_as_netpbm(f, x);
    f.commit();
}

namespace {

// A stored record as the dispatch takes it, borrowing its samples.  The
// typed writes hand the dispatch their own types, which is what the writers
// know: readers give bytes as CHAR and may give SHORT, the same samples as
// UINT8 and INT16, and INT32 samples go as INT, as the typed write of int
// samples hands them over.
quv_image stored_to_record(const quv_stored_image *img)
{
    if (!img)
        fail("no image to write");
    if (img->dimension < 1 || img->dimension > 4)
        fail("image of %d axes (1 to 4 allowed)", img->dimension);
    quv_image x;
    int sizes[4] = {img->sizes[0], 1, 1, 1};
    for (int i = 1; i < img->dimension; i++)
        sizes[i] = img->sizes[i];
    int type = img->type;
    switch (type) {
    case QUV_TYPE_CHAR: type = QUV_TYPE_UINT8; break;
    case QUV_TYPE_SHORT: type = QUV_TYPE_INT16; break;
    case QUV_TYPE_INT32: type = QUV_TYPE_INT; break;
    default: break;
    }
    // a single row is an image of height 1; more axes are the dispatch's to refuse
    quv_image_fill(&x, img->dimension == 1 ? 2 : img->dimension, sizes, type, img->channels);
    x.data = img->data;
    return x;
}

// f(T ()) for the C++ type of a basic sample type, chosen once, not per sample.
template <class F> void with_sample_type(int t, F f)
{
    switch (t) {
    case QUV_TYPE_INT8: f(int8_t()); return;
    case QUV_TYPE_UINT8: f(uint8_t()); return;
    case QUV_TYPE_INT16: f(int16_t()); return;
    case QUV_TYPE_UINT16: f(uint16_t()); return;
    case QUV_TYPE_INT32: f(int32_t()); return;
    case QUV_TYPE_UINT32: f(uint32_t()); return;
    case QUV_TYPE_FLOAT: f(float()); return;
    case QUV_TYPE_DOUBLE: f(double()); return;
    }
    QUV_ASSERT(!"the dispatch writes basic types only");
}

// What a writer that prints sample v as text leaves of it in the file.
double printed(double v, char text, bool floats)
{
    char buf[64];
    switch (text) {
    case 't': return quv::truncate_to_int32(v);
    case 'g': snprintf(buf, sizeof buf, QUV_TEXT_SAMPLE, v); break;
    case '6': snprintf(buf, sizeof buf, QUV_NETPBM_SAMPLE, v); break;
    default: return v;
    }
    const double back = strtod(buf, nullptr);
    return floats ? (double)(float)back : back;
}

struct loss_counter {
    quv_write_report *r;
    double low = INFINITY, high = -INFINITY; // of the changed samples that are numbers
    void changed(double v, char why)
    {
        r->changed++;
        (why == 'c' ? r->clamped : why == 'w' ? r->wrapped : r->rounded)++;
        if (v < low)
            low = v;
        if (v > high)
            high = v;
    }
    ~loss_counter()
    {
        if (low <= high) {
            r->low = low;
            r->high = high;
        }
    }
};

// Compares what the file holds with what was given, sample by sample: the
// conversion (if any) from `from`, then the writer's text.
void count_changes(quv_write_report *r, const quv_image *given, int from, const quv_image *written,
                   int to, char text)
{
    const size_t n = (size_t)quv::sample_count(given, "image to write");
    // C's int samples, which the conversions take as UINT32, are told as ints
    const int read_as = given->type == QUV_TYPE_INT ? QUV_TYPE_INT32 : from;
    const bool floating_source = from == QUV_TYPE_FLOAT || from == QUV_TYPE_DOUBLE;
    const bool saturating = from == QUV_TYPE_UINT16 && to == QUV_TYPE_UINT8;
    const double top = to == QUV_TYPE_UINT8 ? 255 : 65535;
    loss_counter c{r};
    with_sample_type(read_as, [&](auto source) {
        with_sample_type(to, [&](auto target) {
            const auto *src = static_cast<const decltype(source) *>(given->data);
            const auto *dst = static_cast<const decltype(target) *>(written->data);
            for (size_t i = 0; i < n; i++) {
                const double v = (double)src[i];
                const double held = text ? printed((double)dst[i], text, to == QUV_TYPE_FLOAT) : (double)dst[i];
                if (held == v || (std::isnan(held) && std::isnan(v)))
                    continue; // -0 and +0 are one value
                if (from == to) // printed
                    c.changed(v, text == 't' && !(v > -2147483649.0 && v < 2147483648.0) ? 'c' : 'r');
                else if (floating_source)
                    c.changed(v, std::isnan(v) || v < -0.5 || v >= top + 0.5 ? 'c' : 'r');
                else
                    c.changed(v, saturating ? 'c' : 'w');
            }
        });
    });
}

const char *format_of_route(const decision &c, int t, int d)
{
    switch (c.r) {
    case route::rule: return c.rule->format;
    case route::tiff: return "TIFF";
    case route::png: return "PNG";
    case route::convert: break;
    case route::netpbm_or_tiff: return netpbm_writes(t, d) ? "Netpbm" : "TIFF";
    }
    return "";
}

void check_write(const char *filename, const quv_image *x, quv_write_report *r)
{
    int n = check_record(filename, x);
    const int from = normalize_type(x->type);
    const int d = x->pixel_dimension;
    r->channels_written = d;
    r->changed = r->clamped = r->rounded = r->wrapped = 0;
    r->low = r->high = NAN;
    r->how = "none";
    // follow the dispatch through its conversions, on copies of the samples
    quv_image work = *x;
    quv::owned<void> held; // the latest conversion
    decision c = decide(filename, &work, from, d, n);
    int t = from;
    while (c.r == route::convert) {
        const size_t bytes = quv::bytes_for(n, quv_image_sample_size(&work));
        quv::owned<void> copy(bytes);
        memcpy(copy.get(), work.data, bytes);
        held.reset(copy.release());
        work.data = held.get();
        quv_convert_samples(&work, c.type); // releases its source once it has succeeded
        held.release();
        held.reset(work.data);
        t = normalize_type(c.type);
        r->how = t == QUV_TYPE_UINT8 ? "converted to 8 bits" : "converted to 16 bits";
        c = decide(filename, &work, t, d, n);
    }
    r->format = format_of_route(c, t, d);
    r->type = work.type;
    char text = 0;
    if (c.r == route::rule) {
        text = t == QUV_TYPE_DOUBLE || c.rule->text == 't' ? c.rule->text : 0; // "%.9g" keeps floats
        if (text)
            r->how = text == 't' ? "truncated to integers" : "printed with 9 digits";
    } else if (c.r == route::netpbm_or_tiff && r->format[0] == 'N') {
        if (t == QUV_TYPE_FLOAT && d == 3) {
            text = '6';
            r->how = "printed with 6 digits";
        }
        if (d == 4)
            r->channels_written = 3;
    }
    if (t != from || text)
        count_changes(r, x, from, &work, t, text);
}

} // namespace

int quv_write_check(const char *filename, const quv_stored_image *img, quv_write_report *report)
{
    return quv::guarded("while checking a write", 1, [&] {
        if (!report)
            fail("no report to fill");
        const quv_image x = stored_to_record(img);
        quv_write_report r;
        check_write(filename, &x, &r);
        *report = r;
        return 0;
    });
}

int quv_write_stored(const char *filename, const quv_stored_image *img)
{
    return quv::guarded("while writing an image", 1, [&] {
        quv_image x = stored_to_record(img);
        quv_write_image_default(filename, &x);
        if (filename && 0 == strcmp(filename, "-") && fflush(stdout) != 0)
            fail("could not write the image to standard output");
        return 0;
    });
}

extern "C" {

void quv_write_image_float_vec(const char *filename, float *x, int w, int h, int d)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_FLOAT, w, h, d); });
}

void quv_write_image_double_vec(const char *filename, double *x, int w, int h, int d)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_DOUBLE, w, h, d); });
}

void quv_write_image_int_vec(const char *filename, int *x, int w, int h, int d)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_INT, w, h, d); });
}

void quv_write_image_uint8_vec(const char *filename, uint8_t *x, int w, int h, int d)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_UINT8, w, h, d); });
}

void quv_write_image_uint16_vec(const char *filename, uint16_t *x, int w, int h, int d)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_UINT16, w, h, d); });
}

void quv_write_image_float_split(const char *filename, float *x, int w, int h, int d)
{
    guarded([&] { write_split<float>(filename, x, w, h, d, QUV_TYPE_FLOAT, recover_broken_pixels_float); });
}

void quv_write_image_double_split(const char *filename, double *x, int w, int h, int d)
{
    guarded([&] { write_split<double>(filename, x, w, h, d, QUV_TYPE_DOUBLE, recover_broken_pixels_double); });
}

void quv_write_image_int_split(const char *filename, int *x, int w, int h, int d)
{
    guarded([&] { write_split<int>(filename, x, w, h, d, QUV_TYPE_INT, recover_broken_pixels_int); });
}

void quv_write_image_uint8_split(const char *filename, uint8_t *x, int w, int h, int d)
{
    guarded([&] { write_split<uint8_t>(filename, x, w, h, d, QUV_TYPE_UINT8, recover_broken_pixels_uint8); });
}

void quv_write_image_float(const char *filename, float *x, int w, int h)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_FLOAT, w, h, 1); });
}

void quv_write_image_double(const char *filename, double *x, int w, int h)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_DOUBLE, w, h, 1); });
}

void quv_write_image_int(const char *filename, int *x, int w, int h)
{
    guarded([&] { write_record(filename, x, QUV_TYPE_INT, w, h, 1); });
}

// The rows lie back to back, as in the matrices the read functions return;
// an image without rows has no row 0 to look at (and is refused anyway).
void quv_write_image_uint8_matrix(const char *filename, uint8_t **x, int w, int h)
{
    guarded([&] { write_record(filename, h > 0 ? x[0] : nullptr, QUV_TYPE_UINT8, w, h, 1); });
}

void quv_write_image_uint8_matrix_rgb(const char *filename, uint8_t (**x)[3], int w, int h)
{
    guarded([&] { write_record(filename, h > 0 ? x[0] : nullptr, QUV_TYPE_UINT8, w, h, 3); });
}

} // extern "C"
