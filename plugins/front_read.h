// The reader command, once for every host interface: argument checks, one
// read per name, output k from name k, and the copy into the host's array.
// A Host supplies inputs(), outputs(), is_text(k), text(k), raise() and
// raise_id(id) (called last, with nothing owned), warn(id, text) (which
// may not return: a warning the user made an error), and output(k, h, w, d)
// -> double * followed by done(k) once the array is filled.  A Host that
// also has static buffer(n) -> double * and free_buffer(p, n), callable on
// any thread, and adopt(k, h, w, d, p) -> double * (p taken as the array
// output would make; freed if that fails) gets the arrays of names read on
// the pool's workers made there, while they are read.
//
// The stack command, run_read_stack, takes the same Host with more:
// is_page_list(k) (a real numeric vector, or empty), pages(k) (its elements
// as doubles), and stack_output(type, h, w, d, n) -> void * (an
// h x w x d x n array of the class of that sample type, see host_type)
// followed by done(0).
#ifndef QUV_FRONT_READ_H
#define QUV_FRONT_READ_H

#include "host_pool.h"
#include "plugin_common.h"
#include "quv_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quv_plugin {

// Made ready while the library reads: told the image's shape before the
// samples are decoded (quv_read_for_host_rows), a read asks for the host's
// array at once, and the pool's workers map its pages meanwhile instead of
// the reorder mapping them after the read; a reader that hands its rows as
// it reads them (TIFF strips) puts them straight into it.  With one thread,
// or for a small array, nothing is done early.
constexpr size_t early_least_bytes = (size_t)16 << 20;

// the elements of the array for SHAPE, or 0 when it is not worth making early
inline size_t early_elements(const quv_stored_image &shape)
{
    const size_t n = (size_t)shape.sizes[0] * (size_t)shape.sizes[1] * (size_t)shape.channels;
    if (pool_width() < 2 || n > ((size_t)-1 >> 4) || n * sizeof(double) < early_least_bytes)
        return 0;
    return n;
}

// The pages of N doubles at X mapped by the pool's workers, in pieces, while
// the caller goes on; finish () (or the destructor) waits for them.  Beside
// other reads (names read side by side), by faults (quv_prefault_beside):
// four 4000 x 3000 RGB PNGs then took 0.114-0.117 s against 0.120-0.127 on
// 15 threads, 0.120 against 0.140 with the memory handed back to the
// system's host between calls; a read alone stays faster with one request.
// On huge pages where the library finds them in time (quv_prefault_plan):
// each of those is one fault either way.
class mapping_ahead {
    static constexpr size_t piece_bytes = QUV_PREFAULT_PART_BYTES; // at its multiples: each huge page in one
    char *p_ = nullptr;
    size_t bytes_ = 0;
    bool beside_ = false;
    quv_pages_plan plan_{};
    std::unique_ptr<pool_loop> loop_;
    static void piece(void *c, int i)
    {
        mapping_ahead &m = *static_cast<mapping_ahead *>(c);
        const uintptr_t start = (uintptr_t)m.p_, end = start + m.bytes_, base = start & ~(uintptr_t)(piece_bytes - 1);
        const uintptr_t from = std::max(start, base + (uintptr_t)i * piece_bytes);
        const uintptr_t to = std::min(end, base + (uintptr_t)(i + 1) * piece_bytes);
        quv_prefault_part((void *)from, to - from, m.beside_, &m.plan_);
    }
public:
    mapping_ahead() = default;
    ~mapping_ahead() { loop_.reset(); } // no worker touches the array after this
    mapping_ahead(const mapping_ahead &) = delete;
    mapping_ahead &operator=(const mapping_ahead &) = delete;
    void start(double *X, size_t n, bool beside = false) { start_bytes(X, n * sizeof(double), beside); }
    void start_bytes(void *p, size_t bytes, bool beside = false)
    {
        p_ = static_cast<char *>(p);
        bytes_ = bytes;
        beside_ = beside;
        quv_prefault_plan(p, bytes, &plan_);
        const uintptr_t start = (uintptr_t)p, base = start & ~(uintptr_t)(piece_bytes - 1);
        loop_.reset(new pool_loop((int)((start + bytes - base + piece_bytes - 1) / piece_bytes), piece, this));
    }
    void finish()
    {
        if (loop_) {
            loop_->finish();
            loop_.reset();
        }
    }
    // finish () where nothing may leave: whether every page was mapped
    bool finish_now() noexcept
    {
        try {
            finish();
            return p_ != nullptr;
        } catch (...) {
            loop_.reset();
            return false;
        }
    }
};

inline bool same_shape(const quv_stored_image &s, int h, int w, int d)
{
    return s.sizes[0] == w && s.sizes[1] == h && s.channels == d;
}

// Whether the rows of an image of this shape are worth taking into the array
// made early (quv_read_for_host_rows), which must then be mapped whole
// first: the rows of threads side by side fault its pages in at the same
// places, and wait for each other (a 64 MB float TIFF took 4 times as long).
// The mapping is then no longer done while the file is read; that pays where
// the library's own buffer, which the rows save, is half the array (4-byte
// samples and wider): a 4096 x 4096 float TIFF took 0.015-0.021 s against
// 0.018-0.026, but a 4000 x 3000 16-bit one 0.013-0.015 against 0.012 and
// an 8-bit RGB one 0.030 against 0.025.
//
// PNG's rows come at the pace of one stream's inflating, a run at a time
// from one thread: converting each run then, in pieces over the pool, takes
// the conversion off the end of the read whatever the samples' type.  The
// array is mapped meanwhile, and the first run waits for the rest of that:
// a 4000 x 3000 RGB image took 0.134 s against 0.141-0.142.  Not for names
// read side by side: their arrays are then mapped together, the first run of
// each waited 40 to 100 ms for them, and four such images took 0.22-0.24 s
// against 0.21-0.23.
inline bool rows_at_decode_pace(const quv_stored_image &shape)
{
    return shape.format && strcmp(shape.format, "PNG") == 0;
}
inline bool takes_rows(const quv_stored_image &shape, bool paced_too)
{
    return rows_at_decode_pace(shape) ? paced_too : quv_type_bytes(shape.type) >= 4;
}

// A record without data: its rows went to the array made early
// (quv_read_for_host_rows), which only a host that made one takes.
[[noreturn]] inline void rows_lost()
{
    throw std::logic_error("quv: a read handed rows to no array of its shape");
}
inline void rows_were_taken(const double *X, const quv_stored_image &s, int h, int w, int d)
{
    if (!X || !same_shape(s, h, w, d))
        rows_lost();
}

// The hooks of quv_read_for_host_rows for an array made early, E (below):
// told the shape, it makes the array; rows worth taking go into it once it
// is mapped whole.  E::paced_rows: whether E takes rows at a decode's pace.
template <class E> struct rows_into {
    static int take(void *c, const quv_stored_image *s) noexcept
    {
        E::told(c, s);
        E &e = *static_cast<E *>(c);
        if (!takes_rows(*s, E::paced_rows) || !e.X)
            return 0;
        if constexpr (E::paced_rows)
            if ((e.rows_paced = rows_at_decode_pace(*s)))
                return 1; // mapped by the first run
        return e.mapping.finish_now();
    }
    static void put(void *c, int first, int count, const void *samples) noexcept
    {
        E &e = *static_cast<E *>(c);
        if constexpr (E::paced_rows)
            if (e.rows_paced) {
                // the runs of one thread: the array mapped first (by this
                // thread too, as far as the workers have not), then each run
                // in pieces
                try {
                    std::call_once(e.rows_mapped, [&] { e.mapping.finish_now(); });
                    rows_to_columns(e.X, e.w, e.h, e.d, e.type, first, count, samples, true);
                } catch (...) { // no memory for the pool's loop: on this thread
                    rows_to_columns(e.X, e.w, e.h, e.d, e.type, first, count, samples);
                }
                return;
            }
        rows_to_columns(e.X, e.w, e.h, e.d, e.type, first, count, samples);
    }
};

// One name read on the host's thread: the host's own array, asked for early,
// and given the rows of a reader that hands them as it reads.
template <class Host> struct early_output {
    Host &host;
    int k;
    double *X = nullptr;
    int h = 0, w = 0, d = 0, type = 0;
    static constexpr bool paced_rows = true;
    bool rows_paced = false; // the rows of this read are (rows_into)
    std::once_flag rows_mapped;
    mapping_ahead mapping; // declared after X: done with it before it goes

    early_output(Host &host_, int k_) : host(host_), k(k_) {}

    static void told(void *c, const quv_stored_image *s) noexcept
    {
        early_output &e = *static_cast<early_output *>(c);
        try {
            if (const size_t n = early_elements(*s)) {
                e.X = e.host.output(e.k, s->sizes[1], s->sizes[0], s->channels);
                e.h = s->sizes[1], e.w = s->sizes[0], e.d = s->channels, e.type = s->type;
                e.mapping.start(e.X, n);
            }
        } catch (...) { // no array yet: it is asked for after the read, as ever
            e.mapping.finish();
            e.X = nullptr;
        }
    }
    // after the read, the image into the array made early if it has the
    // image's shape, else into a new one
    void fill(const quv_stored_image &s)
    {
        mapping.finish();
        if (!s.data)
            rows_were_taken(X, s, h, w, d);
        else if (X && same_shape(s, h, w, d))
            samples_to_columns(X, s, true);
        else
            samples_to_columns(host.output(k, s.sizes[1], s.sizes[0], s.channels), s);
    }
};

// Hosts that can make an array's buffer on any thread and take it as the
// array later (Host::buffer (n), Host::free_buffer (p, n), host.adopt (k,
// h, w, d, p) -> p): the names read on the pool's workers get theirs early.
template <class H, class = void> struct adopts_buffers : std::false_type {};
template <class H>
struct adopts_buffers<H, std::void_t<decltype(H::buffer((size_t)1)), decltype(H::free_buffer((double *)nullptr, (size_t)1)),
                                     decltype(std::declval<H &>().adopt(0, 0, 0, 0, (double *)nullptr))>>
    : std::true_type {};

// One name read on a worker: a buffer of the host's, made there early and
// filled there once the image is read, so that the host's thread only takes
// it.
struct early_buffer {
    double *(*make)(size_t) = nullptr; // null: the host does not adopt buffers
    void (*unmake)(double *, size_t) = nullptr;
    double *X = nullptr;
    size_t n = 0;
    int h = 0, w = 0, d = 0, type = 0;
    bool filled = false;
    static constexpr bool paced_rows = false; // see rows_at_decode_pace
    mapping_ahead mapping;

    early_buffer() = default;
    ~early_buffer() { drop(); }
    early_buffer(const early_buffer &) = delete;
    early_buffer &operator=(const early_buffer &) = delete;

    static void told(void *c, const quv_stored_image *s) noexcept
    {
        early_buffer &e = *static_cast<early_buffer *>(c);
        try {
            if (const size_t n = early_elements(*s)) {
                e.X = e.make(n);
                e.n = n;
                e.h = s->sizes[1], e.w = s->sizes[0], e.d = s->channels, e.type = s->type;
                e.mapping.start(e.X, n, true);
            }
        } catch (...) {
            e.drop();
        }
    }
    // after the read: the image into the buffer, when it has its shape
    // (else the buffer goes at once)
    void fill(const quv_stored_image &s)
    {
        mapping.finish();
        if (!s.data) {
            rows_were_taken(X, s, h, w, d);
            filled = true;
        } else if (X && same_shape(s, h, w, d)) {
            samples_to_columns(X, s, true);
            filled = true;
        } else
            drop();
    }
    void drop()
    {
        mapping.finish();
        if (X)
            unmake(X, n);
        X = nullptr;
    }
    // the filled buffer, for the host to own
    double *take()
    {
        double *p = X;
        X = nullptr;
        return p;
    }
};

// The library's buffer of a record the host has copied, given back to the
// system by a worker after the call has returned: unmapping a large one
// takes milliseconds (9 ms for the 64 MB of a 4096 x 4096 float image, a
// quarter of its read).  Or, with KEEP, kept for the next read of a name
// (keep_read_buffer).  A small one goes with its owner.
constexpr size_t release_later_bytes = (size_t)4 << 20;
inline void release_later(quv_stored_owner &s, bool keep = false)
{
    if (!s->data)
        return;
    size_t bytes = quv_type_bytes(s->type) * (size_t)s->channels;
    for (int i = 0; i < s->dimension && i < 4; i++)
        bytes *= (size_t)s->sizes[i];
    if (bytes < release_later_bytes)
        return;
    if (keep)
        keep_read_buffer(s.release(), bytes);
    else
        pool_later([](void *p) { quv_free(p); }, s.release());
}

// Hosts whose reads keep the library's buffer for the next one
// (Host::keeps_read_buffers).  Not MEX: Octave copies the arrays a MEX call
// returns after it, and the kept buffer would add to that peak.
template <class H, class = void> struct keeps_read_buffers : std::false_type {};
template <class H> struct keeps_read_buffers<H, std::void_t<decltype(H::keeps_read_buffers)>>
    : std::integral_constant<bool, H::keeps_read_buffers> {};

template <class Host> void read_one(Host &host, int k)
{
    const char *failure = nullptr;
    {
        quv_stored_owner s;
        std::string name = host.text(k);
        early_output<Host> early(host, k);
        using E = early_output<Host>;
        constexpr bool keep = keeps_read_buffers<Host>::value;
        if (quv_read_for_host_buffers(name.c_str(), s.get(), E::told, rows_into<E>::take, rows_into<E>::put,
                                      keep ? kept_read_buffer : nullptr, &early)) {
            // the library has printed its message; the output stays unassigned
            failure = read_failure_text(name.c_str());
        } else {
            early.fill(*s);
            host.done(k);
            release_later(s, keep);
        }
    }
    if (failure)
        host.warn(read_failed_id, failure); // nothing owned here
}

// Number of arrays to return: one per name, and called with no output, one
// name gives `ans` as any function does.
inline bool read_outputs_fit(int names, int outputs)
{
    return names > 0 && (outputs == names || (outputs == 0 && names == 1));
}

// The calls that take names and give one output for each: false once the
// host has been handed the usage error (`set_usage` words it) or the
// refusal of a name that is not text.
template <class Host> bool names_fit(Host &host, void (*set_usage)(int, int))
{
    const int n = host.inputs();
    if (!read_outputs_fit(n, host.outputs())) {
        set_usage(n, host.outputs());
        host.raise_id(usage_id);
        return false;
    }
    for (int k = 0; k < n; k++)
        if (!host.is_text(k)) {
            set_error("argument %d is not a character string (image names are text)", k + 1);
            host.raise();
            return false;
        }
    return true;
}

struct held_text_deleter {
    void operator()(char *p) const { quv_free(p); }
};

// One name of several read on a thread of the pool: everything the host is
// later told about it is made there, the library's messages held.
struct name_read {
    std::string name;
    std::unique_ptr<quv_stored_owner> stored{new quv_stored_owner};
    std::unique_ptr<char, held_text_deleter> held; // the messages, or null
    bool failed = false;
    std::string failure;      // the warning's text
    std::exception_ptr error; // no memory left for the above
    early_buffer early;
};

inline void read_held(name_read &r) noexcept
{
    try {
        quv_hold_messages();
        using E = early_buffer;
        const int failed = r.early.make ? quv_read_for_host_rows(r.name.c_str(), r.stored->get(), E::told,
                                                                 rows_into<E>::take, rows_into<E>::put, &r.early)
                                        : quv_read_for_host(r.name.c_str(), r.stored->get());
        r.held.reset(quv_release_messages());
        r.early.mapping.finish(); // no worker maps it once the host's thread may take it
        if (failed) {
            r.early.drop();
            r.failed = true;
            r.failure = read_failure_string(r.name.c_str()); // this thread's failure
        } else if (r.early.X) {
            r.early.fill(**r.stored);
            if (r.early.filled)
                r.stored.reset();
        }
    } catch (...) {
        r.error = std::current_exception();
    }
}

// On the host's thread, what read_one does once the read is done: its
// messages, then the warning or the array.  The host's warning may not
// return; the reads' owners free what is left.
template <class Host> void hand_over(Host &host, int k, name_read &r)
{
    if (r.held) {
        fputs(r.held.get(), stderr);
        fflush(stderr);
        r.held.reset();
    }
    if (r.error)
        std::rethrow_exception(r.error);
    if (r.failed) {
        r.stored.reset();
        host.warn(read_failed_id, r.failure.c_str());
        return;
    }
    if constexpr (adopts_buffers<Host>::value)
        if (r.early.filled) {
            host.adopt(k, r.early.h, r.early.w, r.early.d, r.early.take()); // the host's now, or freed
            host.done(k);
            return;
        }
    const quv_stored_image &s = **r.stored;
    if (!s.data) // a filled early buffer is adopted above
        rows_lost();
    samples_to_columns(host.output(k, s.sizes[1], s.sizes[0], s.channels), s);
    host.done(k);
    r.stored.reset();
}

// Several names at once on the pool, a batch of as many as it runs at once
// (so that no more stored images than that are held beside the host's
// arrays).  Each name is handed over, in the order of the names, as soon as
// it is read, while the later ones are still being read; the host's thread
// reads a name itself that no worker has taken yet.  When the host's
// warning does not return, the names not yet taken are not read, and the
// reads under way end before their state goes.
struct batch_reads {
    std::vector<name_read> reads;
    std::unique_ptr<std::atomic<int>[]> taken; // 0: waiting, 1: being read, 2: read
    std::mutex lock;
    std::condition_variable read;
    std::atomic<bool> cancelled{false};
    explicit batch_reads(int m) : reads((size_t)m), taken(new std::atomic<int>[(size_t)m]) {
        for (int i = 0; i < m; i++)
            taken[i].store(0);
    }
    // the read of name i, by whichever thread takes it first
    bool take(int i)
    {
        int waiting = 0;
        if (cancelled.load() || !taken[i].compare_exchange_strong(waiting, 1))
            return false;
        read_held(reads[(size_t)i]);
        {
            std::lock_guard<std::mutex> g(lock);
            taken[i].store(2);
        }
        read.notify_all();
        return true;
    }
    void wait_for(int i)
    {
        if (take(i))
            return;
        std::unique_lock<std::mutex> g(lock);
        read.wait(g, [&] { return taken[i].load() == 2; });
    }
};

// On the way out, before the loop's end is waited for: no name not yet taken is read.
struct cancel_on_exit {
    batch_reads &b;
    ~cancel_on_exit() { b.cancelled.store(true); }
};

template <class Host> void read_at_once(Host &host, int n, int width)
{
    std::vector<std::string> names;
    for (int k = 0; k < n; k++)
        names.push_back(host.text(k)); // the host is asked on its own thread only
    for (int b = 0; b < n; b += width) {
        const int m = std::min(width, n - b);
        batch_reads batch(m);
        for (int i = 0; i < m; i++) {
            name_read &r = batch.reads[(size_t)i];
            r.name = names[(size_t)(b + i)];
            if constexpr (adopts_buffers<Host>::value) {
                r.early.make = Host::buffer;
                r.early.unmake = Host::free_buffer;
            }
        }
        pool_loop loop(m, [](void *c, int i) { static_cast<batch_reads *>(c)->take(i); }, &batch);
        cancel_on_exit cancel{batch};
        for (int i = 0; i < m; i++) {
            batch.wait_for(i);
            hand_over(host, b + i, batch.reads[(size_t)i]);
        }
    }
}

template <class Host> void run_read(Host &host)
{
    if (!names_fit(host, set_read_usage))
        return;
    const int n = host.inputs(), width = pool_width();
    if (n > 1 && width > 1) {
        read_at_once(host, n, width);
        return;
    }
    for (int k = 0; k < n; k++)
        read_one(host, k);
}

// PAGES as the host counts them (from 1) into the library's (from 0); false
// with the usage error set for anything but positive whole numbers.
inline bool library_pages(const std::vector<double> &given, std::vector<int> &pages)
{
    if (given.empty()) {
        set_error("PAGES is empty; give the page numbers to read, from 1");
        return false;
    }
    pages.resize(given.size());
    for (size_t i = 0; i < given.size(); i++) {
        const double v = given[i];
        if (!(v >= 1 && v <= 2147483647.0 && v == (double)(long long)v)) {
            set_error("PAGES(%zu) is %g; page numbers are whole numbers from 1 to 2147483647", i + 1, v);
            return false;
        }
        pages[i] = (int)(v - 1);
    }
    return true;
}

// X = quv_read_stack (NAME), (NAME, PAGES), (..., "native")
template <class Host> void run_read_stack(Host &host)
{
    const int n = host.inputs();
    if (n < 1 || n > 3 || host.outputs() > 1) {
        set_read_stack_usage(n, host.outputs());
        host.raise_id(usage_id);
        return;
    }
    if (!host.is_text(0)) {
        set_error("argument 1 is not a character string (image names are text)");
        host.raise();
        return;
    }
    bool native = false, listed = false;
    std::vector<int> pages;
    for (int k = 1; k < n; k++) {
        if (host.is_text(k)) {
            if (k != n - 1 || host.text(k) != "native") {
                set_error("argument %d is \"%s\"; the only option is \"native\", last", k + 1, host.text(k).c_str());
                host.raise_id(usage_id);
                return;
            }
            native = true;
        } else if (k == 1 && host.is_page_list(k)) {
            if (!library_pages(host.pages(k), pages)) {
                host.raise_id(usage_id);
                return;
            }
            listed = true;
        } else {
            set_error(k == 1 ? "argument 2 is not a list of page numbers (PAGES: a real numeric vector)"
                             : "argument %d is not \"native\"", k + 1);
            host.raise_id(usage_id);
            return;
        }
    }

    const char *failure = nullptr;
    {
        quv_stored_owner s;
        const std::string name = host.text(0);
        if (quv_read_stack_stored(name.c_str(), listed ? pages.data() : nullptr, (int)pages.size(), s.get())) {
            failure = read_failure_text(name.c_str()); // the library has printed its message
        } else if (!stack_handed(s->type)) {
            failure = stack_type_text(name.c_str(), s->type);
        } else {
            const int type = host_type(s->type, native);
            void *X = host.stack_output(type, s->sizes[1], s->sizes[0], s->channels, s->sizes[2]);
            stack_to_columns(X, *s, type);
            host.done(0);
            release_later(s);
        }
    }
    if (failure)
        host.warn(read_failed_id, failure); // nothing owned here
}

} // namespace quv_plugin

#endif
