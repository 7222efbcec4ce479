// The write side: the dispatch from name, type and channels to a format, the
// Netpbm output, the PNG and BigTIFF writers read back with libpng and
// libtiff, the typed variants, and failures: their messages, the caller's
// buffer left alone, no file or temporary left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include "quv_internal.h"
#include "test_util.h"
#include "thread_executor.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Makes n samples with the value (i * 7 + 3) % mod, so the sequence starts 3, 10, 17. With the
// default mod, index 36 gives 255 and index 37 wraps to 6. Since 7 shares no factor with 256, any
// 256 samples in a row are all different, which makes a shifted row or swapped channel show up in
// a comparison.
template <class T> std::vector<T> ramp(size_t n, int mod = 256)
{
    std::vector<T> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (T)((i * 7 + 3) % mod);
    return v;
}

// What a dispatch call printed on standard error; failures are swallowed
// (the typed functions do the same).
std::string dispatch(const std::string &name, quv_image x)
{
    // The record comes in by value, so changes to its fields stay in this copy, but its data
    // pointer still refers to the test's own buffer. That is why callers compare the buffer with a
    // saved copy afterwards. The failure has to be caught here so that the capture is closed by
    // GetCapturedStderr; googletest allows one stderr capture at a time.
    CaptureStderr();
    try {
        quv_write_image_default(name.c_str(), &x);
    } catch (const quv::failure &) {
    }
    return GetCapturedStderr();
}

// A PNG file read back with libpng, samples as stored (16 bits big-endian).
struct png_file {
    // Stays false when the file can't be opened or libpng reports an error. Tests assert it first,
    // because the other members then hold their initial values or a partial result.
    bool ok = false;
    png_uint_32 w = 0, h = 0;
    // The colour type starts at -1 because 0 is a real value, PNG_COLOR_TYPE_GRAY.
    int bit_depth = 0, color_type = -1, channels = 0;
    std::string bytes;

    explicit png_file(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return;
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // The handles are created out here and used in read(), so an error that jumps back into
        // read() returns false and still reaches the destroy and fclose calls below.
        if (read(png, info, f)) {
            ok = true;
            // The row pointers belong to the info structure. The samples are copied into bytes
            // before png_destroy_read_struct releases them.
            png_bytepp rows = png_get_rows(png, info);
            size_t row = png_get_rowbytes(png, info);
            for (png_uint_32 i = 0; i < h; i++)
                bytes.append((const char *)rows[i], row);
        }
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
    }

private:
    // A function of its own because libpng reports errors with longjmp, which needs the frame that
    // called setjmp to be still active. Everything libpng may fail on happens below the setjmp,
    // and no local variable changes between it and the jump.
    bool read(png_structp png, png_infop info, FILE *f)
    {
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_init_io(png, f);
        // The identity transform leaves the samples as the file stores them. A 16-bit sample
        // therefore arrives most significant byte first, and tests compare it with be16() or
        // png_order() rather than with host memory.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        w = png_get_image_width(png, info);
        h = png_get_image_height(png, info);
        bit_depth = png_get_bit_depth(png, info);
        color_type = png_get_color_type(png, info);
        channels = png_get_channels(png, info);
        return true;
    }
};

// A TIFF file's fields and samples, read back with libtiff.
struct tiff_file {
    // ok means that the file opened and every row decoded. big tells BigTIFF from classic TIFF.
    bool ok = false, big = false, has_extra = false;
    uint32_t w = 0, h = 0, rows_per_strip = 0;
    uint16_t spp = 0, bps = 0, photometric = 0, compression = 0, format = 0, planar = 0;
    uint16_t extra_count = 0, extra_kind = 0;
    std::string bytes;

    explicit tiff_file(const std::string &path)
    {
        // This turns off libtiff's warnings for the whole process, not just for this handle, and
        // it stays so after the constructor returns. ErrorsStayWithTheirHandle installs its own
        // handler and puts back whatever it found.
        TIFFSetWarningHandler(nullptr);
        TIFF *t = TIFFOpen(path.c_str(), "r");
        if (!t)
            return;
        ok = true;
        big = TIFFIsBigTIFF(t);
        // TIFFGetField leaves its argument alone when the file lacks the tag, so a missing field
        // shows as the zero the member started with.
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // libtiff hands out a pointer to an array it owns, so the value is copied out before
        // TIFFClose. Only the first extra sample's kind is kept, and the count is tested before
        // the array is read.
        uint16_t *kinds = nullptr;
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &kinds) && extra_count) {
            has_extra = true;
            extra_kind = kinds[0];
        }
        // TIFFReadScanline delivers decompressed samples in host byte order, so bytes can be
        // compared directly with the buffer that was written, whatever the compression. A row that
        // fails clears ok but is still appended, which keeps the total length at h rows.
        std::vector<char> row(TIFFScanlineSize(t));
        for (uint32_t i = 0; i < h; i++) {
            if (TIFFReadScanline(t, row.data(), i, 0) < 0)
                ok = false;
            bytes.append(row.data(), row.size());
        }
        TIFFClose(t);
    }
};

// The values as samples of `type`, by the library's own conversion rules.
std::vector<uint8_t> typed_samples(int type, const std::vector<double> &v)
{
    // Describes the values as a double image of v.size() by 1 with one channel. The list must not
    // be empty, since xmalloc refuses a zero size.
    quv_image x = record_of(nullptr, QUV_TYPE_DOUBLE, (int)v.size(), 1, 1);
    // The block comes from xmalloc because it is released with xfree, and x.data is read again
    // after the conversion instead of being remembered from before it. The result holds v.size() *
    // quv_type_size(type) bytes: two values give 2 bytes as UINT8 and 4 as UINT16.
    x.data = xmalloc(v.size() * 8);
    memcpy(x.data, v.data(), v.size() * 8);
    quv_convert_samples(&x, type);
    std::vector<uint8_t> out((uint8_t *)x.data, (uint8_t *)x.data + v.size() * quv_type_size(type));
    xfree(x.data);
    return out;
}

// Passing the length keeps zero bytes, at which a string built from the pointer alone would stop.
std::string raw(const void *p, size_t n)
{
    return std::string((const char *)p, n);
}

// The bytes a call writes on standard output.
template <class F> std::string stdout_of(F body)
{
    temp_file out("");
    // Text already waiting in stdio's buffer must go to the real standard output before descriptor
    // 1 is replaced, or it would end up in the captured file.
    fflush(stdout);
    // Keeps the real standard output on a second descriptor, so that it can be put back after the
    // call. The body has to return normally, because the restoring steps come after it as plain
    // statements.
    int saved = dup(1);
    int fd = open(out.path(), O_WRONLY | O_TRUNC);
    dup2(fd, 1);
    close(fd);
    body();
    // What the body printed may still be in stdio's buffer. It is flushed while descriptor 1 still
    // points to the temporary file; after the next dup2 it would go to the real output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return out.contents();
}

const float nan_f = std::nanf("");

} // namespace

// ---------------------------------------------------------------------------
// Netpbm output and the names that claim nothing

TEST(WriteNetpbm, HeadersAndSampleFormats)
{
    // The samples are given as floats for every case and turned into the record's type in the
    // loop. An empty expected string marks the case that is checked by its start and end instead
    // of as a whole.
    struct netpbm_case {
        const char *what, *name;
        int type, w, h, d;
        std::vector<float> samples; // as the record's type
        std::string expected;
    };
    // Float gray is written in C's hexadecimal notation: 0.5 is 0x1p-1, 1.25 is 0x1.4p+0 and 255
    // is 0x1.fep+7. In the second case 0 and 255 would pass as bytes, but the NaN beside them
    // keeps the whole image in float form. The header's third line is 65535 for float text and 255
    // for bytes.
    const netpbm_case cases[] = {
        {"float gray in hexadecimal", "g", QUV_TYPE_FLOAT, 2, 1, 1, {0.5f, 1.25f},
         "P2\n2 1\n65535\n0x1p-1\n0x1.4p+0\n"},
        {"float gray, not all bytes", "g", QUV_TYPE_FLOAT, 3, 1, 1, {0, 255, nan_f}, ""},
        {"float colour with %g, .csv needs one channel", "c.csv", QUV_TYPE_FLOAT, 2, 1, 3,
         {0.5f, 1.25f, 3, 4, 5, 6.5f}, "P3\n2 1\n65535\n0.5\n1.25\n3\n4\n5\n6.5\n"},
        {"float bytes become a byte image", "b", QUV_TYPE_FLOAT, 3, 1, 1, {0, 1, 255},
         "P2\n3 1\n255\n0\n1\n255\n"},
        {"minus zero is a byte", "z", QUV_TYPE_FLOAT, 2, 1, 1, {-0.0f, 7}, "P2\n2 1\n255\n0\n7\n"},
        {"byte gray", "x", QUV_TYPE_UINT8, 2, 1, 1, {7, 200}, "P2\n2 1\n255\n7\n200\n"},
        {"byte colour", "x.pgm", QUV_TYPE_UINT8, 1, 1, 3, {1, 2, 3}, "P3\n1 1\n255\n1\n2\n3\n"},
        {"char is a byte type", "x", QUV_TYPE_CHAR, 1, 1, 1, {9}, "P2\n1 1\n255\n9\n"},
        {"rgba drops alpha", "a.ppm", QUV_TYPE_UINT8, 2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8},
         "P3\n2 1\n255\n1\n2\n3\n5\n6\n7\n"},
    };
    for (const netpbm_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        std::vector<uint8_t> buf(c.samples.size() * quv_type_size(c.type));
        // Floats are copied bit for bit, so minus zero reaches the writer with its sign. The other
        // types in the table are one byte wide, so a cast per sample is enough.
        for (size_t i = 0; i < c.samples.size(); i++)
            if (c.type == QUV_TYPE_FLOAT)
                memcpy(&buf[4 * i], &c.samples[i], 4);
            else
                buf[i] = (uint8_t)c.samples[i];
        const std::vector<uint8_t> before = buf;
        std::string err = dispatch(dir.path(c.name), record_of(buf.data(), c.type, c.w, c.h, c.d));
        std::string got = file_contents(dir.path(c.name));
        // The ending is matched as "nan" and a newline, which accepts a NaN printed with or
        // without a sign.
        if (c.expected.empty()) {
            EXPECT_THAT(got, StartsWith("P2\n3 1\n65535\n0x0p+0\n0x1.fep+7\n"));
            EXPECT_THAT(got, EndsWith("nan\n"));
        } else {
            EXPECT_EQ(got, c.expected);
        }
        // The float image that becomes bytes and the RGBA image that loses its alpha both need
        // changed samples. The change must happen in a copy, not in the caller's buffer.
        EXPECT_EQ(buf, before);
        if (c.d == 4)
            EXPECT_EQ(err, "QUV WARNING: assuming 4 chanels mean RGBA\n");
        else
            EXPECT_EQ(err, "");
    }
}

// text up to 10000 pixels, raw bytes beyond; ".pgm" and ".ppm" claim only
// float images; four channels are always text
TEST(WriteNetpbm, TenThousandPixelThreshold)
{
    struct size_case {
        const char *name;
        int w, h, d;
        const char *header;
        bool binary;
    };
    // The limit counts pixels, not samples: 100 x 100 with three channels is 30000 samples but
    // still 10000 pixels, so it stays text. One more column or row gives 10100 pixels and raw
    // bytes. The last case has 40000 pixels and is text all the same, because it has four
    // channels.
    const size_case cases[] = {
        {"a.pgm", 100, 100, 1, "P2\n100 100\n255\n", false},
        {"a.pgm", 101, 100, 1, "P5\n101 100\n255\n", true},
        {"a.ppm", 100, 100, 3, "P3\n100 100\n255\n", false},
        {"a.ppm", 100, 101, 3, "P6\n100 101\n255\n", true},
        {"a.ppm", 200, 200, 4, "P3\n200 200\n255\n", false},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.header);
        scratch_dir dir;
        std::vector<uint8_t> px = ramp<uint8_t>((size_t)c.w * c.h * c.d);
        // Captured and dropped because the four-channel case prints a warning, which
        // HeadersAndSampleFormats checks.
        CaptureStderr();
        quv_write_image_uint8_vec(dir.path(c.name).c_str(), px.data(), c.w, c.h, c.d);
        GetCapturedStderr();
        std::string got = file_contents(dir.path(c.name));
        ASSERT_THAT(got, StartsWith(c.header));
        // After a P5 or P6 header the rest of the file must be the buffer itself. The text cases
        // are checked through the library's reader below.
        if (c.binary) {
            EXPECT_EQ(got.substr(strlen(c.header)), raw(px.data(), px.size()));
        }
        int w, h, d;
        quv_buffer<uint8_t> back(quv_read_image_uint8_vec(dir.path(c.name).c_str(), &w, &h, &d));
        ASSERT_NE(back.get(), nullptr);
        ASSERT_EQ(d, c.d == 4 ? 3 : c.d);
        // The two buffers have different strides once alpha is dropped: pixel 1 starts at index 3
        // in the image read back but at index 4 in the one written. Comparing the first d channels
        // of each pixel handles both depths.
        for (size_t p = 0; p < (size_t)c.w * c.h; p++)
            for (int k = 0; k < d; k++)
                ASSERT_EQ(back[p * d + k], px[p * c.d + k]) << "pixel " << p;
    }
}

// 1.0f / 3 is the telling value here: six significant digits, which is what %g prints, would give
// 0.333333 and read back as another float.
TEST(WriteNetpbm, FloatTextReadsBackExactly)
{
    scratch_dir dir;
    std::vector<float> gray = {0.1f, -3.75f, 1e-30f, 65535.5f, 1.0f / 3};
    quv_write_image_float_vec(dir.path("g").c_str(), gray.data(), 5, 1, 1);
    int w, h, d;
    quv_buffer<float> g(quv_read_image_float_vec(dir.path("g").c_str(), &w, &h, &d));
    ASSERT_NE(g.get(), nullptr);
    EXPECT_EQ(std::vector<float>(g.get(), g.get() + 5), gray); // hexadecimal loses nothing

    // Colour is written with %g, so these samples are chosen to need no more than six significant
    // digits, and equality can be demanded here too.
    std::vector<float> rgb = {0.5f, 1.25f, 2, 3, 4, 5.5f};
    quv_write_image_float_vec(dir.path("c").c_str(), rgb.data(), 2, 1, 3);
    quv_buffer<float> c(quv_read_image_float_vec(dir.path("c").c_str(), &w, &h, &d));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(std::vector<float>(c.get(), c.get() + 6), rgb);
}

// two channels, and every type but bytes and floats, end as TIFF
TEST(WriteNetpbm, OtherImagesBecomeTiffUnderTheSameName)
{
    // bps and format are the BitsPerSample and SampleFormat expected in the file, which together
    // tell for instance INT from UINT16 without reading a sample.
    struct other_case {
        const char *what;
        int type, d, bps, format;
    };
    const other_case cases[] = {
        {"float gray-alpha", QUV_TYPE_FLOAT, 2, 32, SAMPLEFORMAT_IEEEFP},
        {"uint16 gray", QUV_TYPE_UINT16, 1, 16, SAMPLEFORMAT_UINT},
        {"double gray", QUV_TYPE_DOUBLE, 1, 64, SAMPLEFORMAT_IEEEFP},
        {"int8 colour", QUV_TYPE_INT8, 3, 8, SAMPLEFORMAT_INT},
        {"int gray", QUV_TYPE_INT, 1, 32, SAMPLEFORMAT_INT},
        {"byte gray-alpha", QUV_TYPE_UINT8, 2, 8, SAMPLEFORMAT_UINT},
    };
    for (const other_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        // 0.25 is not a whole number, so the float case can't be taken for a byte image and keeps
        // its 32 bits. For the integer types the converted value doesn't matter, as only the
        // fields are compared.
        std::vector<uint8_t> px = typed_samples(c.type, std::vector<double>(3 * c.d, 0.25));
        quv_image x = record_of(px.data(), c.type, 3, 1, c.d);
        EXPECT_EQ(dispatch(dir.path("x.pgm"), x), "");
        tiff_file t(dir.path("x.pgm"));
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.spp, c.d);
        EXPECT_EQ(t.bps, c.bps);
        EXPECT_EQ(t.format, c.format);
    }
}

// ---------------------------------------------------------------------------
// PNG

TEST(WritePng, ChannelsGiveColorTypes)
{
    // Indexed by d - 1, so one channel is gray and four are RGB with alpha.
    const int color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
    for (int d = 1; d <= 4; d++) {
        SCOPED_TRACE(d);
        scratch_dir dir;
        // Width and height differ so that a swap of the two would be seen.
        const int w = 5, h = 3;
        std::vector<uint8_t> px = ramp<uint8_t>(w * h * d);
        quv_write_image_uint8_vec(dir.path("x.png").c_str(), px.data(), w, h, d);
        png_file p(dir.path("x.png"));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.w, (png_uint_32)w);
        EXPECT_EQ(p.h, (png_uint_32)h);
        EXPECT_EQ(p.bit_depth, 8);
        EXPECT_EQ(p.color_type, color_types[d - 1]);
        EXPECT_EQ(p.bytes, raw(px.data(), px.size()));
    }
}

// The name and the type choose 8 or 16 bits; what is not of that type goes
// as a converted copy, and the caller's samples stay as they were.
TEST(WritePng, PrefixesSuffixesAndConvertedCopies)
{
    // samples are the values before conversion to type; bytes are the samples as the PNG file
    // stores them, so 16-bit ones are written with be16().
    struct png_case {
        const char *what, *prefix, *file;
        int type;
        std::vector<double> samples;
        int bit_depth;
        std::string bytes;
    };
    // Floating samples are rounded and clamped: 0.4 gives 0, 254.6 gives 255, 70000.5 gives 65535
    // and the double 0.5 rounds up to 1. UINT16 saturates, so 300 becomes 255. INT keeps its low
    // byte instead: 258 is 0x102 and becomes 2, and -1 becomes 0xff. The explicit lengths keep a
    // zero byte from ending the expected string.
    const png_case cases[] = {
        {"bytes under PNG16: become 16 bits", "PNG16:", "a", QUV_TYPE_UINT8, {1, 255}, 16,
         be16(1) + be16(255)},
        {"16 bits stored most significant byte first", "PNG16:", "a", QUV_TYPE_UINT16,
         {0x0102, 65535}, 16, be16(0x0102) + be16(65535)},
        {"floats under PNG: round and clamp", "PNG:", "a", QUV_TYPE_FLOAT, {0.4, 254.6}, 8,
         std::string("\x00\xff", 2)},
        {"floats under PNG16: round and clamp", "PNG16:", "a", QUV_TYPE_FLOAT, {-2, 70000.5}, 16,
         be16(0) + be16(65535)},
        {"16 bits under .png saturate", "", "a.png", QUV_TYPE_UINT16, {7, 300}, 8,
         std::string("\x07\xff", 2)},
        {"int keeps its low 8 bits", "", "a.PNG", QUV_TYPE_INT, {-1, 258}, 8,
         std::string("\xff\x02", 2)},
        {"int8 keeps its bit pattern", "PNG:", "a", QUV_TYPE_INT8, {-1, 5}, 8,
         std::string("\xff\x05", 2)},
        {"int16 holds 16 bits", "PNG16:", "a", QUV_TYPE_INT16, {-1, 5}, 16, be16(65535) + be16(5)},
        {"double gray", "", "a.png", QUV_TYPE_DOUBLE, {0.5, 1e9}, 8, std::string("\x01\xff", 2)},
        {"bytes as floats under PNG16:", "PNG16:", "a", QUV_TYPE_FLOAT, {3, 200}, 16,
         be16(3) + be16(200)},
    };
    for (const png_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        std::vector<uint8_t> buf = typed_samples(c.type, c.samples);
        const std::vector<uint8_t> before = buf;
        // The prefix goes before the whole path and is not part of the file's name, so the result
        // is read from the path without it.
        const std::string name = c.prefix + dir.path(c.file);
        EXPECT_EQ(dispatch(name, record_of(buf.data(), c.type, 2, 1, 1)), "");
        EXPECT_EQ(buf, before);
        png_file p(dir.path(c.file));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.bit_depth, c.bit_depth);
        EXPECT_EQ(p.color_type, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(p.bytes, c.bytes);
    }
}

TEST(WritePng, TwoChannelFloatsBecomeGrayAlphaBytes)
{
    scratch_dir dir;
    // In order, 0.2 rounds to 0, 9.7 to 10, 300 is clamped to 255 and -1 to 0, which gives the
    // four bytes expected below.
    std::vector<float> px = {0.2f, 9.7f, 300, -1};
    quv_write_image_float_vec(dir.path("x.png").c_str(), px.data(), 2, 1, 2);
    png_file p(dir.path("x.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.color_type, PNG_COLOR_TYPE_GRAY_ALPHA);
    EXPECT_EQ(p.bytes, std::string("\x00\x0a\xff\x00", 4));
}

TEST(WritePng, WriterRefusals)
{
    // These cases call the PNG writer directly. Through the dispatch a float or INT image would be
    // converted first and would not be refused.
    struct refusal {
        const char *what;
        int dimension, type, d;
        const char *message;
    };
    const refusal cases[] = {
        {"float samples", 2, QUV_TYPE_FLOAT, 1, "can not yet save samples of type FLOAT as PNG"},
        {"int names its own type", 2, QUV_TYPE_INT, 1, "can not yet save samples of type INT as PNG"},
        {"five channels", 2, QUV_TYPE_UINT8, 5, "can not save 5-dimensional samples as PNG"},
        {"three axes", 3, QUV_TYPE_UINT8, 1, "can only save 2d images"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        // Fifty doubles are 400 zero bytes, more than any case describes; the largest is 2 x 2
        // with five channels.
        std::vector<double> px(50);
        quv_image x = record_of(px.data(), c.type, 2, 2, c.d);
        x.dimension = c.dimension;
        // Gives the third axis a size for the case with dimension 3. The other cases have
        // dimension 2.
        x.sizes[2] = 2;
        CaptureStderr();
        EXPECT_THROW(quv_write_image_as_png(dir.path("x.png").c_str(), &x), quv::failure);
        // The message is preceded by text that ends in "): ", so only the end is compared.
        EXPECT_THAT(GetCapturedStderr(), EndsWith(std::string("): ") + c.message + "\n\n"));
        EXPECT_FALSE(exists(dir.path("x.png"))); // refused before the file is opened
    }
}

TEST(WritePng, LibpngErrorsComeBackAsAFailure)
{
    scratch_dir dir;
    // wider than libpng's default limit of a million pixels
    std::vector<uint8_t> px(1000001, 9);
    const std::vector<uint8_t> before = px;
    CaptureStderr();
    // The public function returns after the failure instead of throwing, so the message on
    // standard error is what shows that the write failed.
    quv_write_image_uint8_vec(("PNG:" + dir.path("x")).c_str(), px.data(), 1000001, 1, 1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("): png write error\n\n"));
    EXPECT_EQ(px, before);
}

namespace {

// What the PNG writer wrote before its data went out in pieces: libpng's
// png_write_png with every default (all filters tried, zlib's level 6).
bool png_default_write(FILE *f, png_structp png, png_infop info, int w, int h, int bits, int d,
                       png_bytepp rows)
{
    static const int color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    // libpng comes back here on an error. The caller owns the file and both handles and releases
    // them either way.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bits, color_types[d - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libpng keeps this array of pointers and does not copy the samples, so rows and the pixels
    // behind it must live until png_write_png returns.
    png_set_rows(png, info, rows);
    // PNG stores 16-bit samples most significant byte first, while the rows are in host order. The
    // swap fits a little-endian host; 8-bit samples need none.
    png_write_png(png, info, bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// Returns void because googletest's ASSERT macros need it. A failed ASSERT here leaves this helper
// but not the test that called it, which notices through the ok member of the file it reads back.
void write_png_default(const std::string &path, const void *px, int w, int h, int bits, int d)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows((size_t)h);
    // Bytes in a row without padding: 101 pixels with three 16-bit channels are 101 * 3 * 2 = 606.
    const size_t row = (size_t)w * d * (bits / 8);
    for (int y = 0; y < h; y++)
        rows[(size_t)y] = (png_bytep)px + (size_t)y * row;
    // The result is kept and asserted last, because a failed ASSERT_TRUE returns at once and would
    // skip the destroy and fclose calls.
    const bool ok = png_default_write(f, png, info, w, h, bits, d, rows.data());
    png_destroy_write_struct(&png, &info);
    // Closing writes out what stdio still holds, so a failed write may show up only here.
    EXPECT_EQ(fclose(f), 0);
    ASSERT_TRUE(ok) << path;
}

// A command's standard output; it must succeed.
std::string output_of(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    // Appends by count, since the output can be binary samples with zero bytes. Reading to the end
    // before pclose lets the command finish instead of blocking on a full pipe or dying when the
    // pipe closes.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the command and returns its exit status. If popen itself failed, the
    // function has already returned an empty string, which the callers' comparisons reject.
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// ImageMagick's decoding of a PNG file: its samples, big-endian.
std::string magick_samples(const std::string &path, int channels, int bits)
{
    // Indexed by the channel count, hence the unused entry for 0. With three channels and 16 bits
    // the command ends in "-depth 16 -endian MSB rgb:-", which sends headerless samples to
    // standard output.
    static const char *raw[] = {"", "gray", "graya", "rgb", "rgba"};
    return output_of("/usr/bin/convert '" + path + "' -depth " + std::to_string(bits) + " -endian MSB " +
                     raw[channels] + ":-");
}

// The kinds of image the PNG writer takes, in sizes around its pieces:
// one pixel, one column and one row, and pieces whole and cut short (all
// but the tall columns within ImageMagick's 16000 rows).
struct png_kind {
    // The order of the fields matters, since the kinds are built with brace lists as bits,
    // channels, width, height.
    int bits, d, w, h;
    std::string name() const
    {
        return std::to_string(bits) + " bits, " + std::to_string(d) + " channels, " + std::to_string(w) + "x" +
               std::to_string(h);
    }
};

std::vector<png_kind> png_kinds()
{
    std::vector<png_kind> kinds;
    for (int bits : {8, 16})
        for (int d = 1; d <= 4; d++) {
            // A row in the PNG stream is its samples plus one leading byte for the filter type,
            // hence the 1 +. For width 101 with three channels that is 304 bytes at 8 bits and 607
            // at 16. Asking the library's own function keeps these sizes on the piece boundaries
            // if the piece size changes.
            auto rows = [&](int w) { return png_rows_per_piece(1 + (size_t)w * d * (bits / 8)); };
            kinds.push_back({bits, d, 1, 1});
            // One column, with two full pieces and a third that holds a single row.
            kinds.push_back({bits, d, 1, 2 * rows(1) + 1});
            kinds.push_back({bits, d, 3001, 1});
            // Exactly two full pieces, so the data ends on a boundary; the next kind has five rows
            // more and needs a further piece.
            kinds.push_back({bits, d, 101, 2 * rows(101)});
            kinds.push_back({bits, d, 101, 2 * rows(101) + 5});
        }
    return kinds;
}

// Samples for a kind: runs and ramps, which deflate finds, between noise,
// which it does not; host order for 16 bits.
std::vector<uint8_t> png_kind_samples(const png_kind &k)
{
    const size_t n = (size_t)k.w * k.h * k.d;
    std::vector<uint8_t> px(n * (k.bits / 8));
    // The seed depends on the bits and channels, for instance 12345 + 83 for 8 bits and three
    // channels. The samples are thus repeatable for a kind but differ between formats.
    uint32_t s = 12345u + (uint32_t)(k.bits * 10 + k.d);
    for (size_t i = 0; i < n; i++) {
        s = s * 1664525u + 1013904223u;
        // Every 4096 samples the content changes between a constant 77, a ramp that repeats after
        // 251 samples, and noise. Sample 5000 is in stretch 1: 5000 % 251 is 231, times 261 is
        // 60291, or 0xEB83. Its two bytes differ, so a wrong byte order is noticed at 16 bits; at
        // 8 bits the low byte 0x83 is kept.
        const size_t stretch = (i / 4096) % 3;
        // The ramp's largest value, 250 * 261 = 65250, still fits 16 bits. The noise drops the
        // generator's lowest 8 bits, which repeat after short periods in a generator that works
        // modulo a power of two.
        const unsigned v = stretch == 0 ? 77u : stretch == 1 ? (unsigned)(i % 251) * 261u : s >> 8;
        if (k.bits == 16) {
            const uint16_t w16 = (uint16_t)v;
            memcpy(&px[2 * i], &w16, 2);
        } else {
            px[i] = (uint8_t)v;
        }
    }
    return px;
}

// A write of the kind as PNG whatever the name (PNG16: keeps 16 bits).
int write_kind(const std::string &path, const png_kind &k, std::vector<uint8_t> &px)
{
    // Returns what quv_write_stored returns, 0 for success and 1 for a failure whose text is in
    // quv_last_error().
    const quv_stored_image x =
        quv_stored_plane(px.data(), k.bits == 16 ? QUV_TYPE_UINT16 : QUV_TYPE_UINT8, k.w, k.h, k.d);
    return quv_write_stored(((k.bits == 16 ? "PNG16:" : "PNG:") + path).c_str(), &x);
}

// The samples as PNG holds them: 16 bits big-endian.
std::string png_order(const std::vector<uint8_t> &px, int bits)
{
    // On a little-endian host 0x0102 lies in memory as 02 01 and becomes 01 02 here. For 8 bits
    // the copy is returned as it is.
    std::string b(px.begin(), px.end());
    if (bits == 16)
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            std::swap(b[i], b[i + 1]);
    return b;
}

} // namespace

// The pieces of the image data give one file whatever runs them, and it
// holds the samples that the default libpng write held: for libpng, for the
// library's reader and for ImageMagick.
TEST(WritePng, EveryKindHoldsWhatLibpngsDefaultWriteHeld)
{
    for (const png_kind &k : png_kinds()) {
        SCOPED_TRACE(k.name());
        scratch_dir dir;
        std::vector<uint8_t> px = png_kind_samples(k);
        const std::vector<uint8_t> before = px;
        const std::string plain = dir.path("plain.png"), threaded = dir.path("threaded.png"),
                          old = dir.path("old.png");
        ASSERT_EQ(write_kind(plain, k, px), 0) << quv_last_error();
        {
            // The executor is in use only inside this block. The write before it ran without one,
            // and so do the comparisons and the reader after it.
            executor_in_use use(4);
            ASSERT_EQ(write_kind(threaded, k, px), 0) << quv_last_error();
        }
        EXPECT_EQ(px, before);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two
        // whole binary files. The other large comparisons do the same.
        EXPECT_TRUE(file_contents(plain) == file_contents(threaded)) << "the executor changed the file";
        write_png_default(old, px.data(), k.w, k.h, k.bits, k.d);

        png_file now(plain), then(old);
        ASSERT_TRUE(now.ok);
        ASSERT_TRUE(then.ok);
        EXPECT_EQ(now.w, then.w);
        EXPECT_EQ(now.h, then.h);
        EXPECT_EQ(now.bit_depth, then.bit_depth);
        EXPECT_EQ(now.color_type, then.color_type);
        EXPECT_TRUE(now.bytes == png_order(px, k.bits)) << "libpng reads other samples";
        EXPECT_TRUE(then.bytes == now.bytes);

        quv_stored_image back;
        // On success the reader hands over a block of samples, which quv_free releases below. The
        // checks up to there are EXPECTs, which don't leave the loop early.
        ASSERT_EQ(quv_read_stored(plain.c_str(), &back), 0) << quv_last_error();
        EXPECT_EQ(back.sizes[0], k.w);
        EXPECT_EQ(back.sizes[1], k.h);
        EXPECT_EQ(back.channels, k.d);
        EXPECT_EQ(normalize_type(back.type), k.bits == 16 ? QUV_TYPE_UINT16 : QUV_TYPE_UINT8);
        // The library's reader returns 16-bit samples in host order, so they are compared with px
        // itself and not with png_order().
        EXPECT_EQ(memcmp(back.data, px.data(), px.size()), 0) << "the reader reads other samples";
        quv_free(back.data);

        if (k.h > 16000) // past ImageMagick's usual limit (policy.xml); no other kind is
            continue;
        const std::string magick = magick_samples(plain, k.d, k.bits);
        EXPECT_TRUE(magick == png_order(px, k.bits)) << "ImageMagick reads other samples";
        EXPECT_TRUE(magick == magick_samples(old, k.d, k.bits));
    }
}

// A drawn image, whose patterns repeat further away than the next pixel,
// stays about as small as libpng's default write made it; the first piece,
// noise, goes in runs, the others as strings, in one valid stream.
TEST(WritePng, DrawnImagesStaySmall)
{
    // 400 x 900 pixels with three channels make 1080000 bytes of samples.
    const png_kind k = {8, 3, 400, 900};
    std::vector<uint8_t> px((size_t)k.w * k.h * k.d);
    // The number of rows in the first piece, computed with the filter byte as in png_kinds(), so
    // that the noise fills exactly that piece.
    const int noisy = png_rows_per_piece(1 + (size_t)k.w * k.d);
    uint32_t s = 99;
    for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++) {
            uint8_t *p = &px[((size_t)y * k.w + x) * 3];
            s = s * 1664525u + 1013904223u;
            // Along a row red repeats every 13 pixels and green every 16, so the two together
            // repeat only after 208. Blue depends on the row and repeats every 9. The factors keep
            // the largest values, 228, 240 and 224, within a byte.
            p[0] = (uint8_t)((x * 37 + y * 11) % 13 * 19);
            p[1] = (uint8_t)(x % 16 * 16);
            p[2] = (uint8_t)(y % 9 * 28);
            // Overwrites the three channels with three bytes of the generator's state, which
            // leaves nothing for deflate to find in this piece.
            if (y < noisy)
                memcpy(p, &s, 3);
        }
    scratch_dir dir;
    ASSERT_EQ(write_kind(dir.path("plain.png"), k, px), 0) << quv_last_error();
    {
        executor_in_use use(4);
        ASSERT_EQ(write_kind(dir.path("threaded.png"), k, px), 0) << quv_last_error();
    }
    EXPECT_TRUE(file_contents(dir.path("plain.png")) == file_contents(dir.path("threaded.png")));
    write_png_default(dir.path("old.png"), px.data(), k.w, k.h, k.bits, k.d);
    png_file now(dir.path("plain.png"));
    ASSERT_TRUE(now.ok);
    EXPECT_TRUE(now.bytes == png_order(px, 8));
    const size_t size = file_contents(dir.path("plain.png")).size(),
                 old_size = file_contents(dir.path("old.png")).size();
    // Allows less than a tenth more than the default write: an old file of 200000 bytes sets the
    // limit at 220000.
    EXPECT_LT(size, old_size + old_size / 10) << "libpng's default write made " << old_size;
}

// pngcheck, which checks every chunk's CRC and the zlib stream with its
// checksum, finds nothing wrong in any kind.
TEST(WritePng, PngcheckFindsNoFault)
{
    if (access("/usr/bin/pngcheck", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/pngcheck here (Debian package pngcheck)";
    for (const png_kind &k : png_kinds()) {
        SCOPED_TRACE(k.name());
        scratch_dir dir;
        std::vector<uint8_t> px = png_kind_samples(k);
        // Declared inside the loop, so each kind is written with its own executor of width 3, a
        // width the comparison tests don't use.
        executor_in_use use(3);
        ASSERT_EQ(write_kind(dir.path("x.png"), k, px), 0) << quv_last_error();
        const std::string said = output_of("/usr/bin/pngcheck '" + dir.path("x.png") + "'");
        EXPECT_THAT(said, StartsWith("OK: "));
    }
}

// A disk that fills up in the middle of the image data: the write fails with
// the system's reason, after libpng's report, as it did when libpng wrote
// the data itself; with or without an executor.
TEST(WritePng, FullDiskInTheImageData)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here (a Linux device)";
    // The samples come to 600 * 2000 * 3 = 3600000 bytes.
    const png_kind k = {8, 3, 600, 2000}; // several pieces, far more than a stdio buffer
    std::vector<uint8_t> px = png_kind_samples(k);
    for (int width : {1, 4}) {
        SCOPED_TRACE(width);
        executor_in_use use(width);
        CaptureStderr();
        // /dev/full can be opened, but every write to it fails with "No space left on device". The
        // error therefore arises when stdio passes its buffer on, not when the file is opened.
        EXPECT_EQ(write_kind("/dev/full", k, px), 1);
        const std::string err = GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr("libpng error: Write Error\n"));
        // The full text names the file and the system's reason, while quv_last_error_cause() gives
        // the reason alone.
        EXPECT_EQ(std::string(quv_last_error()), "could not write \"/dev/full\": No space left on device");
        EXPECT_STREQ(quv_last_error_cause(), "No space left on device");
    }
}

// ---------------------------------------------------------------------------
// TIFF

TEST(WriteTiff, FieldsAndSamplesByType)
{
    struct tiff_case {
        const char *what;
        int type, d;
        int bps, format, photometric;
        bool alpha;
    };
    // Three and four channels are RGB and every other count is min-is-black, gray-alpha and seven
    // channels included. INT is written as signed 32 bits, the same as INT32.
    const tiff_case cases[] = {
        {"uint8 gray", QUV_TYPE_UINT8, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, false},
        {"uint8 rgba", QUV_TYPE_UINT8, 4, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, true},
        {"uint16 rgb", QUV_TYPE_UINT16, 3, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, false},
        {"float gray-alpha", QUV_TYPE_FLOAT, 2, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, false},
        {"double rgb", QUV_TYPE_DOUBLE, 3, 64, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, false},
        {"int is signed", QUV_TYPE_INT, 1, 32, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, false},
        {"int8", QUV_TYPE_INT8, 1, 8, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, false},
        {"int16", QUV_TYPE_INT16, 1, 16, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, false},
        {"int32", QUV_TYPE_INT32, 1, 32, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, false},
        {"uint32", QUV_TYPE_UINT32, 1, 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, false},
        {"seven channels", QUV_TYPE_UINT8, 7, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, false},
    };
    for (const tiff_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const int w = 70, h = 9; // rows longer than one LZW code run
        // The ramp fills bytes, not samples: the double RGB image gets 70 * 9 * 3 * 8 = 15120 of
        // them. The resulting floats and integers have no particular meaning, since what is
        // checked is that the same bits come back.
        std::vector<uint8_t> px = ramp<uint8_t>((size_t)w * h * c.d * quv_type_size(c.type), 251);
        quv_image x = record_of(px.data(), c.type, w, h, c.d);
        CaptureStderr();
        quv_write_image_as_tiff(dir.path("x").c_str(), &x);
        EXPECT_EQ(GetCapturedStderr(), "");
        tiff_file t(dir.path("x"));
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(t.big);
        EXPECT_EQ(t.w, (uint32_t)w);
        EXPECT_EQ(t.h, (uint32_t)h);
        EXPECT_EQ(t.spp, c.d);
        EXPECT_EQ(t.bps, c.bps);
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.photometric, c.photometric);
        EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(t.compression, COMPRESSION_LZW);
        // The whole image is a single strip.
        EXPECT_EQ(t.rows_per_strip, (uint32_t)h);
        // Only the four-channel case declares an extra sample. Gray-alpha and seven channels are
        // written without that field, so a reader learns their number of channels from
        // SamplesPerPixel alone.
        EXPECT_EQ(t.has_extra, c.alpha);
        if (c.alpha) {
            EXPECT_EQ(t.extra_kind, EXTRASAMPLE_UNASSALPHA);
        }
        EXPECT_EQ(t.bytes, raw(px.data(), px.size()));
    }
}

// Noise does not compress, so either way the one strip is written in many
// pieces: these must join into exactly the samples.
TEST(WriteTiff, LzwUpToFourMillionPixels)
{
    // The sizes sit on both sides of the limit: 1999 * 2001 is one pixel short of four million and
    // is compressed, while exactly 2000 * 2000 is not.
    const struct { int w, h, compression; } cases[] = {
        {1999, 2001, COMPRESSION_LZW}, // 3999999 pixels
        {2000, 2000, COMPRESSION_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.w);
        scratch_dir dir;
        std::vector<uint8_t> px((size_t)c.w * c.h);
        // A xorshift generator: the state must start at something other than zero, since zero
        // would stay zero. The fixed start makes the noise the same on every run.
        uint32_t r = 2463534242u;
        for (uint8_t &v : px) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            v = (uint8_t)(r >> 24);
        }
        quv_write_image_uint8_vec(dir.path("x.tif").c_str(), px.data(), c.w, c.h, 1);
        tiff_file t(dir.path("x.tif"));
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(t.big);
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_TRUE(t.bytes == raw(px.data(), px.size()));
    }
}

TEST(WriteTiff, NamesThatSelectTiff)
{
    struct name_case {
        const char *prefix, *file;
        bool tiff;
    };
    // The suffix counts in all lower or all upper case, but not mixed as in "a.Tif". A repeated
    // "TIFF:" prefix is removed completely. In the last case "TIFF:a" is the file's own name, and
    // the full name starts with the directory instead.
    const name_case cases[] = {
        {"", "a.tif", true},        {"", "a.tiff", true},     {"", "a.TIF", true},
        {"", "a.TIFF", true},       {"TIFF:", "a", true},     {"TIFF:TIFF:", "a.pgm", true},
        {"", "a.Tif", false},       {"", "a.tif.pgm", false}, {"", "TIFF:a", false}, // not at the start
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + c.file);
        scratch_dir dir;
        std::vector<uint8_t> px = {1, 2, 3, 4};
        quv_write_image_uint8_vec((c.prefix + dir.path(c.file)).c_str(), px.data(), 2, 2, 1);
        // A name that doesn't select TIFF gets the ordinary output for a small byte image, which
        // is Netpbm text.
        if (!c.tiff) {
            EXPECT_EQ(file_contents(dir.path(c.file)), "P2\n2 2\n255\n1\n2\n3\n4\n");
            continue;
        }
        tiff_file t(dir.path(c.file));
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(t.big);
        EXPECT_EQ(t.bytes, raw(px.data(), 4));
    }
}

// float samples that are whole numbers 0..255 make an 8-bit TIFF
TEST(WriteTiff, ByteTestChoosesTheSampleType)
{
    // Only the fourth sample varies, as the other three, 0, 1 and minus zero, all count as bytes.
    // One value that has a fraction, is below 0, is above 255 or is infinite keeps the whole image
    // at 32 bits.
    const struct { float last; int bps; } cases[] = {{255.0f, 8}, {255.5f, 32}, {256.0f, 32},
                                                     {-1.0f, 32}, {INFINITY, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last);
        scratch_dir dir;
        std::vector<float> px = {0, 1.0f, -0.0f, c.last};
        const std::vector<float> before = px;
        quv_write_image_float_vec(dir.path("x.tif").c_str(), px.data(), 2, 2, 1);
        // Compares the bits of the four floats, because minus zero and zero are equal as numbers
        // and a lost sign would go unnoticed.
        EXPECT_EQ(memcmp(px.data(), before.data(), 16), 0);
        tiff_file t(dir.path("x.tif"));
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.bps, c.bps);
        EXPECT_EQ(t.format, c.bps == 8 ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP);
        if (c.bps == 8) {
            EXPECT_EQ(t.bytes, std::string("\x00\x01\x00\xff", 4));
        }
    }
}

// more than 4 channels go to TIFF whatever the name says
TEST(WriteTiff, FiveChannelsIgnoreTheName)
{
    for (const char *file : {"x.png", "x.ppm", "x.pgm", "x"}) {
        SCOPED_TRACE(file);
        scratch_dir dir;
        // The ten samples run from 3 to 66, all whole numbers within 0..255, so with fewer
        // channels this image would have become an 8-bit TIFF.
        std::vector<float> px = ramp<float>(2 * 5);
        quv_write_image_float_vec(dir.path(file).c_str(), px.data(), 2, 1, 5);
        tiff_file t(dir.path(file));
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.spp, 5);
        EXPECT_EQ(t.bps, 32); // the channel count decides before the byte test
        // INT32 is written too: channel count comes before the type check
        std::vector<int32_t> ints(2 * 5, -7);
        quv_image x = record_of(ints.data(), QUV_TYPE_INT32, 2, 1, 5);
        EXPECT_EQ(dispatch(dir.path(file), x), "");
        // The second write replaced the first file under the same name, so this reads the integer
        // image.
        tiff_file i(dir.path(file));
        EXPECT_EQ(i.format, SAMPLEFORMAT_INT);
        EXPECT_EQ(i.bps, 32);
    }
}

TEST(WriteTiff, TypesWithoutASampleFormatFail)
{
    for (int type : {QUV_TYPE_CHAR, QUV_TYPE_SHORT, QUV_TYPE_INT64, QUV_TYPE_HALF}) {
        SCOPED_TRACE(quv_strtyp(type));
        scratch_dir dir;
        // 64 zero bytes leave 16 for each of the four samples, enough for every type in the list.
        std::vector<uint8_t> px(64);
        quv_image x = record_of(px.data(), type, 2, 2, 1);
        CaptureStderr();
        EXPECT_THROW(quv_write_image_as_tiff(dir.path("x.tif").c_str(), &x), quv::failure);
        EXPECT_THAT(GetCapturedStderr(),
                    EndsWith(std::string("): can not save samples of type ") + quv_strtyp(type) +
                             " on tiff file\n\n"));
    }
    // A type that can be saved, so that the two failures below come from the number of axes and
    // from opening the file.
    std::vector<uint8_t> px(4);
    quv_image x = record_of(px.data(), QUV_TYPE_UINT8, 2, 2, 1);
    x.dimension = 3;
    CaptureStderr();
    EXPECT_THROW(quv_write_image_as_tiff("/tmp/never.tif", &x), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), EndsWith("): only 2d images can be saved as TIFFs\n\n"));
    // Back to two axes; otherwise the earlier check would refuse the image before the file is
    // opened.
    x.dimension = 2;
    CaptureStderr();
    EXPECT_THROW(quv_write_image_as_tiff("/nonexistent/dir/x.tif", &x), quv::failure);
    EXPECT_THAT(GetCapturedStderr(),
                EndsWith("): could not open TIFF file \"/nonexistent/dir/x.tif\"\n\n"));
}

// A host may have put its own libtiff handlers in place (Octave's image
// functions leave GraphicsMagick's, which abort when called from elsewhere):
// the writer's errors must not reach them.
static int process_wide_calls = 0;
// Counts the calls and ignores the arguments. One function serves for both errors and warnings, as
// libtiff uses the same signature for the two.
static void process_wide_handler(const char *, const char *, va_list)
{
    process_wide_calls++;
}

TEST(WriteTiff, ErrorsStayWithTheirHandle)
{
    // The setters return the handlers that were in place. Both are put back right after the write,
    // before the checks, since they are global and later tests in this process share them.
    TIFFErrorHandler old_error = TIFFSetErrorHandler(process_wide_handler);
    TIFFErrorHandler old_warning = TIFFSetWarningHandler(process_wide_handler);
    std::vector<uint8_t> px(4);
    CaptureStderr();
    quv_write_image_uint8_vec("/nonexistent/dir/x.tif", px.data(), 2, 2, 1);
    std::string err = GetCapturedStderr();
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
    EXPECT_EQ(process_wide_calls, 0);
    EXPECT_THAT(err, StartsWith("\nQUV_ERROR(")); // the library opens the file, not libtiff
    EXPECT_THAT(err, EndsWith("): could not open TIFF file \"/nonexistent/dir/x.tif\"\n\n"));
}

TEST(WriteTiff, DashGoesToStandardOutput)
{
    std::vector<uint16_t> px = {1, 2, 65535, 4, 5, 6};
    std::string out = stdout_of([&] {
        quv_write_image_uint16_vec("TIFF:TIFF:-", px.data(), 3, 2, 1);
    });
    // The start of a little-endian BigTIFF file: "II" for the byte order, then the version 43 in
    // two bytes, which are '+' and zero. The length of 4 keeps that zero in the string.
    ASSERT_THAT(out, StartsWith(std::string("II+\0", 4)));
    // libtiff reads from a path here, so the captured bytes are put into a file again.
    temp_file copy(out);
    tiff_file t(copy.path());
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.bps, 16);
    EXPECT_EQ(t.bytes, raw(px.data(), 12));
    // a plain "-" is Netpbm, and "-" with a TIFF type goes through TIFF as well
    EXPECT_EQ(stdout_of([&] { quv_write_image_uint8_vec("-", (uint8_t *)"\x05", 1, 1, 1); }),
              "P2\n1 1\n255\n5\n");
    EXPECT_THAT(stdout_of([&] { quv_write_image_uint16_vec("-", px.data(), 3, 2, 1); }),
                StartsWith(std::string("II+\0", 4)));
}

// The temporary file of "-" is gone after the write, also after a failure.
// Run in a child with its own empty /tmp, so other processes' temporaries
// do not count.
TEST(WriteTiff, DashLeavesNoTemporaryFile)
{
#ifndef __linux__
    GTEST_SKIP() << "no private /tmp for a child here (mount namespaces are Linux only)";
#else
    if (!private_tmpfs_possible("/tmp"))
        GTEST_SKIP() << "no private /tmp for a child here";
    // Runs in the child process that EXPECT_EXIT starts. The exit status carries the result: the
    // number of temporary files left, so 0 means none, or 100 if the private /tmp could not be
    // mounted.
    auto leftovers_after = [](int type) {
        if (!mount_private_tmpfs("/tmp"))
            _exit(100);
        // Sends the image and the error text to /dev/null, so they don't mix with the test
        // program's output.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<uint8_t> px(16, 1);
        quv_image x = record_of(px.data(), type, 4, 4, 1);
        // The CHAR image makes the writer throw. The failure is caught so that the directory is
        // still examined afterwards.
        try {
            quv_write_image_as_tiff_smarter("TIFF:-", &x);
        } catch (const quv::failure &) {
        }
        // Adds one for each entry whose name starts with the 13 characters of "quv_tmp_file_";
        // other entries, such as "." and "..", are not counted.
        int n = 0;
        DIR *d = opendir("/tmp");
        while (dirent *e = readdir(d))
            n += strncmp(e->d_name, "quv_tmp_file_", 13) == 0;
        closedir(d);
        // _exit ends the child without running destructors or flushing stdio buffers copied from
        // the parent, which would otherwise be written twice.
        _exit(n);
    };
    EXPECT_EXIT(leftovers_after(QUV_TYPE_UINT8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(leftovers_after(QUV_TYPE_CHAR), testing::ExitedWithCode(0), ""); // fails mid-write
#endif
}

// ---------------------------------------------------------------------------
// the typed variants

TEST(WriteTyped, PlanarAndMatrixVariantsWriteTheSameFile)
{
    scratch_dir dir;
    const int w = 3, h = 2, d = 3, n = w * h;
    std::vector<uint8_t> bytes = ramp<uint8_t>(n * d);
    std::vector<uint8_t> planar_bytes(n * d);
    // Rearranges the interleaved samples into one plane per channel. With 6 pixels, channel 1 of
    // pixel 2 moves from index 2 * 3 + 1 = 7 to index 1 * 6 + 2 = 8.
    for (int p = 0; p < n; p++)
        for (int c = 0; c < d; c++)
            planar_bytes[c * n + p] = bytes[p * d + c];
    // Compares two files written by different variants. The check for an empty file comes first
    // because two writes that produced nothing would compare as equal.
    auto same = [&](const char *a, const char *b) {
        std::string x = file_contents(dir.path(a)), y = file_contents(dir.path(b));
        EXPECT_FALSE(x.empty());
        EXPECT_EQ(x, y) << a << " vs " << b;
    };
    quv_write_image_uint8_vec(dir.path("v.ppm").c_str(), bytes.data(), w, h, d);
    quv_write_image_uint8_split(dir.path("s.ppm").c_str(), planar_bytes.data(), w, h, d);
    same("v.ppm", "s.ppm");

    std::vector<float> floats(bytes.begin(), bytes.end()), planar_floats(planar_bytes.begin(), planar_bytes.end());
    // The added half makes the samples fractional, so the float images stay 32-bit TIFFs and are
    // not reduced to bytes.
    for (float &v : floats) v += 0.5f;
    for (float &v : planar_floats) v += 0.5f;
    quv_write_image_float_vec(dir.path("v.tif").c_str(), floats.data(), w, h, d);
    quv_write_image_float_split(dir.path("s.tif").c_str(), planar_floats.data(), w, h, d);
    same("v.tif", "s.tif");

    std::vector<double> doubles(floats.begin(), floats.end()), planar_doubles(planar_floats.begin(), planar_floats.end());
    quv_write_image_double_vec(dir.path("dv.tif").c_str(), doubles.data(), w, h, d);
    quv_write_image_double_split(dir.path("ds.tif").c_str(), planar_doubles.data(), w, h, d);
    same("dv.tif", "ds.tif");

    std::vector<int> ints(bytes.begin(), bytes.end()), planar_ints(planar_bytes.begin(), planar_bytes.end());
    // Index 0 is channel 0 of pixel 0 in both layouts, so the two images stay the same. The
    // negative value shows that the sign survives.
    ints[0] = planar_ints[0] = -5;
    quv_write_image_int_vec(dir.path("iv.tif").c_str(), ints.data(), w, h, d);
    quv_write_image_int_split(dir.path("is.tif").c_str(), planar_ints.data(), w, h, d);
    same("iv.tif", "is.tif");
    tiff_file t(dir.path("is.tif"));
    EXPECT_EQ(t.bytes, raw(ints.data(), ints.size() * 4));

    // one channel
    quv_write_image_uint8_vec(dir.path("g1.pgm").c_str(), bytes.data(), w, h, 1);
    // The matrix variants take a table of row pointers instead of one block. The rows here point
    // into the same samples, w bytes apart, and in the RGB table below w * 3 bytes apart.
    uint8_t *rows[h] = {bytes.data(), bytes.data() + w};
    quv_write_image_uint8_matrix(dir.path("g2.pgm").c_str(), rows, w, h);
    same("g1.pgm", "g2.pgm");
    uint8_t (*rgb_rows[h])[3] = {(uint8_t(*)[3])bytes.data(), (uint8_t(*)[3])(bytes.data() + w * 3)};
    quv_write_image_uint8_matrix_rgb(dir.path("m.ppm").c_str(), rgb_rows, w, h);
    same("v.ppm", "m.ppm");
    // With one channel the same buffer is read as a gray image, of which the first w * h samples
    // are used.
    quv_write_image_float_vec(dir.path("f1.tif").c_str(), floats.data(), w, h, 1);
    quv_write_image_float(dir.path("f2.tif").c_str(), floats.data(), w, h);
    same("f1.tif", "f2.tif");
    quv_write_image_double_vec(dir.path("d1.tif").c_str(), doubles.data(), w, h, 1);
    quv_write_image_double(dir.path("d2.tif").c_str(), doubles.data(), w, h);
    same("d1.tif", "d2.tif");
    quv_write_image_int_vec(dir.path("i1.tif").c_str(), ints.data(), w, h, 1);
    quv_write_image_int(dir.path("i2.tif").c_str(), ints.data(), w, h);
    same("i1.tif", "i2.tif");
}

// ---------------------------------------------------------------------------
// failures

TEST(WriteFailures, DispatchRefusals)
{
    scratch_dir dir;
    std::vector<int32_t> px(8, 1);
    quv_image x = record_of(px.data(), QUV_TYPE_INT32, 2, 2, 1);
    // The expected text ends with the number of the refused type, which is 5 for INT32. The
    // dispatch refuses it although the TIFF writer itself can save it, as FieldsAndSamplesByType
    // shows.
    EXPECT_THAT(dispatch(dir.path("a.tif"), x),
                EndsWith("): de moment només fem floats o bytes (got 5)\n\n"));
    EXPECT_FALSE(exists(dir.path("a.tif")));
    for (int type : {QUV_TYPE_INT64, QUV_TYPE_HALF, QUV_TYPE_LONGDOUBLE}) {
        x.type = type;
        EXPECT_THAT(dispatch(dir.path("a.png"), x),
                    EndsWith("(got " + std::to_string(type) + ")\n\n"));
    }
    x.type = QUV_TYPE_INT; // the same bits, accepted as unsigned 32 bits
    EXPECT_EQ(dispatch(dir.path("a.tif"), x), "");
    EXPECT_TRUE(exists(dir.path("a.tif")));

    // A type that the dispatch accepts, now with three axes, so the refusal comes from the number
    // of axes. It must be the same for every kind of name and leave no file.
    x = record_of(px.data(), QUV_TYPE_UINT8, 2, 2, 1);
    x.dimension = 3;
    x.sizes[2] = 2;
    for (const char *name : {"b.tif", "b.pgm", "b.uv", "b.png"}) {
        EXPECT_THAT(dispatch(dir.path(name), x), EndsWith("): de moment només escrivim 2D\n\n"));
        EXPECT_FALSE(exists(dir.path(name)));
    }
}

// Sizes no image has: the same refusals as the allocator's, or a checked
// count, before any file is opened; the public functions just return.
TEST(WriteFailures, AbsurdSizesOpenNothing)
{
    struct size_case {
        int w, h, d;
        const char *message;
    };
    // Two negative sizes multiply to a positive 6, so the sign has to be tested apart from the
    // product. 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. 40000 * 40000 still fits
    // an int, and only the three channels take it to 4800000000.
    const size_case cases[] = {
        {0, 3, 1, "xmalloc: zero size"},
        {3, 0, 3, "xmalloc: zero size"},
        {-3, 2, 1, "xmalloc: out of memory when requesting"},
        {-3, -2, 1, "negative size"},
        {65536, 65536, 1, "more than the limit of 2147483647"},
        {40000, 40000, 3, "more than the limit of 2147483647"},
    };
    // Only 16 samples exist, far fewer than the large cases claim, so the refusal has to come
    // before any are read.
    std::vector<float> px(16, 0.5f);
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.message);
        scratch_dir dir;
        for (const char *name : {"x.pfm", "x.png", "x.tif", "x"}) {
            // Both layouts write under the same name within one capture. The message has to appear
            // at least once, and neither call may create the file.
            CaptureStderr();
            quv_write_image_float_vec(dir.path(name).c_str(), px.data(), c.w, c.h, c.d);
            quv_write_image_float_split(dir.path(name).c_str(), px.data(), c.w, c.h, c.d);
            std::string err = GetCapturedStderr();
            EXPECT_THAT(err, HasSubstr(c.message));
            EXPECT_THAT(err, Not(HasSubstr("not built yet")));
            EXPECT_FALSE(exists(dir.path(name)));
        }
        if (c.d != 1) // the matrix variant has one channel
            continue;
        // A single null row stands in for the table even when the claimed height is 65536, so the
        // sizes have to be refused before the rows are followed. A height of zero or less goes
        // with a null table.
        uint8_t *no_rows[1] = {nullptr};
        CaptureStderr();
        quv_write_image_uint8_matrix(dir.path("m").c_str(), c.h > 0 ? no_rows : nullptr, c.w, c.h);
        GetCapturedStderr();
        EXPECT_FALSE(exists(dir.path("m")));
    }
}

TEST(WriteFailures, OpenFailuresAndTheCallersBuffer)
{
    struct open_case {
        const char *name;
        int type;
        const char *message;
    };
    // The messages name the file without its "PNG16:" or "TIFF:" prefix. A DOUBLE image under .pgm
    // ends as TIFF when all goes well, yet its failure is the Netpbm one, because that file is
    // opened first.
    const open_case cases[] = {
        {"/nonexistent/dir/x.pgm", QUV_TYPE_UINT8, "can not open file \"/nonexistent/dir/x.pgm\" in mode \"wb\""},
        {"/nonexistent/dir/x", QUV_TYPE_FLOAT, "can not open file \"/nonexistent/dir/x\" in mode \"wb\""},
        {"/nonexistent/dir/x.png", QUV_TYPE_FLOAT, "can not open file \"/nonexistent/dir/x.png\" in mode \"wb\""},
        {"PNG16:/nonexistent/dir/x", QUV_TYPE_FLOAT, "can not open file \"/nonexistent/dir/x\" in mode \"wb\""},
        {"TIFF:/nonexistent/dir/x", QUV_TYPE_FLOAT, "could not open TIFF file \"/nonexistent/dir/x\""},
        {"/nonexistent/dir/x.tif", QUV_TYPE_UINT16, "could not open TIFF file \"/nonexistent/dir/x.tif\""},
        {"/nonexistent/dir/x.pgm", QUV_TYPE_DOUBLE, "can not open file \"/nonexistent/dir/x.pgm\" in mode \"wb\""},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> px = typed_samples(c.type, {0.25, 1}); // not bytes as floats
        const std::vector<uint8_t> before = px;
        quv_image x = record_of(px.data(), c.type, 2, 1, 1);
        EXPECT_THAT(dispatch(c.name, x), EndsWith(std::string("): ") + c.message + "\n\n"));
        // Several of these routes convert the samples, and the caller's buffer must be unchanged
        // even though the write failed.
        EXPECT_EQ(px, before);
    }
}

TEST(WriteFailures, HostEntryReportsPublicOnesReturn)
{
    std::vector<uint8_t> px(4);
    const quv_stored_image x = quv_stored_plane(px.data(), QUV_TYPE_UINT8, 2, 2, 1);
    CaptureStderr();
    // The host entry turns a failure into the return value 1 and keeps the message for
    // quv_last_error(). Each message is read before the next failing call, which replaces it.
    EXPECT_EQ(quv_write_stored("/nonexistent/dir/x.pgm", &x), 1);
    EXPECT_STREQ(quv_last_error(), "can not open file \"/nonexistent/dir/x.pgm\" in mode \"wb\"");
    EXPECT_EQ(quv_write_stored(nullptr, &x), 1);
    EXPECT_STREQ(quv_last_error(), "trying to open a file with NULL name");
    // The public functions return nothing that could tell of a failure, so all that is asked of
    // them is that no exception reaches the caller, even for a null name.
    EXPECT_NO_THROW(quv_write_image_uint8_vec(nullptr, px.data(), 2, 2, 1));
    EXPECT_NO_THROW(quv_write_image_uint8_vec("/nonexistent/dir/x.pgm", px.data(), 2, 2, 1));
    GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// every route of the dispatch, read back by the library's own readers

TEST(WriteRoundTrip, EveryRouteReadsBack)
{
    struct trip {
        const char *name; // "@" stands for the file's path
        int type, w, h, d;
        std::vector<double> samples, expected; // expected empty: the samples
    };
    // The values cover a fraction, a negative number, one beyond 16 bits and a byte. Each is exact
    // as a float, so what comes back can be compared for equality.
    const std::vector<double> six = {0.5, -1.25, 3, 1e6, 7.75, 255};
    const std::vector<double> bytes6 = {0, 1, 17, 128, 254, 255};
    std::vector<double> sixty; // CSV is read only from 256 bytes on
    for (int i = 0; i < 10; i++)
        sixty.insert(sixty.end(), six.begin(), six.end());
    // In each case w * h * d equals the number of samples, since the record carries no separate
    // length. Truncation turns -1.25 into -1 and 7.75 into 7, whereas the PNG routes round 0.5 to
    // 1 and 7.75 to 8 and clamp -1.25 to 0. The large value 1e6 becomes 255 in 8 bits and 65535 in
    // 16.
    const trip cases[] = {
        {"@.uv", QUV_TYPE_FLOAT, 3, 1, 2, six, {}},
        {"@.flo", QUV_TYPE_FLOAT, 1, 3, 2, six, {}},
        {"@.ppm", QUV_TYPE_FLOAT, 2, 1, 3, six, {0, -1, 3, 1e6, 7, 255}}, // truncated
        {"@.pgm", QUV_TYPE_FLOAT, 3, 2, 1, six, {0, -1, 3, 1e6, 7, 255}},
        {"@.pfm", QUV_TYPE_FLOAT, 2, 1, 3, six, {}},
        {"@.pfm", QUV_TYPE_FLOAT, 2, 3, 1, bytes6, {}},
        {"@.csv", QUV_TYPE_FLOAT, 6, 10, 1, sixty, {}},
        {"@.csv", QUV_TYPE_DOUBLE, 3, 20, 1, sixty, {}},
        {"@.mw", QUV_TYPE_FLOAT, 3, 2, 1, six, {}},
        {"@.mw", QUV_TYPE_UINT8, 3, 2, 1, bytes6, {}},
        {"@.asc", QUV_TYPE_FLOAT, 1, 1, 6, six, {}},
        {"@.asc", QUV_TYPE_DOUBLE, 3, 1, 2, six, {}},
        {"@", QUV_TYPE_FLOAT, 6, 1, 1, six, {}},
        {"@", QUV_TYPE_FLOAT, 1, 2, 3, six, {}},
        {"@", QUV_TYPE_UINT8, 2, 3, 1, bytes6, {}},
        {"@", QUV_TYPE_UINT8, 2, 1, 3, bytes6, {}},
        {"@", QUV_TYPE_UINT16, 3, 2, 1, {0, 1, 256, 4095, 65534, 65535}, {}},
        {"@.png", QUV_TYPE_UINT8, 1, 1, 6, bytes6, {}},
        {"@.png", QUV_TYPE_UINT8, 3, 1, 2, bytes6, {}},
        {"@.png", QUV_TYPE_UINT8, 1, 2, 3, bytes6, {}},
        {"@.png", QUV_TYPE_UINT8, 3, 2, 1, bytes6, {}},
        {"@.png", QUV_TYPE_FLOAT, 2, 1, 3, six, {1, 0, 3, 255, 8, 255}}, // rounded, clamped
        {"PNG16:@", QUV_TYPE_UINT16, 3, 1, 2, {0, 1, 256, 4095, 65534, 65535}, {}},
        {"PNG16:@", QUV_TYPE_DOUBLE, 6, 1, 1, six, {1, 0, 3, 65535, 8, 255}},
        {"@.tif", QUV_TYPE_FLOAT, 3, 2, 1, six, {}},
        {"@.tif", QUV_TYPE_DOUBLE, 1, 2, 3, six, {}},
        {"@.tif", QUV_TYPE_UINT8, 1, 1, 6, bytes6, {}},
        {"@.tif", QUV_TYPE_UINT16, 1, 3, 2, {0, 1, 256, 4095, 65534, 65535}, {}},
        {"@.tif", QUV_TYPE_INT, 2, 3, 1, {-70000, -1, 0, 1, 2e9, -2e9}, {}}, // signed on file
        {"@.tif", QUV_TYPE_INT16, 2, 1, 3, {-32768, -1, 0, 1, 300, 32767}, {}},
        {"@.tif", QUV_TYPE_INT8, 6, 1, 1, {-128, -1, 0, 1, 100, 127}, {}},
        {"TIFF:@", QUV_TYPE_UINT8, 1, 1, 6, bytes6, {}},
    };
    for (const trip &c : cases) {
        std::string what = std::string(c.name) + " " + quv_strtyp(c.type) + " d=" + std::to_string(c.d);
        SCOPED_TRACE(what);
        scratch_dir dir;
        // The file's path is taken from the text after "@" before the next line replaces that
        // sign. For "PNG16:@" the file is the plain path and the name given to the dispatch keeps
        // its prefix; for "@.uv" both end in ".uv".
        std::string name = c.name, file = dir.path("x") + name.substr(name.find('@') + 1);
        name.replace(name.find('@'), 1, dir.path("x"));
        std::vector<uint8_t> px = typed_samples(c.type, c.samples);
        EXPECT_EQ(dispatch(name, record_of(px.data(), c.type, c.w, c.h, c.d)), "");
        int w = 0, h = 0, d = 0;
        CaptureStderr();
        // Reading everything as double lets one comparison serve every stored type. Standard error
        // is captured so that the reader's message can be shown if it returns null.
        quv_buffer<double> back(quv_read_image_double_vec(file.c_str(), &w, &h, &d));
        std::string err = GetCapturedStderr();
        ASSERT_NE(back.get(), nullptr) << err;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(d, c.d);
        const std::vector<double> &want = c.expected.empty() ? c.samples : c.expected;
        EXPECT_EQ(std::vector<double>(back.get(), back.get() + want.size()), want);
    }
}

// Failures after a file was opened release every stream and libtiff or
// libpng handle (the sanitizer build checks the memory side).
TEST(WriteFailures, NoDescriptorLeftOpen)
{
#ifndef __linux__
    GTEST_SKIP() << "open descriptors are counted in /proc/self/fd (Linux only)";
#else
    // The count includes "." and ".." and the descriptor that opendir itself uses. These are the
    // same in both counts, so they cancel out.
    auto open_descriptors = [] {
        int n = 0;
        DIR *d = opendir("/proc/self/fd");
        while (readdir(d))
            n++;
        closedir(d);
        return n;
    };
    scratch_dir dir;
    std::vector<uint8_t> wide(1000001, 1);
    std::vector<int16_t> shorts(4, -1);
    // Takes the record by value, so every attempt starts from the same fields whatever the writer
    // did to them, and swallows the expected failure. The flag chooses between the TIFF writer
    // itself and the dispatch.
    auto attempt = [](const std::string &name, quv_image x, bool tiff_writer) {
        try {
            if (tiff_writer)
                quv_write_image_as_tiff(name.c_str(), &x);
            else
                quv_write_image_default(name.c_str(), &x);
        } catch (const quv::failure &) {
        }
    };
    // Counted before the capture starts, and again after it has ended, because the capture of
    // standard error uses descriptors of its own.
    const int before = open_descriptors();
    CaptureStderr();
    // Each round fails in libpng, in the TIFF writer after a Netpbm file was opened, on the way to
    // standard output, and in the TIFF writer called directly.
    for (int round = 0; round < 3; round++) {
        quv_write_image_uint8_vec(dir.path("wide.png").c_str(), wide.data(), 1000001, 1, 1);
        // SHORT passes the dispatch as INT16, opens the Netpbm file, then
        // ends in TIFF, which refuses it
        const quv_image x = record_of(shorts.data(), QUV_TYPE_SHORT, 2, 2, 1);
        attempt(dir.path("s.pgm"), x, false);
        attempt("TIFF:-", x, false);
        attempt(dir.path("s.tif"), x, true);
    }
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("png write error"));
    EXPECT_THAT(err, HasSubstr("can not save samples of type SHORT on tiff file"));
    EXPECT_EQ(open_descriptors(), before);
#endif
}
