// The failure protocol, allocation that never returns null, streams that
// understand "-" and "--", temporary files and memory streams, and the
// bounds of every copy of an input.
#include "../quv_internal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

__thread const char *global_variable_containing_the_name_of_the_last_opened_file = nullptr;

namespace {
thread_local char command_line_buffer[666];
thread_local char temporary_name_buffer[4096];
thread_local quv::message_hold *innermost_hold = nullptr;
thread_local char failure_text[4096];
thread_local char failure_cause[512];   // empty: the text says it
thread_local unsigned failure_count = 0; // failures reported on this thread
thread_local quv::stream_guard *open_guards = nullptr;
}

#if defined(__GLIBC__)
// the C library's own assertion report, also in builds without NDEBUG asserts
extern "C" void __assert_fail(const char *, const char *, unsigned int, const char *) noexcept
    __attribute__((noreturn));

void quv_assertion_failed(const char *cond, int line)
{
    __assert_fail(cond, "quv", line, "quv");
}
#else
void quv_assertion_failed(const char *cond, int line)
{
    fprintf(stderr, "quv:%d: quv: Assertion `%s' failed.\n", line, cond);
    abort();
}
#endif

// The command line of the process, its words joined by spaces ("" where the
// system does not tell it).
const char *myname()
{
#if defined(__linux__)
    char *buf = command_line_buffer;
    snprintf(buf, sizeof command_line_buffer, "/proc/%ld/cmdline", (long)getpid());
    FILE *f = fopen(buf, "r");
    if (!f)
        return "";
    int n = 0, c;
    while (n < (int)sizeof command_line_buffer && (c = getc(f)) != EOF)
        buf[n++] = c ? (char)c : ' ';
    if (n > 0)
        buf[n - 1] = '\0';
    else
        buf[0] = '\0';
    fclose(f);
    return buf;
#else
    return "";
#endif
}

__attribute__((format(printf, 1, 0))) static void vreport(const char *fmt, va_list ap)
{
    const char *who = myname();
    va_list again;
    va_copy(again, ap);
    vsnprintf(failure_text, sizeof failure_text, fmt, again);
    va_end(again);
    failure_cause[0] = '\0';
    failure_count++;
    quv::message("\nQUV_ERROR(\"%s\"): ", who);
    quv::vmessage(fmt, ap);
    quv::message("\n\n");
    if (!innermost_hold)
        fflush(nullptr);
}

// ---------------------------------------------------------------------------
// messages

quv::message_hold::message_hold() : outer_(innermost_hold)
{
    innermost_hold = this;
}

quv::message_hold::~message_hold()
{
    innermost_hold = outer_;
}

quv::message_hold *quv::message_hold::current()
{
    return innermost_hold;
}

void quv::vmessage(const char *fmt, va_list ap)
{
    if (!innermost_hold) {
        vfprintf(stderr, fmt, ap);
        return;
    }
    char small[1024];
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if ((size_t)n < sizeof small) {
        innermost_hold->append(small, (size_t)n);
    } else {
        std::string big((size_t)n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, again);
        innermost_hold->append(big.data(), (size_t)n);
    }
    va_end(again);
}

void quv::message(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
}

void quv::failure_record::keep()
{
    text = failure_text;
    cause = failure_cause;
}

void quv::failure_record::restore() const
{
    snprintf(failure_text, sizeof failure_text, "%s", text.c_str());
    snprintf(failure_cause, sizeof failure_cause, "%s", cause.c_str());
    failure_count++;
}

void report_failure(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(fmt, ap);
    va_end(ap);
}

void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(fmt, ap);
    va_end(ap);
    throw quv::failure();
}

[[noreturn]] void fail_because(const char *cause, const char *fmt, ...)
{
    char kept[sizeof failure_cause];
    snprintf(kept, sizeof kept, "%s", cause); // the cause may live where the report writes
    va_list ap;
    va_start(ap, fmt);
    vreport(fmt, ap);
    va_end(ap);
    memcpy(failure_cause, kept, sizeof kept);
    throw quv::failure();
}

void quv::note_failure(const char *cause, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(failure_text, sizeof failure_text, fmt, ap);
    va_end(ap);
    snprintf(failure_cause, sizeof failure_cause, "%s", cause ? cause : "");
    failure_count++;
}

void quv::clear_last_failure()
{
    failure_text[0] = '\0';
    failure_cause[0] = '\0';
}

unsigned quv::failures_so_far()
{
    return failure_count;
}

const char *quv::last_failure_message()
{
    return failure_text;
}

extern "C" const char *quv_last_error_cause(void)
{
    return failure_cause[0] ? failure_cause : failure_text;
}

extern "C" const char *quv_last_error(void)
{
    return failure_text;
}

void do_nop(const char *, ...)
{
}

void quv::refuse_allocation(size_t n)
{
    if (n == 0)
        fail("xmalloc: zero size");
    fail("xmalloc: out of memory when requesting %zu bytes (%gMB)", n, n / 1048576.0);
}

void *xmalloc(size_t n)
{
    if (n == 0)
        quv::refuse_allocation(0);
#ifdef QUV_FUZZ_ALLOC_CAP
    // fuzzing: a header that claims gigabytes ends as an ordinary refusal
    void *p = n > (size_t)QUV_FUZZ_ALLOC_CAP ? nullptr : malloc(n);
#else
    void *p = malloc(n);
#endif
    if (!p)
        quv::refuse_allocation(n);
    return p;
}

void *xrealloc(void *p, size_t n)
{
#ifdef QUV_FUZZ_ALLOC_CAP
    void *r = n > (size_t)QUV_FUZZ_ALLOC_CAP ? nullptr : realloc(p, n);
#else
    void *r = realloc(p, n);
#endif
    if (!r)
        fail("realloc failed");
    return r;
}

void xfree(void *p)
{
    if (!p)
        fail("thou shalt not free a null pointer!");
    free(p);
}

namespace {

// A named input that may never end is refused before anything is read from
// it: character devices (/dev/zero, /dev/urandom, a terminal) and sockets.
// FIFOs are read, as the pipes of a shell are (`<(cat f.png)`), and so are
// block devices, which end where the device does; every copy of either is
// bounded by the input limit.
bool endless(const struct stat &st)
{
    return S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

[[noreturn]] void refuse_endless_input(const char *name, const struct stat &st)
{
    if (S_ISSOCK(st.st_mode))
        fail_because("a socket, whose input may never end",
                     "\"%s\" is a socket, not an image file (a socket may never end)", name);
    fail_because("a character device, whose input may never end",
                 "\"%s\" is a character device, not an image file (a device may never end)", name);
}

} // namespace

FILE *xfopen(const char *name, const char *mode)
{
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    if (!name)
        fail("trying to open a file with NULL name");
    if (0 == strcmp(name, "-")) {
        if (mode[0] == 'w')
            return stdout;
        if (mode[0] == 'r')
            return stdin;
        fail("unknown fopen mode \"%s\"", mode);
    }
    if (0 == strcmp(name, "--") && mode[0] == 'w')
        return stderr;
    char m[3] = {mode[0], 'b', '\0'};
    struct stat st;
    // before the open too: opening some devices is already an act (a
    // watchdog starts counting, a serial line may wait for its carrier)
    if (mode[0] == 'r' && stat(name, &st) == 0 && endless(st))
        refuse_endless_input(name, st);
    FILE *f = fopen(name, m);
    if (!f)
        fail_because(strerror(errno), "can not open file \"%s\" in mode \"%s\"", name, m);
    // and after it, on what was opened, whatever the name led to meanwhile
    if (mode[0] == 'r' && fstat(fileno(f), &st) == 0 && endless(st)) {
        fclose(f);
        refuse_endless_input(name, st);
    }
    global_variable_containing_the_name_of_the_last_opened_file = name;
    return f;
}

void xfclose(FILE *f)
{
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    if (f == stdout || f == stdin || f == stderr)
        return;
    quv::stream_guard::forget(f);
    if (fclose(f))
        fail("fclose error");
}

void fail_at_end(FILE *f, const char *cause)
{
    // a read error (a folder opened as a file, a device) is not an end
    const int error = ferror(f) ? errno : 0;
    xfclose(f);
    if (error)
        fail_because(strerror(error), "input file ended before expected");
    if (cause)
        fail_because(cause, "input file ended before expected");
    fail("input file ended before expected");
}

int pick_char_for_sure(FILE *f)
{
    int c = getc(f);
    if (c == EOF)
        fail_at_end(f, nullptr);
    return c;
}

void read_bytes_for_sure(FILE *f, void *buf, size_t n)
{
    unsigned char chunk[4096];
    unsigned char *to = static_cast<unsigned char *>(buf);
    while (n > 0) {
        unsigned char *dst = to ? to : chunk;
        size_t want = to || n < sizeof chunk ? n : sizeof chunk;
        size_t got = fread(dst, 1, want, f);
        if (got == 0) {
            dst[0] = (unsigned char)pick_char_for_sure(f);
            got = 1;
        }
        n -= got;
        if (to)
            to += got;
    }
}

void eat_spaces(FILE *f)
{
    int c;
    do
        c = pick_char_for_sure(f);
    while (is_space(c));
    ungetc(c, f);
}

void eat_line(FILE *f)
{
    while (pick_char_for_sure(f) != '\n')
        ;
}

void eat_spaces_and_comments(FILE *f)
{
    eat_spaces(f);
    int c = pick_char_for_sure(f);
    while (c == '#') {
        eat_line(f);
        eat_spaces(f);
        c = pick_char_for_sure(f);
    }
    ungetc(c, f);
}

void fill_temporary_filename(char *out)
{
    char name[] = "/tmp/quv_tmp_file_XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) {
        perror("hola");
        fail("could not create tmp filename");
    }
    close(fd);
    snprintf(out, 4096, "%s", name);
}

// ---------------------------------------------------------------------------
// the bounds of every copy of an input

void quv::fail_input_limit(unsigned long long limit, const char *what)
{
    fail("%s larger than the limit of %llu bytes (set QUV_INPUT_LIMIT to allow more)", what, limit);
}

unsigned long long quv::refuse_oversized_rest(FILE *f, unsigned long long already, unsigned long long limit)
{
    struct stat st;
    const int fd = fileno(f); // -1 for a memory stream, which has no such size
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const off_t at = ftello(f);
    if (at < 0 || st.st_size <= at)
        return 0;
    const unsigned long long rest = (unsigned long long)(st.st_size - at);
    if (rest > limit || already > limit - rest)
        fail("input of %llu bytes larger than the limit of %llu bytes (set QUV_INPUT_LIMIT to allow more)",
             already + rest, limit);
    return rest;
}

// What a temporary copy or a download leaves free on its file system: 64
// MiB, or 5% of a file system too small for that to be modest, so that a
// copy never fills the disk that the system and other programs write to,
// and a small /tmp still takes small copies.
void quv::check_temporary_room(const char *name, unsigned long long more, const char *what)
{
    struct statvfs v;
    if (statvfs(name, &v) != 0 || v.f_blocks == 0)
        return;
    const unsigned long long unit = v.f_frsize ? v.f_frsize : v.f_bsize;
    const unsigned long long free_bytes = (unsigned long long)v.f_bavail * unit;
    const unsigned long long total = (unsigned long long)v.f_blocks * unit;
    const unsigned long long reserve = total / 20 < (64ULL << 20) ? total / 20 : 64ULL << 20;
    if (free_bytes >= reserve && free_bytes - reserve >= more)
        return;
    fail_because("the temporary folder's file system is nearly full",
                 "no room for a temporary copy of %s: the file system of \"%s\" has %llu bytes free, and "
                 "copies keep %llu of them free (64 MiB, or 5%% of a file system smaller than 1.25 GiB)",
                 what, name, free_bytes, reserve);
}

namespace {

// How often a copy into a temporary file asks again for room: the reserve
// is far larger, so a copy that others' writes overtake meanwhile still
// stops well before the disk is full.
constexpr unsigned long long room_check_bytes = 1 << 20;

} // namespace

const char *put_data_into_temporary_file(const char *data, size_t n)
{
    const unsigned long long limit = quv::input_limit();
    if (n > limit)
        quv::fail_input_limit(limit);
    fill_temporary_filename(temporary_name_buffer);
    quv::temp_file until_written(temporary_name_buffer);
    quv::check_temporary_room(temporary_name_buffer, n, "the input");
    {
        quv::stream_guard g(xfopen(temporary_name_buffer, "w"));
        if (fwrite(data, n, 1, g.get()) != 1) {
            if (n && ferror(g.get()))
                fail_because(strerror(errno), "fwrite to temporary file failed");
            fail("fwrite to temporary file failed");
        }
        if (fflush(g.get()) != 0) // the last bytes reach the file only here
            fail_because(strerror(errno), "fwrite to temporary file failed");
        g.close();
    }
    until_written.keep();
    return temporary_name_buffer;
}

void copy_to_temporary_file(FILE *in, const char *header, size_t nheader, const char *what, const char *to)
{
    const unsigned long long limit = quv::input_limit();
    if (nheader > limit)
        quv::fail_input_limit(limit);
    const unsigned long long known = quv::refuse_oversized_rest(in, nheader, limit);
    FILE *out = fopen(to, "wb");
    if (!out)
        fail_because(strerror(errno), "can not open file \"%s\" in mode \"wb\"", to);
    std::unique_ptr<FILE, int (*)(FILE *)> closer(out, fclose);
    auto failed = [&](int error) {
        fail_because(strerror(error), "could not copy %s into \"%s\"", what, to);
    };
    // a file of known size is refused at once when it cannot fit
    quv::check_temporary_room(to, known ? nheader + known : room_check_bytes, what);
    if (nheader && fwrite(header, 1, nheader, out) != nheader)
        failed(errno);
    unsigned long long copied = nheader, checked = nheader;
    char buf[65536];
    for (;;) {
        quv::check_interrupt();
        const size_t n = fread(buf, 1, sizeof buf, in);
        if (n == 0)
            break;
        if (n > limit - copied)
            quv::fail_input_limit(limit);
        if (copied + n - checked >= room_check_bytes) {
            quv::check_temporary_room(to, room_check_bytes, what);
            checked = copied;
        }
        if (fwrite(buf, 1, n, out) != n)
            failed(errno);
        copied += n;
    }
    if (ferror(in))
        failed(errno);
    if (fclose(closer.release()) != 0)
        failed(errno);
}

void delete_temporary_file(const char *name)
{
    (void)remove(name);
}

char *load_rest_of_file(size_t *n, FILE *f, const char *header, size_t nheader)
{
    const unsigned long long limit = quv::input_limit();
    if (nheader > limit)
        quv::fail_input_limit(limit);
    quv::refuse_oversized_rest(f, nheader, limit);
    // room for one byte past the limit: a stream that fills it has more
    const size_t most = limit < (unsigned long long)SIZE_MAX ? (size_t)limit + 1 : SIZE_MAX;
    size_t capacity = nheader + 12288 < most ? nheader + 12288 : most, count = nheader;
    quv::owned<char> buf(capacity);
    if (nheader)
        memcpy(buf.get(), header, nheader);
    for (;;) {
        quv::check_interrupt();
        if (count == capacity) {
            if (capacity == most)
                quv::fail_input_limit(limit);
            capacity = 2 * (capacity + 501) < most ? 2 * (capacity + 501) : most;
            char *grown = (char *)xrealloc(buf.get(), capacity);
            buf.release();
            buf.reset(grown);
        }
        size_t got = fread(buf.get() + count, 1, capacity - count, f);
        count += got;
        if (got == 0)
            break;
    }
    *n = count;
    return buf.release();
}

FILE *quv_fmemopen(char *buf, size_t n)
{
    FILE *f = fmemopen(buf, n, "r");
    if (!f)
        fail("fmemopen failed");
    return f;
}

// ---------------------------------------------------------------------------

int quv::checked_count(const char *what, std::initializer_list<long long> factors,
                       size_t sample_bytes)
{
    // 128 bits: a few 32-bit factors cannot overflow it, so the product
    // reported is the true one
    unsigned __int128 product = 1;
    int negatives = 0;
    for (long long v : factors) {
        if (v == 0)
            return 0;
        if (v < 0)
            negatives++;
        unsigned long long a = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
        if (product > ((unsigned __int128)1 << 64))
            continue; // already far out of range; the first factors decide
        product *= a;
    }
    const unsigned __int128 limit = INT_MAX;
    if (negatives % 2) // the allocator's own refusal of a negative count
        return product > limit ? INT_MIN : -(int)product;
    if (negatives)
        fail("%s: negative size (the product of the sizes is positive only by sign)", what);
    if (product > limit) {
        if (product >> 64)
            fail("%s: more than 2^64 samples, more than the limit of %d", what, INT_MAX);
        fail("%s: %llu samples, more than the limit of %d", what, (unsigned long long)product, INT_MAX);
    }
    if (sample_bytes > 1 && product * sample_bytes > limit)
        fail("%s: %llu bytes, more than the limit of %d", what,
             (unsigned long long)(product * sample_bytes), INT_MAX);
    return (int)product;
}

// ---------------------------------------------------------------------------
// the input limit and the host's interrupt

unsigned long long quv::input_limit()
{
    constexpr unsigned long long fallback = 4ULL << 30;
    const char *text = getenv("QUV_INPUT_LIMIT");
    if (!text || !*text)
        return fallback;
    errno = 0;
    char *end;
    const unsigned long long v = strtoull(text, &end, 10);
    int shift = 0;
    switch (*end) {
    case 'K': case 'k': shift = 10; end++; break;
    case 'M': case 'm': shift = 20; end++; break;
    case 'G': case 'g': shift = 30; end++; break;
    case 'T': case 't': shift = 40; end++; break;
    default: break;
    }
    if (errno || end == text || *end || text[0] == '-' || v == 0 || v > (~0ULL >> shift))
        fail("QUV_INPUT_LIMIT=\"%s\" is not a size in bytes (such as 8G)", text);
    return v << shift;
}

namespace {
std::atomic<int (*)(void *)> interrupt_check{nullptr};
std::atomic<void *> interrupt_context{nullptr};
}

bool quv::interrupt_pending()
{
    int (*pending)(void *) = interrupt_check.load(std::memory_order_acquire);
    return pending && pending(interrupt_context.load(std::memory_order_acquire));
}

void quv::check_interrupt()
{
    if (interrupt_pending())
        fail_because("the user interrupted it", "interrupted by the user");
}

extern "C" void quv_set_interrupt_check(int (*pending)(void *), void *context)
{
    interrupt_context.store(context, std::memory_order_release);
    interrupt_check.store(pending, std::memory_order_release);
}

// ---------------------------------------------------------------------------

quv::stream_guard::stream_guard(FILE *f) : f_(f), next_(open_guards)
{
    open_guards = this;
}

quv::stream_guard::~stream_guard()
{
    stream_guard **p = &open_guards;
    while (*p && *p != this)
        p = &(*p)->next_;
    if (*p)
        *p = next_;
    if (f_ && f_ != stdin && f_ != stdout && f_ != stderr)
        fclose(f_); // unwinding from a failure: the failure is already reported
}

extern "C" {

void quv_prefault(void *p, size_t bytes)
{
    try {
        quv::prefault(p, bytes);
    } catch (...) { // no memory to read the system's settings: a hint not taken
    }
}

void quv_prefault_beside(void *p, size_t bytes)
{
    try {
        quv::prefault(p, bytes, true);
    } catch (...) {
    }
}

void quv_prefault_plan(void *p, size_t bytes, quv_pages_plan *plan)
{
    if (!plan)
        return;
    try {
        quv::plan_pages(plan, p, bytes, true);
    } catch (...) { // as quv_prefault: what was asked is in the plan
    }
}

void quv_prefault_part(void *p, size_t bytes, int beside, quv_pages_plan *plan)
{
    try {
        quv::prefault_part(p, bytes, beside != 0, plan);
    } catch (...) {
    }
}

void *quv_malloc(size_t bytes)
{
    return quv::guarded("while allocating", (void *)nullptr, [&] { return xmalloc(bytes); });
}

int quv_sample_count(const char *what, const long long *sizes, int count, size_t sample_bytes,
                     int *product)
{
    return quv::guarded("while counting samples", 1, [&] {
        if (count < 0 || count > 8)
            fail("%s: %d sizes (0 to 8 allowed)", what, count);
        long long f[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        for (int i = 0; i < count; i++)
            f[i] = sizes[i];
        // unused places are factors of 1, which change no product
        *product = quv::checked_count(what, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]},
                                      sample_bytes);
        return 0;
    });
}

} // extern "C"

void quv::stream_guard::close()
{
    if (f_) {
        FILE *f = f_;
        f_ = nullptr;
        xfclose(f);
    }
}

void quv::stream_guard::forget(FILE *f)
{
    for (stream_guard *g = open_guards; g; g = g->next_)
        if (g->f_ == f)
            g->f_ = nullptr;
}

quv::temp_file::temp_file() : active_(true)
{
    fill_temporary_filename(name_);
}

quv::temp_file::temp_file(const char *existing) : active_(true)
{
    snprintf(name_, sizeof name_, "%s", existing);
}

quv::temp_file::~temp_file()
{
    if (active_)
        delete_temporary_file(name_);
}
