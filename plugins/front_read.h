// The reader command, once for every host interface: argument checks, one
// read per name, output k from name k, and the copy into the host's array.
// A Host supplies inputs(), outputs(), is_text(k), text(k), raise() and
// raise_id(id) (called last, with nothing owned), warn(id, text) (which
// may not return: a warning the user made an error), and output(k, h, w, d)
// -> double * followed by done(k) once the array is filled.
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
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quv_plugin {

template <class Host> void read_one(Host &host, int k)
{
    const char *failure = nullptr;
    {
        quv_stored_owner s;
        std::string name = host.text(k);
        if (quv_read_for_host(name.c_str(), s.get())) {
            // the library has printed its message; the output stays unassigned
            failure = read_failure_text(name.c_str());
        } else {
            const int w = s->sizes[0], h = s->sizes[1], d = s->channels;
            double *X = host.output(k, h, w, d);
            samples_to_columns(X, *s);
            host.done(k);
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
};

inline void read_held(name_read &r) noexcept
{
    try {
        quv_hold_messages();
        const int failed = quv_read_for_host(r.name.c_str(), r.stored->get());
        r.held.reset(quv_release_messages());
        if (failed) {
            r.failed = true;
            r.failure = read_failure_string(r.name.c_str()); // this thread's failure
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
    const quv_stored_image &s = **r.stored;
    double *X = host.output(k, s.sizes[1], s.sizes[0], s.channels);
    samples_to_columns(X, s);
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
        for (int i = 0; i < m; i++)
            batch.reads[(size_t)i].name = names[(size_t)(b + i)];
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
        }
    }
    if (failure)
        host.warn(read_failed_id, failure); // nothing owned here
}

} // namespace quv_plugin

#endif
