// The plug-ins' pool (host_pool.h).  Loops are jobs on a list, those whose
// caller waits at its head (the newest first), those running ahead at its
// tail; a worker takes the first one with indices left, counts itself among
// its helpers while it runs them (one at a time for a job running ahead, then
// it looks again), and the caller, having taken indices until none was
// left, takes its job off the list and waits until no helper is left.  The
// job lives on the caller's stack, and no worker touches it after that.
#include "host_pool.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace quv_plugin {

namespace {

struct job {
    int count;
    pool_body body;
    void *context;
    std::atomic<int> next{0};
    bool ahead = false; // a pool_loop's: its caller goes on meanwhile
    int helpers = 0; // under the pool's lock, as the failure below
    int failed_index = INT_MAX;
    std::exception_ptr failure;
};

struct pool_state {
    std::mutex lock;
    std::condition_variable work; // workers wait here for a job
    std::condition_variable done; // callers wait here for their helpers
    std::vector<job *> jobs;
    std::vector<pthread_t> threads;
    bool stopping = false;
    std::atomic<int> width{1};
    // pool_later's one pending call, on the host's thread only
    pool_loop *later = nullptr;
    void (*later_fn)(void *) = nullptr;
    void *later_arg = nullptr;
    // the plug-in's code is unloaded (or the process ends) only after this
    ~pool_state() { pool_stop(); }
};

pool_state state;

// Up to MOST of the job's indices, or all that are left.
void run_indices(job &j, int most = INT_MAX)
{
    for (int i; most-- > 0 && (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.count;) {
        try {
            j.body(j.context, i);
        } catch (...) {
            std::lock_guard<std::mutex> g(state.lock);
            if (i < j.failed_index) {
                j.failed_index = i;
                j.failure = std::current_exception();
            }
        }
    }
}

job *open_job()
{
    for (job *j : state.jobs)
        if (j->next.load(std::memory_order_relaxed) < j->count)
            return j;
    return nullptr;
}

void *worker(void *)
{
    std::unique_lock<std::mutex> g(state.lock);
    for (;;) {
        job *j = nullptr;
        state.work.wait(g, [&] { return state.stopping || (j = open_job()) != nullptr; });
        if (state.stopping)
            return nullptr; // a caller finishes what is left of its loop itself
        j->helpers++;
        g.unlock();
        run_indices(*j, j->ahead ? 1 : INT_MAX); // then a loop whose caller waits comes first
        g.lock();
        if (--j->helpers == 0)
            state.done.notify_all();
    }
}

// Octave's system () forks.  The lock is held across the fork, so the child
// gets it in a known state; it has none of the workers, and forgets them.
void before_fork() { state.lock.lock(); }
void after_fork_parent() { state.lock.unlock(); }
void after_fork_child()
{
    state.lock.unlock();
    state.threads.clear();
    state.jobs.clear();
    state.later = nullptr; // a worker of the parent's may have had it: the child forgets it
    // waiters that are not in the child would confuse the next notify
    new (&state.work) std::condition_variable;
    new (&state.done) std::condition_variable;
}

// Under the lock: the workers the width asks for, with every signal that can
// be blocked blocked, so that Ctrl-C and the rest reach the host's own
// threads.  A thread that cannot be started is one helper fewer.
void start_workers()
{
    static std::once_flag fork_handlers;
    std::call_once(fork_handlers, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
    const size_t wanted = (size_t)state.width.load() - 1;
    if (state.threads.size() >= wanted || state.stopping)
        return;
    sigset_t all, old;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&all, s);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (state.threads.size() < wanted) {
        pthread_t t;
        if (pthread_create(&t, nullptr, worker, nullptr) != 0)
            break;
        state.threads.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

int pool_width()
{
    return state.width.load();
}

void pool_set_width(int width)
{
    if (width < 1)
        width = 1;
    if (width == state.width.load())
        return;
    pool_stop();
    state.width.store(width);
}

namespace {

void finish_later()
{
    if (pool_loop *l = state.later) {
        state.later = nullptr;
        delete l; // finishes it
    }
}

} // namespace

void pool_later(void (*fn)(void *), void *p)
{
    finish_later();
    if (state.width.load() < 2) {
        fn(p);
        return;
    }
    state.later_fn = fn;
    state.later_arg = p;
    try {
        state.later = new pool_loop(1, [](void *, int) { state.later_fn(state.later_arg); }, nullptr);
    } catch (...) { // no memory for the loop: at once, then
        fn(p);
    }
}

void pool_stop()
{
    finish_later();
    std::vector<pthread_t> threads;
    {
        std::lock_guard<std::mutex> g(state.lock);
        if (state.threads.empty())
            return;
        state.stopping = true;
        threads.swap(state.threads);
    }
    state.work.notify_all();
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
    std::lock_guard<std::mutex> g(state.lock);
    state.stopping = false;
}

int pool_threads()
{
    std::lock_guard<std::mutex> g(state.lock);
    return (int)state.threads.size();
}

struct pool_loop::parts {
    job j;
    bool listed = false;
};

pool_loop::pool_loop(int count, pool_body body, void *context) : s_(new parts)
{
    s_->j.count = count;
    s_->j.body = body;
    s_->j.context = context;
    s_->j.ahead = true;
    if (count < 1 || state.width.load() < 2)
        return; // finish () runs them
    {
        std::lock_guard<std::mutex> g(state.lock);
        start_workers();
        state.jobs.push_back(&s_->j);
        s_->listed = true;
    }
    state.work.notify_all();
}

void pool_loop::finish()
{
    if (!s_)
        return;
    std::unique_ptr<parts> s(s_);
    s_ = nullptr;
    run_indices(s->j);
    if (s->listed) {
        std::unique_lock<std::mutex> g(state.lock);
        for (size_t k = 0; k < state.jobs.size(); k++)
            if (state.jobs[k] == &s->j) {
                state.jobs.erase(state.jobs.begin() + (long)k);
                break;
            }
        state.done.wait(g, [&] { return s->j.helpers == 0; });
    }
    if (s->j.failure)
        std::rethrow_exception(s->j.failure);
}

pool_loop::~pool_loop()
{
    try {
        finish();
    } catch (...) { // unwinding already, or its caller did not ask
    }
}

void pool_run(int count, pool_body body, void *context)
{
    if (count < 2 || state.width.load() < 2) {
        for (int i = 0; i < count; i++)
            body(context, i);
        return;
    }
    job j;
    j.count = count;
    j.body = body;
    j.context = context;
    {
        std::lock_guard<std::mutex> g(state.lock);
        start_workers();
        state.jobs.insert(state.jobs.begin(), &j);
    }
    if (count - 1 >= (int)state.width.load() - 1)
        state.work.notify_all();
    else
        for (int i = 1; i < count; i++)
            state.work.notify_one();
    run_indices(j);
    {
        std::unique_lock<std::mutex> g(state.lock);
        for (size_t k = 0; k < state.jobs.size(); k++)
            if (state.jobs[k] == &j) {
                state.jobs.erase(state.jobs.begin() + (long)k);
                break;
            }
        state.done.wait(g, [&] { return j.helpers == 0; });
    }
    if (j.failure)
        std::rethrow_exception(j.failure);
}

int pool_default_width()
{
    int n = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n < 1)
        n = 1;
    return n < pool_width_bound ? n : pool_width_bound;
}

int pool_parse_width(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return 0; // no sign, no empty text
    errno = 0;
    char *end;
    const unsigned long long v = strtoull(p, &end, 10);
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end || v == 0)
        return 0;
    if (errno == ERANGE || v > (unsigned long long)pool_width_limit)
        return pool_width_limit;
    return (int)v;
}

void pool_executor(void *, int count, void (*body)(void *, int), void *context)
{
    pool_run(count, body, context);
}

} // namespace quv_plugin
