// The plug-ins' threads: one small pool for each loaded plug-in, handed to
// the library as its executor (quv_set_executor) and used by the plug-ins
// themselves for the reorder of an image and for reading several names at
// once.  The library starts no thread; these are the only ones.
//
// A loop runs on the calling thread and on whichever workers are idle: the
// caller takes indices like any worker and, once none is left, waits only
// for the bodies already running.  Loops may overlap and nest; when every
// worker is busy the caller runs the whole loop itself, so no loop ever
// waits for a thread that is waiting for it.  A loop whose caller waits
// (pool_run) goes before those running ahead of need (pool_loop): a worker
// in one of these takes the waited loop's indices after the body it is in
// (in four PNG names at once, each decode's second piece had waited 20 to
// 60 ms behind the mapping of the arrays).
#ifndef QUV_HOST_POOL_H
#define QUV_HOST_POOL_H

#include <exception>
#include <utility>

namespace quv_plugin {

using pool_body = void (*)(void *context, int index);

// How many bodies a loop runs at once at most, the caller among them; 1
// (the default until set) runs every loop in turn on the calling thread and
// starts no thread.
int pool_width();

// Sets the width.  A change joins the workers (they are idle between the
// host's calls); workers start again at the next loop that needs them.
void pool_set_width(int width);

// Calls body (context, i) once for every i in 0 .. count - 1 and returns
// when every call has returned.  A body that throws does not stop the
// others; the exception of the lowest index that threw is rethrown here.
void pool_run(int count, pool_body body, void *context);

template <class F> void pool_for(int count, F &&f)
{
    pool_run(count, [](void *c, int i) { (*static_cast<F *>(c))(i); }, &f);
}

// A loop that runs on the workers while its caller goes on: finish () (or
// the destructor, which drops a failure) takes part in what is left and
// returns once every body has returned.  With no worker idle, the bodies
// wait for finish ().  The caller may run bodies' work itself meanwhile if
// the bodies let it (a body that finds its index's work done returns).
class pool_loop {
    struct parts;
    parts *s_;
public:
    pool_loop(int count, pool_body body, void *context);
    ~pool_loop();
    void finish();
    pool_loop(const pool_loop &) = delete;
    pool_loop &operator=(const pool_loop &) = delete;
};

// Calls fn (p) on a worker while the caller goes on, for work whose end
// nobody waits for: a large buffer given back to the system (unmapping 64 MB
// of pages takes 9 ms).  One call is pending at most: the next one, and
// pool_stop, first finish the one before (on the calling thread if no
// worker has taken it yet).  With a width of 1 it runs at once.  For the
// host's thread.
void pool_later(void (*fn)(void *), void *p);

// Joins every worker (idle ones at once; a loop in progress first ends),
// after the pending pool_later call.  Called when the plug-in is unloaded
// too.
void pool_stop();

// Workers running now (for the tests).
int pool_threads();

// The width when QUV_THREADS is not set: the CPUs this process may run on,
// at most pool_width_bound.  On 15 CPUs, 12 read a 64 MB float TIFF in
// 0.024-0.033 s against 0.031-0.035 on 8, an 8-bit one in 0.030-0.036
// against 0.041-0.046 and a tiled one in 0.15-0.18 against 0.20-0.25; PNG
// and JPEG reads (one stream each) and four names at once took the same
// time on 12 as on 8; on all 15 the times spread more.  Since then, all 15
// read the tiled TIFF in 0.085 s against 0.095 on 12, and four PNG names in
// 0.176-0.180 s against 0.186-0.190, alternating; but in a whole benchmark
// run four names took the same, and three reads had a worst round 1.6 to
// 1.8 times their median (the float TIFF's peak memory 18.5 MB against
// 14.9).  With the arrays of names mapped by faults (mapping_ahead), all 15
// read four PNG names in 0.114-0.117 s against 0.132-0.133 on 12 and the
// tiled TIFF in 0.079-0.080 against 0.088-0.090, the rest as fast.
constexpr int pool_width_bound = 16;
int pool_default_width();

// QUV_THREADS's text as a width: a positive whole number (decimal, at most
// pool_width_limit: larger ones are taken as that), or 0 for anything else.
constexpr int pool_width_limit = 64;
int pool_parse_width(const char *text);

// The executor handed to the library (quv_parallel_run's signature).
void pool_executor(void *self, int count, void (*body)(void *, int), void *context);

} // namespace quv_plugin

#endif
