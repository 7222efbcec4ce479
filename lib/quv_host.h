/* quv for hosts: what a program that hands images on (an interpreter's
 * plug-in, a command-line tool) needs beyond quv.h.
 *
 * A read gives the image as the library holds it: every axis, the samples of
 * the type they were stored in, interleaved and row-major, rows from the
 * top, and the name of the format that was recognised.  A write takes such a
 * record and goes through the same choice of format as the write functions
 * of quv.h.  Functions that can fail return 0 on success and 1 on failure;
 * the reason is then on standard error and in quv_last_error ().
 *
 * Nothing here creates threads or takes locks.  What the library keeps
 * between calls is the calling thread's last failure text, the three
 * process-wide settings below (the interrupt check, the executor), set once
 * before reads start, and, in atomics, what huge pages have saved and cost
 * the process and how many came in time lately (quv_prefault_plan).
 */
#ifndef QUV_HOST_H
#define QUV_HOST_H

#include "quv.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sample types.  CHAR, SHORT, INT, LONG and LONGLONG are the C types'
 * names; quv_type_basic maps CHAR, SHORT and INT to the sized type that the
 * conversions treat them as (UINT8, INT16 and UINT32). */
enum quv_type {
    QUV_TYPE_INT8 = 1,
    QUV_TYPE_UINT8 = 2,
    QUV_TYPE_INT16 = 3,
    QUV_TYPE_UINT16 = 4,
    QUV_TYPE_INT32 = 5,
    QUV_TYPE_UINT32 = 6,
    QUV_TYPE_FLOAT = 7,
    QUV_TYPE_DOUBLE = 8,
    QUV_TYPE_LONGDOUBLE = 9,
    QUV_TYPE_INT64 = 10,
    QUV_TYPE_UINT64 = 11,
    QUV_TYPE_HALF = 12,
    QUV_TYPE_UINT1 = 13,
    QUV_TYPE_UINT2 = 14,
    QUV_TYPE_UINT4 = 15,
    QUV_TYPE_CHAR = 16,
    QUV_TYPE_SHORT = 17,
    QUV_TYPE_INT = 18,
    QUV_TYPE_LONG = 19,
    QUV_TYPE_LONGLONG = 20
};

/* An image as stored.  sizes[0] is the width, sizes[1] the height (1 for a
 * single row), sizes[2] and sizes[3] the further axes of 3- and 4-axis
 * images; data holds sizes[0] * ... * sizes[dimension - 1] pixels of
 * `channels` samples of `type`, released with quv_free. */
typedef struct quv_stored_image {
    void *data;
    int dimension;
    int sizes[4];
    int channels;
    int type;
    const char *format; /* "PNG", "TIFF", "Netpbm", "synthetic", ...; static text */
} quv_stored_image;

/* Reads NAME (any name that quv.h's reads take) as stored.  On failure *out
 * is left unchanged. */
QUV_API int quv_read_stored(const char *name, quv_stored_image *out);

/* As quv_read_stored, but standard input ("-") and named files that can be
 * read only once (pipes, FIFOs) are first copied whole into a temporary
 * file, which is then read by its name, so that the readers that need a file
 * they can open by name (TIFF, PDS) take them too.  The copy holds at most
 * QUV_INPUT_LIMIT bytes (4 GiB unless set) and leaves room on the temporary
 * folder's file system; a character device or a socket by name is refused,
 * as every read refuses it. */
QUV_API int quv_read_stored_seekable(const char *name, quv_stored_image *out);

/* The pages of a multi-page TIFF file as one stored image of 3 axes:
 * sizes[0] the width, sizes[1] the height, sizes[2] the number of pages
 * read, `channels` samples a pixel, interleaved, row-major, page after page.
 * PAGES lists NPAGES 0-based page indices (any order, repeats allowed: the
 * result follows the list), or is null for every page (npages ignored).
 * Each page's samples are those that quv_read_stored ("f.tif,N") gives.  The
 * directory chain is walked once, forward (for every page, its offsets are
 * counted first, no directory read), and the result allocated once, each
 * page read into its place: the time is linear in the pages read.  A
 * page that differs from the first one read (the lowest asked) in width,
 * height, channels or sample type fails, naming both pages and how; so does
 * a page past the last (as "f.tif,5" does: "has 3 pages (0 to 2); page 5 asked"),
 * and a stack whose sample count passes the record's 32-bit counts, before
 * anything is allocated.  "-" and other inputs that can be read only once
 * go through a temporary copy, as in quv_read_stored_seekable.  A name that
 * names a page ("f.tif,N") reads that page alone, and fails with a list of
 * pages.  Any other image that quv_read_stored reads is a stack of one page
 * (a 3-axis record: of its planes), page 0 asked as often as listed. */
QUV_API int quv_read_stack_stored(const char *name, const int *pages, int npages, quv_stored_image *out);

/* Reads NAME for a host that holds doubles: as quv_read_image_double_vec
 * would (its first plane, with 2 axes), but with the samples still in the
 * stored type when that is one of the eight of INT8 ... DOUBLE (each of
 * which converts to double exactly); any other stored type is converted to
 * DOUBLE.  `type` is then always one of those eight. */
QUV_API int quv_read_for_host(const char *name, quv_stored_image *out);

/* What quv_read_for_host_early tells its host before the samples are read:
 * the sizes, channels and sample type of the record that the read gives if
 * it succeeds (dimension 2, data and format null).  The readers that know
 * them before they decode (PNG, JPEG, TIFF, PFM, raw dumps) call it at most
 * once, on the reading thread; others never do.  The read may still fail,
 * and the host compares what it gets with what it was told.  The hook
 * returns, throws nothing and reads or writes nothing through the library. */
typedef void (*quv_forecast_hook)(void *context, const quv_stored_image *shape);

/* As quv_read_for_host, telling HOOK (CONTEXT) the image's shape as soon as
 * it is known, so that the host can make its own array ready while the
 * samples are read. */
QUV_API int quv_read_for_host_early(const char *name, quv_stored_image *out, quv_forecast_hook hook,
                                    void *context);

/* As quv_read_for_host_early, for a host that can also take the samples a
 * few rows at a time, straight into its own array, instead of in the
 * record.  A reader that can hand rows tells the shape through TAKE_ROWS
 * instead of HOOK (the host is told once, through one of them), with the
 * shape's `format` naming the format, and TAKE_ROWS returns nonzero to take
 * them.  The host's array is best ready to be written by the first rows
 * (its pages mapped: threads that fault pages in side by side wait for each
 * other).  The reader then calls ROWS (CONTEXT, first, count, samples) with
 * rows first .. first + count - 1 of the image: count rows of `width`
 * pixels, row after row, each pixel's `channels` samples together, of the
 * type told, readable during the call only.  The calls come on any of the
 * executor's threads, several at once, in any order; each row comes once,
 * and the read then returns a record whose data is NULL: every sample is
 * the host's already.  A record with data holds every sample, whatever rows
 * came before it.  Today the strips of a TIFF file of one plane, read in
 * pieces on an executor, come as rows (a 64 MB float image is then read
 * without the record's 64 MB), as fast as the pieces read them; and so do
 * the rows of a PNG file decoded in two pieces, in runs of 64 rows or more
 * (the last one shorter), at the pace of the stream's inflating.  A read
 * that fails may have handed rows first.  ROWS throws nothing and calls
 * nothing of the library's. */
typedef int (*quv_forecast_rows_hook)(void *context, const quv_stored_image *shape);
typedef void (*quv_rows_hook)(void *context, int first, int count, const void *samples);
QUV_API int quv_read_for_host_rows(const char *name, quv_stored_image *out, quv_forecast_hook hook,
                                   quv_forecast_rows_hook take_rows, quv_rows_hook rows, void *context);

/* As quv_read_for_host_rows, asking BUFFER (CONTEXT, bytes) first for the
 * record's buffer of samples whenever the read of the name itself needs
 * one it fills whole: a buffer of exactly `bytes` from quv_malloc (the
 * record owns it then, and frees it with quv_free whatever happens), its
 * pages best mapped, or NULL for the library to make its own.  A host that
 * keeps the buffer of the last read for the next one of the same size saves
 * mapping its pages again (36 MB took 9 ms on one thread).  BUFFER is
 * called on the reading thread, throws nothing and calls nothing of the
 * library's but quv_malloc. */
typedef void *(*quv_buffer_hook)(void *context, size_t bytes);
QUV_API int quv_read_for_host_buffers(const char *name, quv_stored_image *out, quv_forecast_hook hook,
                                      quv_forecast_rows_hook take_rows, quv_rows_hook rows,
                                      quv_buffer_hook buffer, void *context);

/* Writes a 2-axis record (1 axis: a single row) as the write functions of
 * quv.h write theirs.  The samples are never changed.  Types as stored
 * are taken as the typed writes would hand them over: CHAR as UINT8, SHORT
 * as INT16, INT32 as INT.  A write to "-" (standard output) is flushed.
 * A regular file is replaced whole (a new file beside it renamed over it),
 * so a failed write leaves it as it was; every write is checked, and a
 * failure's cause is the system's reason ("No space left on device",
 * "Broken pipe": SIGPIPE is held off this thread while a pipe is written). */
QUV_API int quv_write_stored(const char *filename, const quv_stored_image *x);

/* What a write of X under FILENAME makes, without writing anything: the
 * format of the file, the sample type it holds, and how many of the samples
 * given it does not keep (converted to 8 or 16 bits: clamped to the type's
 * range, rounded to whole numbers, or wrapped to their low bits; printed as
 * text with fewer digits than they need: rounded), with the range of those
 * samples.  channels_written is below x->channels when the format drops one
 * (the alpha of a 4-channel Netpbm file).  Fails where the write itself
 * would fail before writing (no name, more than 2 axes, a type the writes
 * refuse). */
typedef struct quv_write_report {
    const char *format;      /* "PNG", "TIFF", "Netpbm", "PFM", "FLO", "JUV", "CSV", "ASC", "RIM" */
    int type;                /* the sample type in the file */
    int channels_written;
    long long changed;       /* samples the file does not keep: clamped + rounded + wrapped */
    long long clamped, rounded, wrapped;
    double low, high;        /* the least and greatest of the changed samples (NaN: none) */
    const char *how;         /* the change in words, e.g. "converted to 8 bits", "printed with 6 digits" */
} quv_write_report;
QUV_API int quv_write_check(const char *filename, const quv_stored_image *x, quv_write_report *report);

/* What NAME holds, from its header: the format, the sizes, the channels and
 * the sample type that a read would give, without reading the samples.
 * Memory and time do not grow with the image.  A header is refused as the
 * read refuses it, in the same words; a description does not check that the
 * file is long enough for the samples it announces (the read does).  A
 * format that tells nothing without decoding (CSV tables, RAW data found
 * through QUV_RAW, what the converter reads) is described by a full read,
 * and says so in `decoded`.  A VRT mosaic is told from its own text, its
 * sources never opened: one that the read cannot read is not refused. */
typedef struct quv_description {
    const char *format;      /* the format's label, as quv_read_stored names it ("TIFF", "Netpbm", "synthetic", ...): static text */
    int width, height, depth;/* depth 1 unless the image has a third axis */
    int channels;
    int type;                /* the stored sample type (enum quv_type) a read would give */
    int page, pages;         /* TIFF: this page (0-based) and the file's page count; otherwise 0 and 1 */
    int bits_per_sample;     /* as stored in the file (1 to 64) */
    const char *compression; /* "none", "LZW", "Deflate", "JPEG", "PackBits", ... for TIFF; "deflate" for PNG, "JPEG" for JPEG, "none" otherwise: static text */
    int planar;              /* 1: samples of a pixel together, 2: in separate planes (TIFF) */
    int tile_width, tile_height; /* 0 when striped */
    int has_nodata; double nodata; /* GDAL_NODATA (TIFF tag 42113), when the file has it */
    int decoded;             /* 1: the format says nothing without decoding: described by a full read */
} quv_description;
/* Describes NAME (any name that quv_read_stored takes; "-" and pipes are
 * first copied as quv_read_stored_seekable copies them): one description per
 * page (a TIFF of n pages gives n; "f.tif,N" gives page N only; anything else
 * 1).  *out receives an array of *count descriptions, released with
 * quv_free; on failure both are left unchanged. */
QUV_API int quv_describe(const char *name, quv_description **out, int *count);

/* The text of the latest failure on this thread, without the banner that
 * standard error shows: set by every failure of a public call (quv.h's
 * included), cleared at the start of each but quv_free, which keeps it; ""
 * when the last call did not fail. */
QUV_API const char *quv_last_error(void);

/* The cause of that failure in the words a user acts on, where the library
 * knows more than its message says: the system's reason when a file cannot
 * be opened, read or written ("No such file or directory", "Permission
 * denied", "Is a directory", "No space left on device"), "empty", "no format was recognised ...", what a web server
 * answered; otherwise the same text as quv_last_error (). */
QUV_API const char *quv_last_error_cause(void);

/* The host's interrupt.  `pending (context)` returns nonzero once the user
 * has asked to stop (Ctrl-C); long reads and writes ask it between rows or
 * strips, downloads while they wait, and then fail with "interrupted by the
 * user", leaving no temporary file and, for a write, the old file as it was.
 * A null `pending` (the default) is never asked.  The setting is the
 * process's: set it once, before reads start; `pending` may be called from
 * any thread that reads or writes. */
QUV_API void quv_set_interrupt_check(int (*pending)(void *context), void *context);

/* The host's executor, for the work inside one read or write that can be
 * split (the strips and tiles of a TIFF file, pieces of a PNG stream).
 * `run (executor, count, body, context)` calls `body (context, i)` once for
 * every i from 0 to count - 1, on any threads (the calling one among them
 * or not), and returns once every call has returned.  The bodies never
 * leave by an exception or a longjmp.  Calls may overlap (reads on several
 * threads) and nest (a body may itself run a loop through `run`), so an
 * executor whose threads are all busy must still finish them, by running
 * them on the calling thread for instance.  `width` is how many bodies it
 * runs at once at most; the library cuts its work into about that many
 * pieces or a few times more.  A null `run` or a width below 2 (the
 * default) runs everything in turn on the calling thread.  Results,
 * messages and failures are the same either way: messages of the pieces
 * come in their order, and a failure is that of the first piece that
 * fails. */
typedef void (*quv_parallel_body)(void *context, int index);
typedef void (*quv_parallel_run)(void *executor, int count, quv_parallel_body body, void *context);
QUV_API void quv_set_executor(quv_parallel_run run, void *executor, int width);

/* Messages held.  Between quv_hold_messages () and quv_release_messages ()
 * on one thread, what the library's calls on that thread would print on
 * standard error (failures, warnings) is kept instead, in order; release
 * returns it (NUL-terminated, released with quv_free, NULL when there was
 * none) and prints nothing, so that a host reading several names at once can
 * show their messages in the order of the names.  Holds nest. */
QUV_API void quv_hold_messages(void);
QUV_API char *quv_release_messages(void);

/* The product of `count` sizes as a 32-bit sample count, checked the way the
 * library checks its own: 0 when a size is 0; a failure (naming `what`) when
 * the product, or the product times sample_bytes, exceeds INT_MAX. */
QUV_API int quv_sample_count(const char *what, const long long *sizes, int count,
                             size_t sample_bytes, int *product);

/* Allocates as the library does (released with quv_free): a failure for 0
 * bytes or when no memory is left, with NULL returned. */
QUV_API void *quv_malloc(size_t bytes);

/* Maps every page of a buffer of `bytes` that is about to be written whole,
 * in one request to the system, where the system offers that; a hint. */
QUV_API void quv_prefault(void *p, size_t bytes);

/* The same, by a write fault on each page instead of one request, for a
 * buffer mapped while other threads of the process allocate memory: the
 * request holds up every allocation that maps memory until it is done. */
QUV_API void quv_prefault_beside(void *p, size_t bytes);

/* A large buffer mapped in parts, on several threads at once: the huge
 * pages of the whole buffer asked for once (quv_prefault_plan), then each
 * part mapped with that plan (quv_prefault_part; by faults when `beside`, as
 * quv_prefault_beside), the parts meeting at multiples of
 * QUV_PREFAULT_PART_BYTES so that each huge page is in one part.  The parts
 * share the plan through atomic reads and writes; it needs no release. */
#define QUV_PREFAULT_PART_BYTES ((size_t)4 << 20)
typedef struct quv_pages_plan {
    size_t from, to; /* the addresses that asked for huge pages */
    size_t huge;     /* their size; 0 where none were asked for */
    int asking;      /* until one comes late */
} quv_pages_plan;
QUV_API void quv_prefault_plan(void *p, size_t bytes, quv_pages_plan *plan);
QUV_API void quv_prefault_part(void *p, size_t bytes, int beside, quv_pages_plan *plan);

/* The type's name ("UINT8", "FLOAT", ...; "unrecognized" for other ids), its
 * sized equivalent (see enum quv_type) and its size in bytes (0 for the
 * packed types UINT1, UINT2 and UINT4 and for unknown ids). */
QUV_API const char *quv_type_name(int type);
QUV_API int quv_type_basic(int type);
QUV_API size_t quv_type_bytes(int type);

#ifdef __cplusplus
}

/* For C++ hosts: a 2-axis record around samples that the caller keeps. */
inline quv_stored_image quv_stored_plane(void *data, int type, int w, int h, int channels)
{
    quv_stored_image x;
    x.data = data;
    x.dimension = 2;
    x.sizes[0] = w;
    x.sizes[1] = h;
    x.sizes[2] = x.sizes[3] = 1;
    x.channels = channels;
    x.type = type;
    x.format = nullptr;
    return x;
}

/* For C++ hosts: owns one record's samples until release (). */
class quv_stored_owner {
    quv_stored_image x_;
public:
    quv_stored_owner() { x_.data = nullptr; }
    ~quv_stored_owner() { if (x_.data) quv_free(x_.data); }
    quv_stored_owner(const quv_stored_owner &) = delete;
    quv_stored_owner &operator=(const quv_stored_owner &) = delete;
    quv_stored_image *get() { return &x_; }
    const quv_stored_image &operator*() const { return x_; }
    const quv_stored_image *operator->() const { return &x_; }
    void *release() { void *p = x_.data; x_.data = nullptr; return p; }
};
#endif

#endif /* QUV_HOST_H */
