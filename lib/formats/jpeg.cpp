// JPEG files through libjpeg with its default decoding, read from the
// stream as libjpeg asks for it: the header that detection read, then the
// stream in chunks.  libjpeg stops at the image's end marker, so whatever
// follows the image is never read; a stream that goes on past the input
// limit without ending the image is refused.  libjpeg reports errors by
// longjmp, which only ever lands in a small frame that holds no C++ object;
// the caller then cleans up and fails.
#include "../quv_internal.h"
#include "../formats.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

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

// libjpeg's warnings, in its words, where the library's messages go
void on_jpeg_message(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    quv::message("%s\n", text);
}

// libjpeg's source: the header first, then the stream, a chunk at a time,
// as libjpeg's own stdio source reads it (the same chunk size, the same
// warning and end marker where the data ends early).  The routines are
// called from within libjpeg, so they leave by its error exit, never by an
// exception; the flags tell the caller why.
struct jpeg_source {
    jpeg_source_mgr mgr; // first: libjpeg hands back a pointer to it
    FILE *f;
    const JOCTET *header;
    size_t nheader;
    bool header_given, started;
    unsigned long long given, limit;
    bool past_limit, interrupted;
    JOCTET chunk[4096];
};

void source_start(j_decompress_ptr)
{
}

boolean source_fill(j_decompress_ptr cinfo)
{
    jpeg_source *s = reinterpret_cast<jpeg_source *>(cinfo->src);
    if (!s->header_given) {
        s->header_given = true;
        if (s->nheader > s->limit) {
            s->past_limit = true;
            ERREXIT(cinfo, JERR_INPUT_EOF);
        }
        if (s->nheader) {
            s->mgr.next_input_byte = s->header;
            s->mgr.bytes_in_buffer = s->nheader;
            s->given = s->nheader;
            s->started = true;
            return TRUE;
        }
    }
    if (quv::interrupt_pending()) {
        s->interrupted = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    // never more than the limit: an image that ends right at it is read
    size_t n = sizeof s->chunk;
    if (s->limit - s->given < n)
        n = (size_t)(s->limit - s->given);
    if (n == 0 && getc(s->f) != EOF) { // at the limit, and the stream goes on
        s->past_limit = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    n = n ? fread(s->chunk, 1, n, s->f) : 0;
    s->given += n;
    if (n == 0) {
        if (!s->started)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->chunk[0] = (JOCTET)0xFF; // a fake end marker: the rows not reached come grey
        s->chunk[1] = (JOCTET)JPEG_EOI;
        n = 2;
    }
    s->mgr.next_input_byte = s->chunk;
    s->mgr.bytes_in_buffer = n;
    s->started = true;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr *m = cinfo->src;
    if (count <= 0)
        return;
    while (count > (long)m->bytes_in_buffer) {
        count -= (long)m->bytes_in_buffer;
        (void)m->fill_input_buffer(cinfo); // never suspends: it fills or leaves
    }
    m->next_input_byte += (size_t)count;
    m->bytes_in_buffer -= (size_t)count;
}

void source_end(j_decompress_ptr)
{
}

struct jpeg_reader {
    jpeg_decompress_struct cinfo;
    jpeg_failure err;
    jpeg_source src;
    jpeg_reader(FILE *f, const char *header, size_t nheader)
    {
        memset(&cinfo, 0, sizeof cinfo); // destroying it before creation is harmless
        memset(&err, 0, sizeof err);
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = on_jpeg_error;
        err.mgr.output_message = on_jpeg_message;
        memset(&src, 0, sizeof src);
        src.mgr.init_source = source_start;
        src.mgr.fill_input_buffer = source_fill;
        src.mgr.skip_input_data = source_skip;
        src.mgr.resync_to_restart = jpeg_resync_to_restart;
        src.mgr.term_source = source_end;
        src.f = f;
        src.header = reinterpret_cast<const JOCTET *>(header);
        src.nheader = nheader;
        src.limit = quv::input_limit();
    }
    ~jpeg_reader() { jpeg_destroy_decompress(&cinfo); }
    jpeg_reader(const jpeg_reader &) = delete;
    jpeg_reader &operator=(const jpeg_reader &) = delete;
};

// The three stages that libjpeg may leave by longjmp; nothing in these
// frames has a destructor.
bool jpeg_begin(jpeg_decompress_struct *cinfo, jpeg_failure *err, jpeg_source *src)
{
    if (setjmp(err->back))
        return false;
    jpeg_create_decompress(cinfo);
    cinfo->src = &src->mgr;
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

// -1 when every row came, else the index of the first row that did not.
// An interrupt between rows leaves by the failure: libjpeg is not running
// then, and nothing here has a destructor.
int jpeg_scanlines(jpeg_decompress_struct *cinfo, unsigned char *data, int w, int h, int d)
{
    for (int i = 0; i < h; i++) {
        quv::check_interrupt();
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

// After libjpeg has left by its error exit: the source's reason first, then libjpeg's.
[[noreturn]] void fail_jpeg(const jpeg_reader &j)
{
    if (j.src.past_limit)
        quv::fail_input_limit(j.src.limit);
    if (j.src.interrupted)
        quv::check_interrupt();
    fail("%s", j.err.message);
}

int read_whole_jpeg(quv_image *x, FILE *f, const char *header, size_t nheader)
{
    jpeg_reader j(f, header, nheader);
    if (!jpeg_begin(&j.cinfo, &j.err, &j.src))
        fail_jpeg(j);
    const int w = (int)j.cinfo.image_width, h = (int)j.cinfo.image_height;
    const int d = j.cinfo.num_components;
    quv::checked_count("jpeg image", {w, h, d});

    quv_image img;
    int sizes[2] = {w, h};
    quv_image_build_independent(&img, 2, sizes, QUV_TYPE_CHAR, d);
    quv::owned<unsigned char> data(static_cast<unsigned char *>(img.data));
    // The host is told the shape after libjpeg has made its buffers, for an
    // allocation that maps memory waits while the host's threads map its
    // array (a 16 MP read on new pages took 46-48 ms against 53-57).  A
    // file of several scans is decoded whole by the start itself: the host
    // is told before it, to map its array meanwhile.
    const bool scans = jpeg_has_multiple_scans(&j.cinfo);
    if (scans)
        quv::forecast(w, h, d, QUV_TYPE_CHAR);
    if (!jpeg_start(&j.cinfo, &j.err))
        fail_jpeg(j);
    if (!scans)
        quv::forecast(w, h, d, QUV_TYPE_CHAR);
    QUV_ASSERT((int)j.cinfo.output_width == w);
    QUV_ASSERT((int)j.cinfo.output_height == h);
    QUV_ASSERT(j.cinfo.out_color_components == d);
    QUV_ASSERT(j.cinfo.output_components == j.cinfo.out_color_components);

    int r = jpeg_rows(&j.cinfo, &j.err, data.get(), w, h, d);
    if (r == -2)
        fail_jpeg(j);
    if (r >= 0)
        fail("failed to rean jpeg scanline %d", r);
    img.data = data.release();
    *x = img;
    return 0;
}

} // namespace

// The frame header (SOF) through jpeg_read_header: the sizes and the
// components that the reader's default decoding gives, nothing decompressed.
int describe_jpeg(image_description *out, FILE *f, char *header, int nheader)
{
    jpeg_reader j(f, header, nheader > 0 ? (size_t)nheader : 0);
    if (!jpeg_begin(&j.cinfo, &j.err, &j.src))
        fail_jpeg(j);
    const int w = (int)j.cinfo.image_width, h = (int)j.cinfo.image_height;
    const int d = j.cinfo.num_components;
    describe_count("jpeg image", {w, h, d});
    quv_description desc = plain_description(w, h, 1, d, QUV_TYPE_CHAR, j.cinfo.data_precision);
    desc.compression = "JPEG";
    out->pages.push_back(desc);
    return 0;
}

int read_beheaded_jpeg(quv_image *x, FILE *f, char *header, int nheader)
{
    return read_whole_jpeg(x, f, header, nheader > 0 ? (size_t)nheader : 0);
}

bool sniff_jpeg(const char *b, int)
{
    const unsigned char *u = (const unsigned char *)b;
    return u[0] == 0xff && u[1] == 0xd8 && u[2] == 0xff &&
           ((u[3] == 0xe0 && b[6] == 'J' && b[7] == 'F') ||
            (u[3] == 0xe1 && b[6] == 'E' && b[7] == 'x') ||
            u[3] == 0xee || u[3] == 0xed || u[3] == 0xdb);
}
