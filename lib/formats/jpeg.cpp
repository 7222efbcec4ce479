// JPEG files through libjpeg with its default decoding, from a memory copy
// of the whole stream.  libjpeg reports errors by longjmp, which only ever
// lands in a small frame that holds no C++ object; the caller then cleans up
// and fails.
#include "../quv_internal.h"
#include "../formats.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {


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

int read_beheaded_jpeg(quv_image *x, FILE *f, char *header, int nheader)
{
    size_t n;
    quv::owned<char> whole(load_rest_of_file(&n, f, header, (size_t)nheader));
    memory_stream m(quv_fmemopen(whole.get(), n));
    return read_whole_jpeg(x, m.f);
}

bool sniff_jpeg(const char *b, int)
{
    const unsigned char *u = (const unsigned char *)b;
    return u[0] == 0xff && u[1] == 0xd8 && u[2] == 0xff &&
           ((u[3] == 0xe0 && b[6] == 'J' && b[7] == 'F') ||
            (u[3] == 0xe1 && b[6] == 'E' && b[7] == 'x') ||
            u[3] == 0xee || u[3] == 0xed || u[3] == 0xdb);
}
