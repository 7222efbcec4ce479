// Writers of the smaller formats: JUV and FLO fields, PFM, Netpbm text from
// floats (truncated, never clamped), planar ASC, CSV and the two RIM image
// kinds.  Binary samples go out in machine order, as they lie in the record;
// RIM header fields are most significant byte first.
#include "../quv_internal.h"

#include <cstring>

namespace {

// Shifting and masking the value, not copying its memory, keeps the byte order the same on every
// host: 258 goes out as 1, then 2.
void rim_putshort(FILE *f, uint16_t v)
{
    fputc(v >> 8, f);
    fputc(v & 0xff, f);
}

// Channels are left out here, so this fits formats that hold one sample per pixel or write each
// component apart; sample_count multiplies them in.
int pixel_count(const char *what, const quv_image *x)
{
    return quv::checked_count(what, {x->sizes[0], x->sizes[1]});
}

int sample_count(const char *what, const quv_image *x)
{
    return quv::checked_count(what, {x->sizes[0], x->sizes[1], x->pixel_dimension});
}

// 32-bit truncation as the hardware does it: NaN and out-of-range values
// give the lowest int
int truncate_to_int32(double v)
{
    // Both bounds are exclusive because the cast drops the fraction: -2147483648.9 still becomes
    // -2147483648. The test is negated so that NaN, which fails every comparison, lands here too;
    // casting such values would be undefined in C++.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    // The cast goes toward zero: 254.9 gives 254 and -0.7 gives 0.
    return (int)v;
}

// The plane splitter is a template argument, so its sample type must match T and a mismatched pair
// does not compile.
template <class T, void (*to_planes)(T *, const T *, int, int)>
void write_asc(const char *filename, quv_image *x)
{
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    int n = sample_count("asc image", x);
    quv::owned<T> planes(quv::bytes_for(n, sizeof(T)));
    // The splitter takes pixels and channels, not samples: a 2 by 1 RGB image has n = 6 and passes
    // 2 and 3.
    to_planes(planes.get(), (const T *)x->data, n / d, d);
    quv::stream_guard f(xfopen(filename, "w"));
    fprintf(f.get(), "%d %d 1 %d\n", w, h, d);
    // Nine significant digits are enough to read a float back exactly; doubles are rounded to the
    // same nine.
    for (int i = 0; i < n; i++)
        fprintf(f.get(), "%.9g\n", (double)planes.get()[i]);
    f.close();
}

// The checks precede xfopen, so an image of the wrong kind is turned down before an existing file
// is truncated.
void write_rim(const char *filename, quv_image *x, bool floats)
{
    if (floats) {
        if (x->type != QUV_TYPE_FLOAT)
            fail("fimage expects float data");
        if (x->dimension != 2)
            fail("fimage expects 2d image");
        if (x->pixel_dimension != 1)
            fail("fimage expects gray image");
    } else {
        if (x->type != QUV_TYPE_UINT8)
            fail("cimage expects byte data");
        if (x->dimension != 2)
            fail("cimage expects 2d image");
        if (x->pixel_dimension != 1)
            fail("cimage expects gray image");
    }
    int n = pixel_count(floats ? "rim fimage" : "rim cimage", x);

    quv::stream_guard f(xfopen(filename, "w"));
    fputs(floats ? "IR" : "MI", f.get());
    rim_putshort(f.get(), 2);
    rim_putshort(f.get(), (uint16_t)(x->sizes[0] & 0xffff));
    rim_putshort(f.get(), (uint16_t)(x->sizes[1] & 0xffff));
    // These 58 zero bytes follow two letters and three shorts, so the samples start at byte 2 + 6
    // + 58 = 66.
    for (int i = 0; i < 29; i++)
        rim_putshort(f.get(), 0);
    const size_t item = floats ? sizeof(float) : 1;
    if (fwrite(x->data, item, (size_t)n, f.get()) != (size_t)n)
        fail(floats ? "could not write an entire fimage for some reason"
                    : "could not write an entire cimage for some reason");
    f.close();
}

} // namespace

void quv_write_image_as_juv(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 2);
    char header[255];
    memset(header, ' ', sizeof header);
    // The header has a fixed length of 255 bytes. For 640 by 480 the text fills bytes 0 to 26,
    // snprintf's terminating zero is byte 27, and the spaces set above remain from 28 on.
    snprintf(header, sizeof header, "#UV {\n dimx %d dimy %d\n}\n", x->sizes[0], x->sizes[1]);

    int n = pixel_count("juv field", x);
    quv::owned<float> first(quv::bytes_for(n, sizeof(float)));
    quv::owned<float> second(quv::bytes_for(n, sizeof(float)));
    const float *s = (const float *)x->data;
    // Interleaved pairs become two planes, one written after the other. The index is widened
    // before doubling, since 2 * i passes the int range from i = 1073741824.
    for (int i = 0; i < n; i++) {
        first.get()[i] = s[2 * (size_t)i];
        second.get()[i] = s[2 * (size_t)i + 1];
    }
    quv::stream_guard f(xfopen(filename, "w"));
    fwrite(header, 1, sizeof header, f.get());
    fwrite(first.get(), sizeof(float), (size_t)n, f.get());
    fwrite(second.get(), sizeof(float), (size_t)n, f.get());
    f.close();
}

void quv_write_image_as_flo(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 2);
    union {
        char c[4];
        float f;
    } pieh = {{'P', 'I', 'E', 'H'}};
    // The four letters read as this float only where floats are little-endian, so the check stops
    // a host whose raw samples would be in the other order.
    QUV_ASSERT(pieh.f == 202021.25);
    int n = sample_count("flo field", x);

    quv::stream_guard f(xfopen(filename, "w"));
    fwrite(pieh.c, 1, 4, f.get());
    // Width comes first, then height, each copied to exactly four bytes for the raw write.
    int32_t size[2] = {x->sizes[0], x->sizes[1]};
    fwrite(size, sizeof(int32_t), 2, f.get());
    fwrite(x->data, sizeof(float), (size_t)n, f.get());
    f.close();
}

void quv_write_image_as_pfm(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 1 || x->pixel_dimension == 3);
    int n = sample_count("pfm image", x);

    quv::stream_guard f(xfopen(filename, "w"));
    // Lowercase f marks gray and uppercase F colour. A negative scale is PFM's sign for
    // little-endian samples, and %g prints it as -1.
    fprintf(f.get(), "P%c\n%d %d\n%g\n", x->pixel_dimension == 1 ? 'f' : 'F',
            x->sizes[0], x->sizes[1], -1.0);
    fwrite(x->data, sizeof(float), (size_t)n, f.get());
    f.close();
}

void quv_write_image_as_ppm(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 1 || x->pixel_dimension == 3);
    int n = sample_count("netpbm image", x);

    quv::stream_guard f(xfopen(filename, "w"));
    // P2 and P3 are the plain text kinds, gray and RGB; %g prints the maximum as 255, without a
    // decimal point.
    fprintf(f.get(), "P%c\n%d %d\n%g\n", x->pixel_dimension == 1 ? '2' : '3',
            x->sizes[0], x->sizes[1], 255.0);
    const float *s = (const float *)x->data;
    for (int i = 0; i < n; i++)
        fprintf(f.get(), "%d\n", truncate_to_int32(s[i]));
    f.close();
}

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
    quv::stream_guard f(xfopen(filename, "w"));
    QUV_ASSERT(x->pixel_dimension == 1);
    const int w = x->sizes[0], h = x->sizes[1];
    if (x->type == QUV_TYPE_FLOAT) {
        // floats are widened to double for the conversion, as printf does anyway
        const float *s = (const float *)x->data;
        // The separator depends on the column: with w = 3 the first two values are followed by
        // commas and the third by a newline, so no row ends in a comma.
        for (int y = 0; y < h; y++)
            for (int i = 0; i < w; i++)
                fprintf(f.get(), "%.9g%c", (double)s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
    } else if (x->type == QUV_TYPE_DOUBLE) {
        const double *s = (const double *)x->data;
        for (int y = 0; y < h; y++)
            for (int i = 0; i < w; i++)
                fprintf(f.get(), "%.9g%c", s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
    } else if (x->type == QUV_TYPE_UINT8) {
        const uint8_t *s = (const uint8_t *)x->data;
        // A uint8_t passed to fprintf is promoted to int, so %d prints its number and not a
        // character.
        for (int y = 0; y < h; y++)
            for (int i = 0; i < w; i++)
                fprintf(f.get(), "%d%c", s[(size_t)y * w + i], i + 1 == w ? '\n' : ',');
    }
    f.close();
}

void quv_write_image_as_rim_fimage(const char *filename, quv_image *x)
{
    // The flag picks the type check, the leading letters and the item size together.
    write_rim(filename, x, true);
}

void quv_write_image_as_rim_cimage(const char *filename, quv_image *x)
{
    write_rim(filename, x, false);
}
