// Octave's Ctrl-C, asked by the library between rows, strips and polls of
// a download (quv_set_interrupt_check).  Octave's handler only notes the
// signal (octave_interrupt_state counts the presses); the library reads that
// without clearing it, so once the call has released everything it owns,
// Octave raises its own interrupt as after any other long function.
//
// The .oct functions see Octave's variables directly.  A MEX file is linked
// without Octave's libraries (mkoctfile --mex links none), so it looks them
// up in the process it was loaded into; in a host other than Octave they are
// not there and reads and writes there cannot be interrupted.
//
// The front ends hand their failures and warnings to Octave through the
// same header, so that an interrupt always wins over a quv message.
#ifndef QUV_HOST_INTERRUPT_H
#define QUV_HOST_INTERRUPT_H

#include "plugin_common.h"
#include "quv_host.h"

#include <csignal>

#ifdef octave_quit_h

namespace quv_plugin {

inline int octave_interrupt_pending(void *)
{
    return octave_interrupt_state > 0;
}

// At the start of every call: the setting is the process's, and another
// plug-in of another build may have set its own.
inline void watch_host_interrupt()
{
    quv_set_interrupt_check(octave_interrupt_pending, nullptr);
}

inline bool host_interrupt_pending()
{
    return octave_interrupt_state > 0;
}

// Octave's interrupt, if the user asked for one (does not return then).
inline void raise_host_interrupt()
{
    octave_quit();
}

// The front ends' failures and warnings, `who` (the function's name) first,
// as the MEX interface puts it; a failure that an interrupt caused gives
// Octave's interrupt instead.
inline void raise_failure(const char *who)
{
    raise_host_interrupt();
    error("%s: %s", who, error_text());
}

inline void raise_failure_id(const char *who, const char *id)
{
    raise_host_interrupt();
    error_with_id(id, "%s: %s", who, error_text());
}

inline void warn_host(const char *who, const char *id, const char *text)
{
    if (host_interrupt_pending())
        raise_host_interrupt();
    warning_with_id(id, "%s: %s", who, text);
}

} // namespace quv_plugin

#else // a MEX file

#include <dlfcn.h>

namespace quv_plugin {

struct octave_signal_state {
    volatile sig_atomic_t *caught = nullptr;
    sig_atomic_t *interrupts = nullptr;
    void (*handle)() = nullptr;
    octave_signal_state()
    {
        caught = static_cast<volatile sig_atomic_t *>(dlsym(RTLD_DEFAULT, "octave_signal_caught"));
        interrupts = static_cast<sig_atomic_t *>(dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
        handle = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "octave_handle_signal"));
        if (!caught || !interrupts || !handle)
            caught = nullptr, interrupts = nullptr, handle = nullptr;
    }
};

inline const octave_signal_state &octave_signals()
{
    static const octave_signal_state s;
    return s;
}

inline int octave_interrupt_pending(void *)
{
    return *octave_signals().interrupts > 0;
}

inline void watch_host_interrupt()
{
    if (octave_signals().interrupts)
        quv_set_interrupt_check(octave_interrupt_pending, nullptr);
}

inline bool host_interrupt_pending()
{
    return octave_signals().interrupts && *octave_signals().interrupts > 0;
}

// What octave_quit () does
inline void raise_host_interrupt()
{
    const octave_signal_state &s = octave_signals();
    if (s.caught && *s.caught) {
        *s.caught = 0;
        s.handle();
    }
}

// The front ends' failures and warnings (the MEX interface puts the
// function's name first); a failure that an interrupt caused gives
// Octave's interrupt instead.
inline void raise_failure(const char *)
{
    raise_host_interrupt();
    mexErrMsgTxt(error_text());
}

inline void raise_failure_id(const char *, const char *id)
{
    raise_host_interrupt();
    mexErrMsgIdAndTxt(id, "%s", error_text());
}

inline void warn_host(const char *, const char *id, const char *text)
{
    if (host_interrupt_pending())
        raise_host_interrupt();
    mexWarnMsgIdAndTxt(id, "%s", text);
}

} // namespace quv_plugin

#endif

#endif
