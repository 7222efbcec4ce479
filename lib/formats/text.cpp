// Text tables: ASC (a "w h 1 d" line, then planar numbers) and CSV (the
// shape comes from counting newlines and commas over the whole content, and
// numbers fill the image continuously whatever the line breaks; the content
// is held whole, within the input limit).  DLM is recognised by detection
// but refused.
#include "../quv_internal.h"
#include "../formats.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// strtod is most of a table's read.  A field that starts as a plain decimal
// number ([-] then a digit or '.') and that from_chars converts in full, up
// to its separator or the content's end, gets the value strtod would give:
// both round correctly to nearest.  Everything else (a sign '+', spaces,
// hex, inf and nan, a number that stops before its separator, a result out
// of range, a decimal point other than '.') is left to strtod, and so is
// every field where the C++ library has no from_chars for doubles.
bool plain_number(double *v, size_t *end, const char *c, size_t i, size_t length, bool point_decimal)
{
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    if (!point_decimal)
        return false;
    size_t k = i + (c[i] == '-');
    if (k == length || !((c[k] >= '0' && c[k] <= '9') || c[k] == '.'))
        return false;
    const std::from_chars_result r = std::from_chars(c + i, c + length, *v);
    if (r.ec != std::errc())
        return false;
    *end = (size_t)(r.ptr - c);
    return *end == length || c[*end] == ',' || c[*end] == '\n';
#else
    (void)v, (void)end, (void)c, (void)i, (void)length, (void)point_decimal;
    return false;
#endif
}

// The "w h 1 d" line, which the header must hold whole (the samples start
// after it); nonzero: the reader's code.
int read_asc_header(int *w, int *h, int *channels, const char *header, int nheader)
{
    const int capacity = 256; // detection's header buffer
    if (nheader <= 0 || header[nheader - 1] != '\n') {
        if (nheader >= capacity)
            fail("asc first line longer than the %d bytes of the header", capacity);
        fail("asc header of %d bytes does not end with a newline", nheader);
    }
    char text[capacity + 1];
    memcpy(text, header, (size_t)nheader);
    text[nheader] = '\0';
    long long v[4];
    if (4 != sscanf(text, "%lld %lld %lld %lld\n", v, v + 1, v + 2, v + 3))
        return 1;
    *w = header_size(v[0], "asc");
    *h = header_size(v[1], "asc");
    *channels = header_size(v[3], "asc");
    return 0;
}

} // namespace

int read_beheaded_asc(quv_image *x, FILE *f, char *header, int nheader)
{
    int w, h, channels;
    if (int r = read_asc_header(&w, &h, &channels, header, nheader))
        return r;
    int n = quv::checked_count("asc image", {w, h, channels}, sizeof(float));
    quv::owned<float> planes(quv::bytes_for(n, sizeof(float)));
    llegeix_floats_en_ascii(f, planes.get(), n);
    quv::owned<float> pixels(quv::bytes_for(n, sizeof(float)));
    recover_broken_pixels_float(pixels.get(), planes.get(), n / channels, channels);
    planes.reset(nullptr);
    put_in_record(x, w, h, channels, QUV_TYPE_FLOAT, pixels.release());
    return 0;
}

// The first line alone, the numbers never parsed.
int describe_asc(image_description *out, FILE *, char *header, int nheader)
{
    int w, h, channels;
    if (int r = read_asc_header(&w, &h, &channels, header, nheader))
        return r;
    describe_count("asc image", {w, h, channels}, sizeof(float));
    out->pages.push_back(plain_description(w, h, 1, channels, QUV_TYPE_FLOAT, 32));
    return 0;
}

int read_beheaded_csv(quv_image *x, FILE *f, char *header, int nheader)
{
    size_t length;
    quv::owned<char> content(load_rest_of_file(&length, f, header, (size_t)nheader));
    long long rows = 0, commas = 0;
    for (size_t i = 0; i < length; i++) {
        rows += content.get()[i] == '\n';
        commas += content.get()[i] == ',';
    }
    if (rows == 0)
        fail("csv content of %zu bytes has no newline, so no rows", length);
    long long width = commas / rows + 1;
    // checked here: the count helper takes 32-bit factors
    if (width > INT_MAX || rows > INT_MAX)
        fail("csv table of %lld rows by %lld columns, more than the limit of %d", rows, width, INT_MAX);
    int n = quv::checked_count("csv table", {width, rows}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    float *s = samples.get();

    // one more byte, so that a field ending at the content's length can be
    // terminated like the others; a conversion never reads past its field
    char *c = (char *)xrealloc(content.get(), length + 1);
    content.release();
    content.reset(c);
    const bool point_decimal = strcmp(localeconv()->decimal_point, ".") == 0;
    int stored = 0;
    size_t i = 0;
    while (stored < n) {
        if (stored % 65536 == 0)
            quv::check_interrupt();
        while (i < length && (c[i] == ',' || c[i] == '\n'))
            i++;
        if (i == length)
            break;
        double v;
        size_t end;
        if (!plain_number(&v, &end, c, i, length, point_decimal)) {
            end = i;
            while (end < length && c[end] != ',' && c[end] != '\n')
                end++;
            c[end] = '\0';
            v = strtod(c + i, nullptr);
        }
        s[stored++] = (float)v;
        i = end + (end < length);
    }
    for (int k = stored; k < n; k++) // cells that the content does not fill
        s[k] = 0;
    content.reset(nullptr);
    put_in_record(x, (int)width, (int)rows, 1, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int read_beheaded_dlm(quv_image *, FILE *, char *, int)
{
    fail("dlm reader not implemented, use csv by now\n");
}

// ---------------------------------------------------------------------------
// writing

namespace {

template <class T, void (*to_planes)(T *, const T *, int, int)>
void write_asc(const char *filename, quv_image *x)
{
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    int n = quv::sample_count(x, "asc image");
    quv::owned<T> planes(quv::bytes_for(n, sizeof(T)));
    to_planes(planes.get(), (const T *)x->data, n / d, d);
    quv::output_file f(filename);
    f.print("%d %d 1 %d\n", w, h, d);
    for (int i = 0; i < n; i++) {
        if (i % w == 0) // a row
            quv::check_interrupt();
        f.print(QUV_TEXT_SAMPLE "\n", (double)planes.get()[i]);
    }
    f.commit();
}

} // namespace

void quv_write_image_as_asc(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->dimension == 2);
    if (x->type == QUV_TYPE_FLOAT)
        write_asc<float, break_pixels_float>(filename, x);
    else if (x->type == QUV_TYPE_DOUBLE)
        write_asc<double, break_pixels_double>(filename, x);
}

void quv_write_image_as_csv(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->pixel_dimension == 1);
    quv::output_file f(filename);
    const int w = x->sizes[0], h = x->sizes[1];
    if (x->type == QUV_TYPE_FLOAT) {
        // floats are widened to double for the conversion, as printf does anyway
        const float *s = (const float *)x->data;
        for (int y = 0; y < h; y++) {
            quv::check_interrupt();
            for (int i = 0; i < w; i++)
                f.print(QUV_TEXT_SAMPLE "%c", (double)s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
        }
    } else if (x->type == QUV_TYPE_DOUBLE) {
        const double *s = (const double *)x->data;
        for (int y = 0; y < h; y++) {
            quv::check_interrupt();
            for (int i = 0; i < w; i++)
                f.print(QUV_TEXT_SAMPLE "%c", s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
        }
    } else if (x->type == QUV_TYPE_UINT8) {
        const uint8_t *s = (const uint8_t *)x->data;
        for (int y = 0; y < h; y++) {
            quv::check_interrupt();
            for (int i = 0; i < w; i++)
                f.print("%d%c", s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
        }
    }
    f.commit();
}
