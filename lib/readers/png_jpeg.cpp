// PNG files through libpng's png_read_png with the packing and expansion
// transforms (palettes, low bit depths and transparency become bytes and an
// alpha channel; 16-bit samples stay 16-bit), and JPEG files through libjpeg
// with its default decoding, from a memory copy of the whole stream.
// Both libraries report errors by longjmp, which only ever lands in a small
// frame that holds no C++ object; the caller then cleans up and fails.
#include "../quv_internal.h"

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace {

// ---------------------------------------------------------------------------
// PNG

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

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_reader() = default;
    ~png_reader() { if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    png_reader(const png_reader &) = delete;
    png_reader &operator=(const png_reader &) = delete;
};

// ---------------------------------------------------------------------------
// JPEG

struct jpeg_failure {
    jpeg_error_mgr mgr; // first: libjpeg hands back a pointer to it
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's fatal-error routine: keep libjpeg's text and leave its frames
void on_jpeg_error(j_common_ptr cinfo)
{
    jpeg_failure *e = reinterpret_cast<jpeg_failure *>(cinfo->err);
    e->mgr.format_message(cinfo, e->message);
    longjmp(e->back, 1);
}

struct jpeg_reader {
    jpeg_decompress_struct cinfo;
    jpeg_failure err;
    jpeg_reader()
    {
        memset(&cinfo, 0, sizeof cinfo); // destroying it before creation is harmless
        memset(&err, 0, sizeof err);
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = on_jpeg_error;
    }
    ~jpeg_reader() { jpeg_destroy_decompress(&cinfo); }
    jpeg_reader(const jpeg_reader &) = delete;
    jpeg_reader &operator=(const jpeg_reader &) = delete;
};

// The three stages that libjpeg may leave by longjmp; nothing in these
// frames has a destructor.
bool jpeg_begin(jpeg_decompress_struct *cinfo, jpeg_failure *err, FILE *f)
{
    if (setjmp(err->back))
        return false;
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, f);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

bool jpeg_start(jpeg_decompress_struct *cinfo, jpeg_failure *err)
{
    if (setjmp(err->back))
        return false;
    jpeg_start_decompress(cinfo);
    return true;
}

// -1 when every row came, else the index of the first row that did not
int jpeg_scanlines(jpeg_decompress_struct *cinfo, unsigned char *data, int w, int h, int d)
{
    for (int i = 0; i < h; i++) {
        JSAMPROW row = data + (size_t)i * (size_t)d * (size_t)w;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            return i;
    }
    jpeg_finish_decompress(cinfo);
    return -1;
}

// as jpeg_scanlines, or -2 after a libjpeg error
int jpeg_rows(jpeg_decompress_struct *cinfo, jpeg_failure *err, unsigned char *data, int w, int h,
              int d)
{
    if (setjmp(err->back))
        return -2;
    return jpeg_scanlines(cinfo, data, w, h, d);
}

struct memory_stream {
    FILE *f;
    explicit memory_stream(FILE *s) : f(s) {}
    ~memory_stream() { fclose(f); }
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;
};

int read_whole_jpeg(quv_image *x, FILE *f)
{
    jpeg_reader j;
    if (!jpeg_begin(&j.cinfo, &j.err, f))
        fail("%s", j.err.message);
    const int w = (int)j.cinfo.image_width, h = (int)j.cinfo.image_height;
    const int d = j.cinfo.num_components;
    quv::checked_count("jpeg image", {w, h, d});

    quv_image img;
    int sizes[2] = {w, h};
    quv_image_build_independent(&img, 2, sizes, QUV_TYPE_CHAR, d);
    quv::owned<unsigned char> data(static_cast<unsigned char *>(img.data));

    if (!jpeg_start(&j.cinfo, &j.err))
        fail("%s", j.err.message);
    QUV_ASSERT((int)j.cinfo.output_width == w);
    QUV_ASSERT((int)j.cinfo.output_height == h);
    QUV_ASSERT(j.cinfo.out_color_components == d);
    QUV_ASSERT(j.cinfo.output_components == j.cinfo.out_color_components);

    int r = jpeg_rows(&j.cinfo, &j.err, data.get(), w, h, d);
    if (r == -2)
        fail("%s", j.err.message);
    if (r >= 0)
        fail("failed to rean jpeg scanline %d", r);
    img.data = data.release();
    *x = img;
    return 0;
}

} // namespace

int read_beheaded_png(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    png_reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!r.png)
        fail("png_create_read_struct fail");
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        fail("png_create_info_struct fail");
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

int read_beheaded_jpeg(quv_image *x, FILE *f, char *header, int nheader)
{
    size_t n;
    quv::owned<char> whole(load_rest_of_file(&n, f, header, (size_t)nheader));
    memory_stream m(quv_fmemopen(whole.get(), n));
    return read_whole_jpeg(x, m.f);
}
