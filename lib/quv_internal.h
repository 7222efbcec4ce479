// What every part of the library shares: the image record, the failure
// protocol, memory and streams, the one checked count, the type table's
// questions, and the core helpers (conversion, layout, header fields, byte
// order).  The format table and the format families' entries are in
// formats.h.  Nothing here is visible outside the library (hidden
// visibility); hosts use quv.h and quv_host.h.
#ifndef QUV_INTERNAL_H
#define QUV_INTERNAL_H

#include "quv.h"
#include "quv_host.h"

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <type_traits>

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
// The last failure without a message on standard error: a read that finds
// no image of the shape asked, a reader that gives up without saying why.
// `cause` (may be null) is what quv_last_error_cause then gives.
void note_failure(const char *cause, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Every public call starts with no last failure.
void clear_last_failure();
// How many failures this thread has had: a read that ends with as many as it
// started with has said nothing.
unsigned failures_so_far();
}

[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// fail(), with the cause in a user's words kept for quv_last_error_cause
// (the system's reason for an open, "empty", ...).
[[noreturn]] void fail_because(const char *cause, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints a failure exactly as fail() does, without leaving.
void report_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *myname();
void do_nop(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// memory and streams

void *xmalloc(size_t n);
namespace quv {
// xmalloc's refusal of n bytes ("xmalloc: zero size" for none), for what
// refuses a size as an allocation would without allocating.
[[noreturn]] void refuse_allocation(size_t n);
}
void *xrealloc(void *p, size_t n);
void xfree(void *p);

// Opening a name for reading ("r") refuses what may never end, character
// devices (/dev/zero, a terminal) and sockets, before anything is read;
// FIFOs and block devices are read.  "-" is standard input or output,
// whatever it is; "--" written is standard error.
FILE *xfopen(const char *name, const char *mode);
void xfclose(FILE *f);
int pick_char_for_sure(FILE *f);
// What pick_char_for_sure does at EOF: the stream closed through xfclose and
// "input file ended before expected", its cause the system's reason for a
// read error, else `cause` (may be null).
[[noreturn]] void fail_at_end(FILE *f, const char *cause);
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
// The copies of an input.  Each holds at most quv::input_limit() bytes, and
// a regular file whose size already passes it is refused before anything
// is copied.  A temporary copy also leaves room on its file system
// (check_temporary_room) and fails with the system's reason when a write
// fails.
const char *put_data_into_temporary_file(const char *data, size_t n);
// header[0 .. nheader) and then the rest of `in` into the existing file
// `to`; `what` names the input in the messages.
void copy_to_temporary_file(FILE *in, const char *header, size_t nheader, const char *what, const char *to);
void delete_temporary_file(const char *name);
// header[0 .. nheader) and the rest of the stream, in one xmalloc buffer.
char *load_rest_of_file(size_t *n, FILE *f, const char *header, size_t nheader);
FILE *quv_fmemopen(char *buf, size_t n);

namespace quv {
// The most bytes that any copy of an input may hold, in memory or in a
// temporary file: QUV_INPUT_LIMIT in the environment (bytes, or with a K, M,
// G or T suffix), else 4 GiB, more than any image whose samples the record
// can count needs.  A value that is not a size fails, naming it.
unsigned long long input_limit();
// "<what> larger than the limit of N bytes (set QUV_INPUT_LIMIT to allow more)"
[[noreturn]] void fail_input_limit(unsigned long long limit, const char *what = "input");
// Fails unless `more` bytes can still go into the temporary file `name`
// (`what` names the copy) and leave the reserve free: 64 MiB, or 5% of a
// file system smaller than 1.25 GiB.  A file system that tells nothing of
// its room leaves it to the writes.
void check_temporary_room(const char *name, unsigned long long more, const char *what);
// A regular file tells its size, so a read of the rest of it that would
// pass `limit` is refused before anything is read; `already` bytes are in
// hand (a header that detection has read).  The bytes still to come, as far
// as the file tells (0 when it does not: a pipe, a memory stream).
unsigned long long refuse_oversized_rest(FILE *f, unsigned long long already, unsigned long long limit);
// Whether the host has said that the user asked to stop (quv_set_interrupt_check).
bool interrupt_pending();
// Fails with "interrupted by the user" when interrupt_pending().  Long loops
// call it between rows, strips and polls; everything they own is released
// on the way out as for any failure.
void check_interrupt();
}

namespace quv {
// Messages: what the library prints on standard error goes through here,
// so that a thread can hold its messages (quv_hold_messages, the pieces of
// a parallel loop) and hand them on in order.
void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vmessage(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// Holds this thread's messages for its lifetime (nested holds are inner).
class message_hold {
    std::string text_;
    message_hold *outer_;
public:
    message_hold();
    ~message_hold();
    message_hold(const message_hold &) = delete;
    message_hold &operator=(const message_hold &) = delete;
    void append(const char *s, size_t n) { text_.append(s, n); }
    std::string take() { std::string t; t.swap(text_); return t; }
    static message_hold *current();
};
// The last failure of this thread, to be raised again on another.
struct failure_record {
    std::string text, cause;
    void keep();        // this thread's, as fail() left it
    void restore() const; // made this thread's last failure, counted
};

// How many pieces the host's executor runs at once (1: none handed over).
int parallel_width();
// Runs body(context, i) for i in [0, n) through the host's executor, or in
// turn without one.  The pieces' messages come out in order up to the first
// piece that failed, whose failure is then raised here as it was raised
// there; pieces after a failed one may not run at all.
void run_parallel(int n, quv_parallel_body body, void *context);
template <class F> void parallel_for(int n, F &&f)
{
    if (n <= 0)
        return;
    if (n == 1 || parallel_width() < 2) {
        for (int i = 0; i < n; i++)
            f(i);
        return;
    }
    using fn = typename std::remove_reference<F>::type;
    run_parallel(n, [](void *c, int i) { (*static_cast<fn *>(c))(i); }, (void *)&f);
}
}

namespace quv {
// A program that the library runs: started by its absolute path with the
// words of argv (argv[0] first, a null last), no shell and no search of
// PATH, in a process group of its own, its standard input `stdin_fd` (-1:
// /dev/null), its standard output /dev/null, its standard error the host's
// unless `quiet_stderr`, no other file of the host open.  wait() polls for
// its end, calling `between()` after each poll (which may fail: an
// interrupt, a size past a limit); the destructor, and so any failure on the
// way, stops the group (SIGTERM, then SIGKILL after half a second) and
// reaps it.  A program that cannot be started ends at once with the status
// a shell gives for it (127).
class child_process {
    pid_t pid_ = -1;
    int status_ = 127 << 8;
    bool finished();    // reaped now (the status kept) or before
    void pause();
public:
    static constexpr long poll_milliseconds = 50;
    child_process(const char *path, const char *const *argv, int stdin_fd, bool quiet_stderr);
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    template <class F> int wait(F between)
    {
        while (!finished()) {
            between();
            pause();
        }
        return status_;
    }
    void stop();        // the group ended and reaped, if still running
};

// Owns a file descriptor (-1: none).
class fd_guard {
    int fd_;
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard();
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
};

// A folder of the library's own under /tmp (/tmp/quv_tmp_dir_XXXXXX, mode
// 0700), removed with what is in it at scope end.  Nobody else can put a
// name into it, so the names inside may be fixed ones.
class private_dir {
    char name_[64];
public:
    private_dir();
    ~private_dir();
    private_dir(const private_dir &) = delete;
    private_dir &operator=(const private_dir &) = delete;
    const char *name() const { return name_; }
};

}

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
// the kernel instead of a fault per page, on small pages.  A hint: where the kernel lacks the
// request, the writes fault the pages in as ever.  Only the pages wholly
// inside the buffer are touched, and their contents stay as they are.
//
// by_faults: a write fault per page instead, for a buffer mapped while other
// threads of the process allocate memory.  The kernel holds the process's
// map lock through the whole request, and every allocation that maps memory
// waits for it: while four threads populated 1.15 GB, each 1 MB allocation
// of a fifth waited 7 ms, and the four took 0.23-0.30 s against 0.082
// alone.  Faults take no such lock: the allocations waited for nothing, and
// 12 threads mapped the 1.15 GB by faults in 0.049 s (by requests on 14:
// 0.15-0.165 s).  On one thread the request is faster (0.31 s against 0.37).
void prefault(void *p, size_t bytes, bool by_faults = false);

// The same for a large buffer mapped in parts, on several threads at once,
// on huge pages where the system hands them in time: plan_pages asks for
// the huge pages of the whole buffer and maps the first, then prefault_part
// maps each part with that plan (none: small pages).  `host`: a host's
// buffer (an array it returns), which a loop of reads frees before the
// next, and which may grow the process's huge pages (pages_to_ask).  Parts that meet at
// multiples of prefault_piece keep every huge page in one part.
void plan_pages(quv_pages_plan *plan, void *p, size_t bytes, bool host);
void prefault_part(void *p, size_t bytes, bool by_faults, quv_pages_plan *plan);
constexpr size_t prefault_piece = QUV_PREFAULT_PART_BYTES;

// xmalloc for a buffer the caller writes whole before it reads it: mapped
// ahead by prefault, or the host's own for the read of a name (host_buffer).
void *xmalloc_to_fill(size_t bytes);

// When plan_pages asks for huge pages.  Asking (MADV_HUGEPAGE) is worth it
// only where the system gives them to regions that ask and not to all
// (enabled "madvise"); where its defrag setting would then reclaim or
// compact memory in the fault to make one, a fault could stall for far
// longer than the huge page saves, so it asks only while the buddy
// allocator holds enough free blocks of that size for the buffer and a
// reserve for everyone else.  And each huge page is timed, what it saved
// or cost booked in the process's account (credit): once late ones have
// spent it, the asking ends for the buffer, and starts again once the
// account holds credit.  The texts are those of the system's files, so that the
// decisions can be checked on any machine.
namespace huge_pages {
enum class asking { never, freely, while_free };
// The choice shown in brackets in a sysfs setting ("always [madvise] never"),
// "" when there is none.
std::string chosen(const char *setting);
// From the transparent_hugepage settings "enabled", its PMD size's own
// "enabled" ("" where the system has none) and "defrag".
asking policy(const char *enabled, const char *size_enabled, const char *defrag);
// Free blocks of 2^order pages or larger in /proc/buddyinfo text, counted in
// blocks of 2^order, in the zones that ordinary pages come from (Normal and
// Movable; DMA32 holds a reserve against them).
long long free_blocks(const char *buddyinfo, int order);
// Whether `wanted` more huge pages fit with `free` free blocks while
// `reserve` stay for others.
inline bool fit(long long free, long long wanted, long long reserve)
{
    return wanted >= 0 && reserve >= 0 && free - reserve >= wanted;
}
// What a huge page that took `seconds` saved against its `small_pages`
// small pages, at 2 us each (a fresh 4 KB page measured 2.4 us in a virtual
// machine, and its free 0.4 us; a huge page 0.02 to 0.3 ms, and 4 to 6 ms
// where the host had taken its block back): negative for a late one.  A
// clock that went back: nothing.
inline double saved(double seconds, unsigned long long small_pages)
{
    return seconds >= 0 ? 2e-6 * (double)small_pages - seconds : 0;
}
inline bool in_time(double seconds, unsigned long long small_pages)
{
    return seconds >= 0 && saved(seconds, small_pages) >= 0;
}
// The process's account of what its huge pages saved and cost, in seconds
// of the host's time, kept as the time `zero_at` at which it was empty: it
// starts with 5 ms (group_credit), fills by a millisecond a second, and
// holds at most 10 ms.  A huge page
// beyond those mapped just before is asked for only while it holds credit
// (pages_to_ask), and a late one only while it still does, so that what
// late ones cost is paid by the time saved by those in time, by a
// thousandth of the time, and by at most 10 ms.
constexpr double credit_rate = 1e-3, credit_most = 0.010;
inline double credit(double zero_at, double now)
{
    return std::min(credit_most, credit_rate * (now - zero_at));
}
// The account after `change` seconds saved (or, negative, lost) at `now`.
inline double booked(double zero_at, double now, double change)
{
    return now - std::min(credit_most, credit(zero_at, now) + change) / credit_rate;
}
// What a huge page booked: its mapping's saving shared with the `beside`
// faults mapped at once (on several threads the time lost or saved is the
// longest of theirs, not their sum), and the 0.4 us per small page that its
// free saves on the thread that frees it.
inline double booking(double seconds, unsigned long long small_pages, int beside)
{
    return saved(seconds, small_pages) / (beside > 1 ? beside : 1) + 0.4e-6 * (double)small_pages;
}
// How many of a buffer's `wanted` huge pages to ask for, when `hot` came
// in time since a host's plan began `since` seconds before: in a loop of
// reads the blocks those took are freed with their buffers, and hot again.
// Only just after that plan: the host here hands free blocks back to its
// host within half a second to two seconds, after which each costs a late
// fault (288 MB freed and mapped again in turns: all in time every 0.1 s,
// two times in seven late every 0.5 s, four every second).  Beyond them, a
// group of 16 once the account holds 5 ms (`credit_now`; 0 for other
// buffers than a host's), about what a group's late faults wait for on the
// threads that map it: a loop's reads so grow the hot blocks of the next.
constexpr double group_credit = 0.005, hot_for = 0.3;
inline long long pages_to_ask(long long wanted, long long hot, double since, double credit_now)
{
    if (!(since >= 0 && since < hot_for))
        return 0;
    return std::max(0LL, std::min(wanted, std::max(0LL, hot) + (credit_now >= group_credit ? 16 : 0)));
}
// The process's account full, as after a long time without late pages.
void fill_account();
} // namespace huge_pages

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

// The file a writer writes, opened by name ("-": standard output, "--":
// standard error).  A regular file gets its new content in a new file
// beside it (".<name>.XXXXXX", with the old file's permissions, or 0666 less
// the umask for a new one), which commit() puts in its place; a symbolic
// link keeps pointing at the file replaced.  Standard streams, FIFOs,
// devices, files of several hard links and files in folders where the
// caller may create none are written directly.  Every write is checked and
// fails as "could not write \"<name>\": <the system's reason>"; until
// commit() has succeeded the old file is untouched, and the guard's end
// removes what it made.  While a pipe is written SIGPIPE is held off this
// thread, so a reader that has gone makes the write fail with EPIPE.
class output_file {
    std::string name_;   // as the caller gave it, for messages
    std::string temp_;   // the new file beside the target, until renamed
    std::string target_; // what the rename replaces (links resolved)
    const char *what_;   // for an open that fails: "could not open <what> ..."
    FILE *f_ = nullptr;
    bool regular_ = false; // a regular file: synced before it is closed
    size_t unstarted_ = 0; // bytes written since the system was last asked to write them out
    bool pipe_guarded_ = false, pipe_was_pending_ = false;
    sigset_t old_mask_;
    void open_beside(const std::string &target, const struct stat *old);
    void open_direct();
    void guard_pipe();
    void release_pipe();
    [[noreturn]] void fail_open(int error);
public:
    // An open that fails says "can not open file \"<name>\" in mode \"wb\"",
    // or with `what` "could not open <what> \"<name>\"", the reason its cause.
    explicit output_file(const char *name, const char *what = nullptr);
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    FILE *get() const { return f_; }
    // A regular file, which libtiff can seek in through fd().
    bool seekable() const { return regular_; }
    int fd() const { return fileno(f_); }
    const std::string &name() const { return name_; }
    void put(const void *data, size_t bytes);
    void print(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // BYTES just written to the file, by put or any other route (libtiff's
    // own descriptor): every few megabytes of a regular file, the system is
    // asked to start writing them out, so that the sync of commit waits for
    // less (and less varied) work.  A hint, never a failure.
    void pace(size_t bytes) noexcept;
    // Fails when a write to get() has failed since the open.
    void check();
    [[noreturn]] void fail_write(int error);
    // Flushed, synced, closed, renamed into place, each step checked.
    void commit();
};

// A name that can be read only once (standard input "-", a pipe, a FIFO)
// copied into a temporary file, within the input limit, so that the
// readers that need a file they can open by name take it too; any other
// name (a regular file, a folder, a synthetic, raw or web name) is used as
// it is (a null one too: it fails where it is opened).  The copy goes at
// scope end.
class seekable_name {
    char copy_[4096];
    const char *path_;
public:
    explicit seekable_name(const char *name);
    ~seekable_name();
    seekable_name(const seekable_name &) = delete;
    seekable_name &operator=(const seekable_name &) = delete;
    const char *path() const { return path_; }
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

// Every question about a sample type is answered by the one type table
// (core/types.cpp): its name, its size, the sized type it is treated as,
// whether conversions and the write dispatch take it.
size_t quv_type_size(int type);
int normalize_type(int type);
bool usable_type(int type);     // a known id of whole bytes (not UINT1/2/4)
// The basic types, which convert among themselves (core/convert.cpp), in the
// order of the conversion table; basic_type_index gives the place of an id
// there (-1: not basic).
inline constexpr int basic_types[] = {QUV_TYPE_INT8, QUV_TYPE_UINT8, QUV_TYPE_INT16, QUV_TYPE_UINT16,
                                      QUV_TYPE_INT32, QUV_TYPE_UINT32, QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE};
int basic_type_index(int type);
bool written_type(int type);    // the write dispatch takes it (after normalize_type)
int quv_type_id(size_t sample_size, bool floating, bool is_signed);
void quv_type_unid(int *sample_size, bool *floating, bool *is_signed, int type);
const char *quv_strtyp(int type);
int quv_inttyp(const char *name);

void quv_image_fill(quv_image *x, int dimension, const int *sizes, int type, int pixel_dimension);
void quv_image_build_independent(quv_image *x, int dimension, const int *sizes, int type, int pixel_dimension);
quv_image *quv_wrap_image_struct_around_data(quv_image *x, int dimension, const int *sizes,
                                             int pixel_dimension, int type, void *data);
// A reader's last step: the record takes `data` (w × h pixels of pd samples,
// or w × h × depth for a stack).
void put_in_record(quv_image *x, int w, int h, int pd, int type, void *data, int depth = 1);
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
void *matrix_build(int w, int h, size_t pixel_bytes);
void *wrap_2dmatrix_around_data(void *data, int w, int h, size_t pixel_bytes);
void inplace_swap_pixels(quv_image *x, int i, int j, int a, int b);
void inplace_flip_horizontal(quv_image *x);
void inplace_flip_vertical(quv_image *x);
void inplace_transpose(quv_image *x);
void inplace_reorient(quv_image *x, int orientation);
void inplace_trim(quv_image *x, int left, int bottom, int right, int top);
// The size that inplace_trim leaves of a w x h image, refused as it refuses it.
void trimmed_size(int *w, int *h, int left, int bottom, int right, int top);


// ---------------------------------------------------------------------------
// header fields and byte order

// Whether a number read as a long long is also an int: the bound that every
// header field of 32 bits is checked against.
inline bool fits_int(long long v)
{
    return v >= -2147483647LL - 1 && v <= 2147483647LL;
}
// A size parsed with "%lld" (the text that "%d" takes) and refused when it
// does not fit an int, instead of wrapping: "<format> header size ... out of
// range".
int header_size(long long v, const char *format);
// A decimal number read from the stream as "%d" reads it (white space, a
// sign, digits); false when no digit comes; a value beyond the int range is
// refused instead of wrapping.
bool read_header_int(FILE *f, int *out, const char *format);
// n numbers in text ("%f "), or a failure
void llegeix_floats_en_ascii(FILE *f, float *x, int n);

enum class byte_order { little, big };
inline bool machine_is_little_endian()
{
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1;
}
int get_u16(FILE *f, byte_order order);     // two bytes, each through pick_char_for_sure
int32_t get_i32(FILE *f, byte_order order); // four bytes, each through pick_char_for_sure
uint32_t get_u32(FILE *f, byte_order order);
uint32_t u32_at(const unsigned char *b, byte_order order); // the four bytes at b
void swap_two_bytes(uint8_t *p);
void switch_2endianness(void *data, int n); // n samples of 2 bytes reversed in place
void switch_4endianness(void *data, int n); // n samples of 4 bytes reversed in place
void reverse_bytes(unsigned char *p, size_t n);

namespace quv {
// 32-bit truncation as the hardware does it: NaN and values whose truncation
// is out of range give the lowest int (the plain cast is undefined for them).
inline int32_t truncate_to_int32(double v)
{
    if (v > -2147483649.0 && v < 2147483648.0)
        return static_cast<int32_t>(v);
    return INT32_MIN;
}

// The counts of a 2-axis record, through checked_count.
int pixel_count(const quv_image *x, const char *what);
int sample_count(const quv_image *x, const char *what);
// sample_count for a record about to be written: a zero or negative count
// (an empty image) meets the allocator's own refusal here, so no writer has
// to cope with sizes that no image has.
int nonempty_sample_count(const quv_image *x, const char *what);

// Owns one record's samples until release().
struct owned_record {
    quv_image x;
    owned_record() { x.data = nullptr; }
    ~owned_record() { if (x.data) xfree(x.data); }
    owned_record(const owned_record &) = delete;
    owned_record &operator=(const owned_record &) = delete;
    void *release() { void *p = x.data; x.data = nullptr; return p; }
};

// The wall of a public function: a failure has printed its message already,
// anything else is reported here ("out of memory <context>", "unexpected
// error <context>"); then `on_failure` is the result.
template <class R, class F> R guarded(const char *context, R on_failure, F body)
{
    clear_last_failure();
    try {
        return body();
    } catch (const failure &) {
    } catch (const std::bad_alloc &) {
        report_failure("out of memory %s", context);
    } catch (...) {
        report_failure("unexpected error %s", context);
    }
    return on_failure;
}
} // namespace quv

// ---------------------------------------------------------------------------
// reading and writing (read.cpp, detect.cpp, write.cpp)

// The recovery point of every read: 0 and a filled record, or nonzero with
// the message printed and nothing owned.  x->format is the format table id of
// what was read.
int read_image(quv_image *x, const char *name);

namespace quv {
// The host's hook of quv_read_for_host_early, for the calling thread while
// that read runs; forecast tells it once, from the read of the name itself
// (not of the files a mosaic or a stack reads on the way).
class forecast_scope {
public:
    forecast_scope(quv_forecast_hook hook, void *context);
    forecast_scope(quv_forecast_hook hook, quv_forecast_rows_hook take_rows, quv_rows_hook rows, void *context,
                   quv_buffer_hook buffer = nullptr); // quv_read_for_host_rows, _buffers
    ~forecast_scope();
    forecast_scope(const forecast_scope &) = delete;
    forecast_scope &operator=(const forecast_scope &) = delete;
};
// What a reader knows the host will get, said before it decodes but after
// it has allocated the record's buffer: W x H pixels of CHANNELS samples of
// TYPE.  The host then maps its own array's pages, which holds the process's
// memory map against changes: an allocation made after the forecast waited
// for that (11 ms of a 50 ms read).
void forecast(int w, int h, int channels, int type);
// The host of quv_read_for_host_rows, for a reader that can hand its rows:
// whether the host may take them (asked before anything is allocated), and
// in place of forecast, the host's hook for them when it takes them (null
// otherwise: the reader then fills the record as ever).  FORMAT, the
// format table's id of the reader, is told the host as its label: how the
// rows come.  For the reading thread.
bool rows_offered();
struct row_sink {
    quv_rows_hook put = nullptr;
    void *context = nullptr;
};
row_sink forecast_rows(int w, int h, int channels, int type, int format);
// A buffer of BYTES that the read of the name itself fills whole, from the
// host of quv_read_for_host_buffers (from quv_malloc, its pages mapped), or
// null: the caller makes its own.
void *host_buffer(size_t bytes) noexcept;
} // namespace quv
// Names that read no file of their own: "zero:", "one:", "constant:"; http(s) addresses.
bool synthetic_name(const char *name);
bool web_address(const char *name);
void *rfail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Detection on a stream, then the reader of the format found.
int read_image_f(quv_image *x, FILE *f);
// The write dispatch: the format from the name, the sample type and the
// channel count; the record's samples are never changed.
void quv_write_image_default(const char *filename, quv_image *x);
bool seekable_filenameP(const char *name);

#endif // QUV_INTERNAL_H
