// At the start of every call of a front end: the pool's width from
// QUV_THREADS (host_pool.h), and the pool handed to the library as its
// executor.  Include after host_interrupt.h.
#ifndef QUV_HOST_THREADS_H
#define QUV_HOST_THREADS_H

#include "host_interrupt.h"
#include "host_pool.h"

#include <cstdio>
#include <cstdlib>

namespace quv_plugin {

constexpr const char *threads_id = "quv:threads";

// A QUV_THREADS that is not a positive whole number is named in a warning
// at every call (which the user may have made an error: nothing is owned
// yet), and the default is used; an empty one is no setting.  The setting is read at every call, so
// that setenv in the session takes effect at the next one.
inline void set_up_threads(const char *who)
{
    int width = pool_default_width();
    const char *text = getenv("QUV_THREADS");
    if (text && *text) { // set empty, as `QUV_THREADS= octave` sets it: not set
        if (const int n = pool_parse_width(text)) {
            width = n;
        } else {
            char message[256];
            snprintf(message, sizeof message,
                     "QUV_THREADS is \"%.80s\", not a positive whole number; using %d threads", text, width);
            warn_host(who, threads_id, message);
        }
    }
    pool_set_width(width);
    // the library's executor is this plug-in copy's own (each links its
    // library privately); width 1 hands none: everything in turn
    if (width > 1)
        quv_set_executor(pool_executor, nullptr, width);
    else
        quv_set_executor(nullptr, nullptr, 1);
}

} // namespace quv_plugin

#endif
