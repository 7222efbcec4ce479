// PNG (8 and 16 bits, 1 to 4 channels) through libpng, and TIFF through
// libtiff, always as BigTIFF.  The samples go out exactly as the record holds
// them: the dispatch has already made 8- or 16-bit copies where PNG needs
// them.  "-" as a TIFF name goes through a temporary file to standard output.
#include "../quv_internal.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include <png.h>
#include <tiffio.h>

namespace {

// Counts as the dispatch hands them over; a record of no samples meets the
// allocator's refusal, as it does in the dispatch.
int sample_count(const quv_image *x, const char *what)
{
    int n = quv::checked_count(what, {x->sizes[0], x->sizes[1], x->pixel_dimension});
    if (n <= 0)
        xfree(xmalloc(quv::bytes_for(n, 1)));
    QUV_ASSERT(n > 0); // the allocator grants neither count
    return n;
}

// libpng's two structures, destroyed together on every exit.
class png_writer {
public:
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer() = default;
    ~png_writer()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    png_writer(const png_writer &) = delete;
    png_writer &operator=(const png_writer &) = delete;
};

struct png_header {
    png_uint_32 w, h;
    int bit_depth, color_type, transforms;
};

// libpng leaves by longjmp on an error, so this frame holds nothing with a
// destructor; false: libpng failed, and the caller cleans up and fails.
bool png_write_whole(png_structp png, png_infop info, FILE *f, png_bytepp rows,
                     const png_header &hd)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, hd.w, hd.h, hd.bit_depth, hd.color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, hd.transforms, nullptr);
    return true;
}

struct tiff_closer {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

TIFF *open_bigtiff(const char *filename)
{
    return quv::tiff_open(filename, "w8"); // "8": BigTIFF, 64-bit offsets
}

constexpr tmsize_t tiff_write_buffer_bytes = 256 * 1024;

int tiff_sample_format(int type)
{
    switch (type) { // the record's own type: INT (unsigned elsewhere) is signed here
    case QUV_TYPE_INT8:
    case QUV_TYPE_INT16:
    case QUV_TYPE_INT32:
    case QUV_TYPE_INT:
        return SAMPLEFORMAT_INT;
    case QUV_TYPE_UINT8:
    case QUV_TYPE_UINT16:
    case QUV_TYPE_UINT32:
        return SAMPLEFORMAT_UINT;
    case QUV_TYPE_FLOAT:
    case QUV_TYPE_DOUBLE:
        return SAMPLEFORMAT_IEEEFP;
    }
    fail("can not save samples of type %s on tiff file", quv_strtyp(type));
}

} // namespace

void quv_write_image_as_png(const char *filename, quv_image *x)
{
    png_writer pw;
    pw.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!pw.png)
        fail("png_create_write_struct fail");
    pw.info = png_create_info_struct(pw.png);
    if (!pw.info)
        fail("png_create_info_struct fail");
    if (x->dimension != 2)
        fail("can only save 2d images");

    png_header hd;
    switch (normalize_type(x->type)) {
    case QUV_TYPE_INT8:
    case QUV_TYPE_UINT8:
        hd.bit_depth = 8;
        hd.transforms = PNG_TRANSFORM_IDENTITY;
        break;
    case QUV_TYPE_INT16:
    case QUV_TYPE_UINT16:
        hd.bit_depth = 16;
        hd.transforms = PNG_TRANSFORM_SWAP_ENDIAN; // samples in host order, PNG's are big-endian
        break;
    default:
        fail("can not yet save samples of type %s as PNG", quv_strtyp(x->type));
    }
    static const int color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    const int d = x->pixel_dimension;
    if (d < 1 || d > 4)
        fail("can not save %d-dimensional samples as PNG", d);
    hd.color_type = color_types[d - 1];
    sample_count(x, "PNG image");
    const int w = x->sizes[0], h = x->sizes[1];
    hd.w = (png_uint_32)w;
    hd.h = (png_uint_32)h;

    quv::stream_guard f(xfopen(filename, "w"));
    quv::owned<png_bytep> rows(quv::bytes_for(h, sizeof(png_bytep)));
    const size_t row_bytes = (size_t)w * d * (hd.bit_depth / 8);
    for (int i = 0; i < h; i++)
        rows.get()[i] = (png_bytep)x->data + i * row_bytes;
    if (!png_write_whole(pw.png, pw.info, f.get(), rows.get(), hd))
        fail("png write error");
    f.close();
}

void quv_write_image_as_tiff(const char *filename, quv_image *x)
{
    if (x->dimension != 2)
        fail("only 2d images can be saved as TIFFs");
    sample_count(x, "TIFF image");
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    tiff_handle tif(open_bigtiff(filename));
    if (!tif)
        fail("could not open TIFF file \"%s\"", filename);
    TIFF *t = tif.get();
    const size_t sample_bytes = quv_type_size(x->type);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, d);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (int)(8 * sample_bytes));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d == 3 || d == 4 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (d == 4) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    // LZW only below 4 million pixels: larger images are written faster plain
    const long long pixels = (long long)w * h;
    TIFFSetField(t, TIFFTAG_COMPRESSION, pixels <= 3999999 ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, tiff_sample_format(x->type));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, (uint32_t)h));

    // libtiff would gather the whole strip (the whole image here) in a buffer
    // of its own before writing it; a small one, flushed whenever it fills,
    // gives the same file without touching that much fresh memory.
    if (!TIFFWriteBufferSetup(t, nullptr, tiff_write_buffer_bytes))
        fail("could not set up a TIFF write buffer of %d bytes", (int)tiff_write_buffer_bytes);
    const size_t row_bytes = (size_t)w * d * sample_bytes;
    for (int i = 0; i < h; i++)
        if (TIFFWriteScanline(t, (char *)x->data + i * row_bytes, (uint32_t)i, 0) < 0)
            fail("error writing %dth TIFF scanline", i);
    tif.reset();
}

void quv_write_image_as_tiff_smarter(const char *filename, quv_image *x)
{
    while (0 == strncmp(filename, "TIFF:", 5))
        filename += 5;
    if (strcmp(filename, "-")) {
        quv_write_image_as_tiff(filename, x);
        return;
    }
    // libtiff needs a file it can seek in, so standard output gets a copy
    quv::temp_file tmp;
    quv_write_image_as_tiff(tmp.name(), x);
    quv::stream_guard in(xfopen(tmp.name(), "r"));
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, in.get())) > 0)
        fwrite(buf, 1, got, stdout);
    fflush(stdout);
    in.close();
}
