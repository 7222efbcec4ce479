// PNG files.  Reading goes through libpng's png_read_png with the packing
// and expansion transforms (palettes, low bit depths and transparency become
// bytes and an alpha channel; 16-bit samples stay 16-bit); writing takes 8-
// and 16-bit samples of 1 to 4 channels, exactly as the record holds them.
// libpng reports errors by longjmp, which only ever lands in a small frame
// that holds no C++ object; the caller then cleans up and fails.
#include "../quv_internal.h"
#include "../formats.h"

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

namespace {


// The image size after the transforms, watched from libpng's allocations:
// png_read_png allocates its row buffers before it returns, so an image that
// the record could never hold is stopped at the first allocation after its
// header, before those rows exist.
struct png_size_watch {
    png_infop info;
    bool too_large;
    long long w, h, channels;
    size_t sample_bytes;
};

int channels_after_expansion(png_structp png, png_infop info)
{
    int type = png_get_color_type(png, info);
    int c = (type & PNG_COLOR_MASK_COLOR) ? 3 : 1; // a palette expands to RGB
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        c++;
    return c;
}

png_voidp watched_malloc(png_structp png, png_alloc_size_t n)
{
    png_size_watch *watch = static_cast<png_size_watch *>(png_get_mem_ptr(png));
    if (watch && png_get_image_width(png, watch->info) > 0) {
        watch->w = png_get_image_width(png, watch->info);
        watch->h = png_get_image_height(png, watch->info);
        watch->channels = channels_after_expansion(png, watch->info);
        watch->sample_bytes = png_get_bit_depth(png, watch->info) == 16 ? 2 : 1;
        const long long bytes = (long long)watch->sample_bytes * watch->channels;
        if (watch->w > INT_MAX || watch->h > INT_MAX || watch->w * watch->h > INT_MAX ||
            watch->w * watch->h * bytes > INT_MAX) {
            watch->too_large = true;
            png_longjmp(png, 1); // silently: the caller names the size
        }
    }
    return malloc(n);
}

void watched_free(png_structp, png_voidp p)
{
    free(p);
}

// libpng comes back here by longjmp on any error; nothing in this frame has
// a destructor
bool png_read_all(png_structp png, png_infop info, FILE *f, int nheader, png_size_watch *watch)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    png_set_mem_fn(png, watch, watched_malloc, watched_free);
    png_init_io(png, f);
    png_set_sig_bytes(png, nheader);
    png_read_png(png, info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
    return true;
}

// libpng's own reports, worded as its default handlers word them, where the
// library's messages go; an error then leaves by libpng's longjmp.
void png_report_error(png_structp png, png_const_charp text)
{
    quv::message("libpng error: %s\n", text && *text ? text : "undefined");
    png_longjmp(png, 1);
}

void png_report_warning(png_structp, png_const_charp text)
{
    quv::message("libpng warning: %s\n", text);
}

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_reader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_report_error, png_report_warning);
        if (!png)
            fail("png_create_read_struct fail");
        info = png_create_info_struct(png);
        if (!info) { // no destructor runs for a constructor that fails
            png_destroy_read_struct(&png, nullptr, nullptr);
            fail("png_create_info_struct fail");
        }
    }
    ~png_reader() { if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    png_reader(const png_reader &) = delete;
    png_reader &operator=(const png_reader &) = delete;
};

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

// Where libpng's bytes go: the stream, and the system's reason when a write
// of it failed (libpng's own error says only that one did).
struct png_sink {
    FILE *f;
    int error;
};

void png_sink_write(png_structp png, png_bytep data, png_size_t n)
{
    png_sink *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    if (fwrite(data, 1, n, sink->f) != n) {
        sink->error = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
}

void png_sink_flush(png_structp) {} // the output is flushed once, when complete

// libpng leaves by longjmp on an error, so this frame holds nothing with a
// destructor; false: libpng failed, and the caller cleans up and fails.
bool png_write_whole(png_structp png, png_infop info, png_sink *sink, png_bytepp rows,
                     const png_header &hd)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, sink, png_sink_write, png_sink_flush);
    png_set_IHDR(png, info, hd.w, hd.h, hd.bit_depth, hd.color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, hd.transforms, nullptr);
    return true;
}

} // namespace

int read_beheaded_png(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    png_reader r;
    png_size_watch watch = {r.info, false, 0, 0, 0, 1};
    if (!png_read_all(r.png, r.info, f, nheader, &watch)) {
        if (watch.too_large) // fails, naming the size
            quv::checked_count("png image", {watch.w, watch.h, watch.channels}, watch.sample_bytes);
        fail("png error");
    }

    const int w = (int)png_get_image_width(r.png, r.info);
    const int h = (int)png_get_image_height(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    png_bytepp rows = png_get_rows(r.png, r.info);
    int type;
    if (depth == 16)
        type = QUV_TYPE_UINT16;
    else if (depth == 1 || depth == 8)
        type = QUV_TYPE_CHAR;
    else
        fail("unsuported bit depth %d", depth);
    const size_t sample_bytes = depth == 16 ? 2 : 1;
    quv::checked_count("png image", {w, h, channels}, sample_bytes);
    const size_t row_samples = (size_t)w * (size_t)channels;
    // the expansion leaves no packed rows, so each row holds whole samples
    QUV_ASSERT(png_get_rowbytes(r.png, r.info) >= row_samples * sample_bytes);

    quv_image img;
    int sizes[2] = {w, h};
    quv_image_build_independent(&img, 2, sizes, type, channels);
    if (depth == 16) {
        uint16_t *out = static_cast<uint16_t *>(img.data);
        for (int y = 0; y < h; y++) {
            const png_byte *in = rows[y];
            uint16_t *o = out + (size_t)y * row_samples;
            for (size_t i = 0; i < row_samples; i++) // PNG stores them big-endian
                o[i] = (uint16_t)(in[2 * i] << 8 | in[2 * i + 1]);
        }
    } else {
        unsigned char *out = static_cast<unsigned char *>(img.data);
        for (int y = 0; y < h; y++)
            memcpy(out + (size_t)y * row_samples, rows[y], row_samples);
    }
    *x = img;
    return 0;
}

namespace {

// The chunks before the first image data (IHDR, and tRNS, which adds an
// alpha channel); libpng leaves by longjmp, nothing here has a destructor.
bool png_read_header(png_structp png, png_infop info, FILE *f, int nheader)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    png_init_io(png, f);
    png_set_sig_bytes(png, nheader);
    png_read_info(png, info);
    return true;
}

} // namespace

// The image as the reader's transforms give it: palettes and low depths
// expanded to bytes, transparency to an alpha channel.
int describe_png(image_description *out, FILE *f, char *, int nheader)
{
    png_reader r;
    if (!png_read_header(r.png, r.info, f, nheader))
        fail("png error");
    const long long w = png_get_image_width(r.png, r.info);
    const long long h = png_get_image_height(r.png, r.info);
    const int channels = channels_after_expansion(r.png, r.info);
    const int bits = png_get_bit_depth(r.png, r.info);
    const size_t sample_bytes = bits == 16 ? 2 : 1;
    describe_count("png image", {w, h, channels}, sample_bytes);
    quv_description d = plain_description((int)w, (int)h, 1, channels,
                                           bits == 16 ? QUV_TYPE_UINT16 : QUV_TYPE_CHAR, bits);
    d.compression = "deflate";
    out->pages.push_back(d);
    return 0;
}

void quv_write_image_as_png(const char *filename, quv_image *x)
{
    png_writer pw;
    pw.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_report_error, png_report_warning);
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
    quv::nonempty_sample_count(x, "PNG image");
    const int w = x->sizes[0], h = x->sizes[1];
    hd.w = (png_uint_32)w;
    hd.h = (png_uint_32)h;

    quv::output_file f(filename);
    quv::owned<png_bytep> rows(quv::bytes_for(h, sizeof(png_bytep)));
    const size_t row_bytes = (size_t)w * d * (hd.bit_depth / 8);
    for (int i = 0; i < h; i++)
        rows.get()[i] = (png_bytep)x->data + i * row_bytes;
    png_sink sink = {f.get(), 0};
    if (!png_write_whole(pw.png, pw.info, &sink, rows.get(), hd)) {
        if (sink.error)
            f.fail_write(sink.error);
        fail("png write error");
    }
    f.commit();
}

bool sniff_png(const char *b, int)
{
    return b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
