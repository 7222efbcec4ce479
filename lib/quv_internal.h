// The library's one internal header: the image record, sample-type and
// format ids, the failure protocol, and the helpers that readers and writers
// share.  Nothing here is visible outside the library (hidden visibility).
#ifndef QUV_INTERNAL_H
#define QUV_INTERNAL_H

#include "quv.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>

#define QUV_MAX_DIMENSION 20

struct quv_image {
    int dimension;
    int sizes[QUV_MAX_DIMENSION];
    int pixel_dimension;
    int type;
    int tag;
    int format;
    bool contiguous_data;
    void *data;
};

// sample type ids
#define QUV_TYPE_INT8 1
#define QUV_TYPE_UINT8 2
#define QUV_TYPE_INT16 3
#define QUV_TYPE_UINT16 4
#define QUV_TYPE_INT32 5
#define QUV_TYPE_UINT32 6
#define QUV_TYPE_FLOAT 7
#define QUV_TYPE_DOUBLE 8
#define QUV_TYPE_LONGDOUBLE 9
#define QUV_TYPE_INT64 10
#define QUV_TYPE_UINT64 11
#define QUV_TYPE_HALF 12
#define QUV_TYPE_UINT1 13
#define QUV_TYPE_UINT2 14
#define QUV_TYPE_UINT4 15
#define QUV_TYPE_CHAR 16
#define QUV_TYPE_SHORT 17
#define QUV_TYPE_INT 18
#define QUV_TYPE_LONG 19
#define QUV_TYPE_LONGLONG 20

// format ids
#define QUV_FORMAT_UNRECOGNIZED (-1)
#define QUV_FORMAT_WHATEVER 0
#define QUV_FORMAT_QNM 1
#define QUV_FORMAT_PNG 2
#define QUV_FORMAT_JPEG 3
#define QUV_FORMAT_TIFF 4
#define QUV_FORMAT_RIM 5
#define QUV_FORMAT_BMP 6
#define QUV_FORMAT_EXR 7
#define QUV_FORMAT_JP2 8
#define QUV_FORMAT_VTK 9
#define QUV_FORMAT_CIMG 10
#define QUV_FORMAT_DEQ 11
#define QUV_FORMAT_DICOM 12
#define QUV_FORMAT_PFM 13
#define QUV_FORMAT_NIFTI 14
#define QUV_FORMAT_PCX 15
#define QUV_FORMAT_GIF 16
#define QUV_FORMAT_XPM 17
#define QUV_FORMAT_KOVA 18
#define QUV_FORMAT_FLO 19
#define QUV_FORMAT_JUV 20
#define QUV_FORMAT_LUM 21
#define QUV_FORMAT_PCM 22
#define QUV_FORMAT_ASC 23
#define QUV_FORMAT_PDS 24
#define QUV_FORMAT_RAW 25
#define QUV_FORMAT_RWA 26
#define QUV_FORMAT_CSV 27
#define QUV_FORMAT_VRT 28
#define QUV_FORMAT_FFD 29
#define QUV_FORMAT_DLM 30

// Internal invariants only; never file contents or arguments.  The report
// names the library, not the source file, as users see it.
#define QUV_ASSERT(cond) \
    ((cond) ? (void)0 : quv_assertion_failed(#cond, __LINE__))
[[noreturn]] void quv_assertion_failed(const char *cond, int line);

// ---------------------------------------------------------------------------
// failures

namespace quv {
// Thrown by fail() once its message is on standard error.  read_image catches
// it for reads; every public C function and plug-in entry catches it too.
struct failure : std::exception {
    const char *what() const noexcept override { return "quv failure"; }
};

// The text of the last failure's message (without the banner), for the
// plug-ins, which hand it to the host as an error.
const char *last_failure_message();
}

[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints a failure exactly as fail() does, without leaving.
void report_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *myname();
void do_nop(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// memory and streams

void *xmalloc(size_t n);
void *xrealloc(void *p, size_t n);
void xfree(void *p);

FILE *xfopen(const char *name, const char *mode);
void xfclose(FILE *f);
int pick_char_for_sure(FILE *f);
// Exactly n bytes into buf (discarded when buf is null), with the outcome of
// n calls of pick_char_for_sure: at the end of input the stream is closed
// through xfclose (so its guard knows) and the read fails.
void read_bytes_for_sure(FILE *f, void *buf, size_t n);
void eat_spaces(FILE *f);
void eat_line(FILE *f);
void eat_spaces_and_comments(FILE *f);

// white space as the C locale knows it, whatever the process's locale
inline bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void fill_temporary_filename(char *out);
const char *put_data_into_temporary_file(const char *data, size_t n);
void delete_temporary_file(const char *name);
char *load_rest_of_file(size_t *n, FILE *f, const char *header, size_t nheader);
FILE *quv_fmemopen(char *buf, size_t n);

// __thread, not thread_local: a trivially initialised pointer needs no TLS wrapper
extern __thread const char *global_variable_containing_the_name_of_the_last_opened_file;

namespace quv {

// The one place where sizes are multiplied.  The product is formed in 64
// bits.  Zero and negative products are returned as they are (clamped to the
// int range), so that the allocator gives its fixed refusal for them; a
// positive product of negative factors, or one that the 32-bit sample counts
// cannot hold, fails here with `what` named.  With `sample_bytes` above 1 the
// byte count must fit 32 bits as well.
int checked_count(const char *what, std::initializer_list<long long> factors,
                  size_t sample_bytes = 1);

// Bytes for `n` samples of `sample_bytes` each, as handed to xmalloc: a
// negative count becomes an absurd request that the allocator refuses.
inline size_t bytes_for(int n, size_t sample_bytes)
{
    return size_t((long long)n) * sample_bytes;
}

// Maps every page of a buffer about to be written whole, in one request to
// the kernel instead of a fault per page.  A hint: where the kernel lacks
// the request, the writes fault the pages in as ever.
void prefault(void *p, size_t bytes);

// Owns one xmalloc buffer until release().
template <class T> class owned {
    T *p_;
public:
    owned() : p_(nullptr) {}
    explicit owned(size_t bytes) : p_(static_cast<T *>(xmalloc(bytes))) {}
    explicit owned(T *p) : p_(p) {}
    ~owned() { if (p_) xfree(p_); }
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    T *get() const { return p_; }
    T *release() { T *q = p_; p_ = nullptr; return q; }
    void reset(T *p) { if (p_) xfree(p_); p_ = p; }
};

// Owns a stream opened with xfopen.  When a helper closes the stream itself
// before failing (pick_char_for_sure at end of input), xfclose clears every
// guard that holds it, so no stream is closed twice.
class stream_guard {
    FILE *f_;
    stream_guard *next_;
public:
    explicit stream_guard(FILE *f);
    ~stream_guard();
    stream_guard(const stream_guard &) = delete;
    stream_guard &operator=(const stream_guard &) = delete;
    FILE *get() const { return f_; }
    void close();                       // xfclose now, if still open
    static void forget(FILE *f);        // called by xfclose
};

// Owns a file made by fill_temporary_filename and removes it at scope end.
class temp_file {
    char name_[4096];
    bool active_;
public:
    temp_file();                        // creates an empty temporary file
    explicit temp_file(const char *existing);  // takes over an existing name
    ~temp_file();
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    const char *name() const { return name_; }
    void keep() { active_ = false; }    // the file outlives this guard
};

} // namespace quv

// ---------------------------------------------------------------------------
// sample types and the record

size_t quv_type_size(int type);
int normalize_type(int type);
int quv_type_id(size_t sample_size, bool floating, bool is_signed);
void quv_type_unid(int *sample_size, bool *floating, bool *is_signed, int type);
const char *quv_strtyp(int type);
int quv_inttyp(const char *name);

void quv_image_fill(quv_image *x, int dimension, const int *sizes, int type, int pixel_dimension);
void quv_image_build_independent(quv_image *x, int dimension, const int *sizes, int type, int pixel_dimension);
quv_image *quv_wrap_image_struct_around_data(quv_image *x, int dimension, const int *sizes,
                                             int pixel_dimension, int type, void *data);
void quv_image_assert_struct_consistency(const quv_image *x);
int quv_image_number_of_elements(const quv_image *x);
int quv_image_number_of_samples(const quv_image *x);
size_t quv_image_sample_size(const quv_image *x);

// ---------------------------------------------------------------------------
// sample conversion

void convert_datum(void *dest, const void *src, int dest_type, int src_type);
void *convert_data(void *src, int n, int dest_type, int src_type);
void quv_convert_samples(quv_image *x, int type);
void unpack_bits_to_bytes(uint8_t *dest, uint8_t b);
void unpack_couples_to_bytes(uint8_t *dest, uint8_t b);
void unpack_nibbles_to_bytes(uint8_t *dest, uint8_t b);
void unpack_to_bytes_here(uint8_t *dest, const uint8_t *src, int n, int bits);
void quv_hacky_colorize(quv_image *x, int pixel_dimension);
void quv_hacky_uncolorize(quv_image *x);
void quv_hacky_uncolorizea(quv_image *x);

// ---------------------------------------------------------------------------
// pixel layout and geometry

void break_pixels_float(float *dst, const float *src, int n, int d);
void break_pixels_double(double *dst, const double *src, int n, int d);
void recover_broken_pixels_uint8(uint8_t *dst, const uint8_t *src, int n, int d);
void recover_broken_pixels_int(int *dst, const int *src, int n, int d);
void recover_broken_pixels_float(float *dst, const float *src, int n, int d);
void recover_broken_pixels_double(double *dst, const double *src, int n, int d);
void repair_broken_pixels(void *dst, const void *src, int n, int d, int sample_bytes);
void repair_broken_pixels_inplace(void *buf, int n, int d, int sample_bytes);
void swap_two_bytes(uint8_t *p);
void *matrix_build(int w, int h, size_t pixel_bytes);
void *wrap_2dmatrix_around_data(void *data, int w, int h, size_t pixel_bytes);
void inplace_swap_pixels(quv_image *x, int i, int j, int a, int b);
void inplace_flip_horizontal(quv_image *x);
void inplace_flip_vertical(quv_image *x);
void inplace_transpose(quv_image *x);
void inplace_reorient(quv_image *x, int orientation);
void inplace_trim(quv_image *x, int left, int bottom, int right, int top);

// ---------------------------------------------------------------------------
// reading

int read_image(quv_image *x, const char *name);
void *rfail(const char *fmt, ...);
int read_image_f(quv_image *x, FILE *f);
int read_beheaded_image(quv_image *x, FILE *f, char *header, int nheader, int format);
int guess_format(FILE *f, char *header, int *nheader, int capacity);
int add_to_header_buffer(FILE *f, char *header, int *nheader, int capacity);
void line_to_header_buffer(FILE *f, char *header, int *nheader, int capacity);
bool buffer_statistics_agree_with_csv(const char *header, int n);
bool buffer_statistics_agree_with_dlm(const char *header, int n);
bool seekable_filenameP(const char *name);
const char *quv_strfmt(int format);

// readers (one family per file under readers/)
int read_beheaded_qnm(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_pcm(quv_image *x, FILE *f, char *header, int nheader);
int read_qnm_numbers(float *x, FILE *f, int n, int m, bool use_ascii);
int read_beheaded_png(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_jpeg(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_tiff(quv_image *x, FILE *f, char *header, int nheader);
int read_whole_tiff(quv_image *x, const char *name);
bool comma_named_tiff(const char *name);
int read_beheaded_rim(quv_image *x, FILE *f, char *header, int nheader);
int rim_getshort(FILE *f, bool flag);
int rim_getint(FILE *f, bool flag);
int read_beheaded_bmp(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_pfm(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_flo(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_juv(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_lum(quv_image *x, FILE *f, char *header, int nheader);
void switch_2endianness(void *data, int n);
void switch_4endianness(void *data, int n);
int read_beheaded_asc(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_csv(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_dlm(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_pds(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_vrt(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_ffd(quv_image *x, FILE *f, char *header, int nheader);
int read_beheaded_raw(quv_image *x, FILE *f, char *header, int nheader);
bool raw_prefix(const char *name);
int read_raw_named_image(quv_image *x, const char *name);
int read_beheaded_whatever(quv_image *x, FILE *f, char *header, int nheader);

// ---------------------------------------------------------------------------
// writing

void quv_write_image_default(const char *filename, quv_image *x);
void quv_write_image_as_png(const char *filename, quv_image *x);
void quv_write_image_as_tiff(const char *filename, quv_image *x);
void quv_write_image_as_tiff_smarter(const char *filename, quv_image *x);
void quv_write_image_as_juv(const char *filename, quv_image *x);
void quv_write_image_as_flo(const char *filename, quv_image *x);
void quv_write_image_as_ppm(const char *filename, quv_image *x);
void quv_write_image_as_pfm(const char *filename, quv_image *x);
void quv_write_image_as_csv(const char *filename, quv_image *x);
void quv_write_image_as_rim_fimage(const char *filename, quv_image *x);
void quv_write_image_as_rim_cimage(const char *filename, quv_image *x);
void quv_write_image_as_asc(const char *filename, quv_image *x);

typedef struct tiff TIFF;
namespace quv {
// TIFFOpen with handlers of the handle's own: errors on standard error in
// libtiff's words, warnings quiet, never the process-wide handlers.
TIFF *tiff_open(const char *name, const char *mode);
}

namespace quv {
// The plug-ins' read: the result, failures and messages of
// quv_read_image_double_vec without its full-size double buffer.  On true,
// `x` holds the image's first plane as stored (2 axes), of a sample type that
// converts to double, and owns its data (release with xfree).
bool read_for_host(const char *name, quv_image *x);

// X[j + i*h + l*w*h] = sample l of the pixel at column i of row j, as a
// double: the host's column-major planes, converted and reordered in one pass.
void samples_to_columns(double *X, const quv_image *x);
}

namespace quv {
// The typed writes for the plug-ins: like the public functions, but a
// failure comes back as the exception, so the caller can tell the host.
void write_vec(const char *filename, void *x, int type, int w, int h, int d);
}

#endif // QUV_INTERNAL_H
