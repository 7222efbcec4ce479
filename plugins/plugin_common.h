// What the Octave entries share besides the host layout: the message buffers
// for errors and warnings handed to the host once everything owned is
// released, and the texts of the misuse errors and of a failed read.
#ifndef QUV_PLUGIN_COMMON_H
#define QUV_PLUGIN_COMMON_H

#include "host_layout.h"

#include <cstddef>
#include <string>

namespace quv_plugin {

// Holds a message until the entry can hand it to the host as its last act.
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *error_text();

// The identifier of a call with the wrong numbers of arguments or outputs,
// as Octave's own functions raise it.
constexpr const char *usage_id = "Octave:invalid-fun-call";
// The error texts of those calls, with the counts given, into error_text ().
void set_read_usage(int names, int outputs);
void set_write_usage(int arguments, int outputs);
void set_read_stack_usage(int arguments, int outputs);
void set_info_usage(int names, int outputs);

// The warning of a read of NAME that has just failed: the image and the
// library's reason in a user's words (quv_last_error_cause).
constexpr const char *read_failed_id = "quv:read:failed";
const char *read_failure_text(const char *name);
// The same text in a string of its own, for a read on another thread (the
// cause is that thread's last failure).
std::string read_failure_string(const char *name);
// The same warning for a stack whose sample type no host array takes.
const char *stack_type_text(const char *name, int type);

// The library's buffer of the last read, kept for the next read that needs
// one of the same size (quv_read_for_host_buffers) when it is no larger
// than kept_read_bytes: a new one's pages are mapped on every read (36 MB
// took 9 ms on one thread, a fourteenth of a TIFF's read).  Kept as malloc
// keeps memory it may hand out again: mapped, at most one buffer, held
// until a read's own replaces it.  Given back instead by the first read
// that asked for another size, it was that read which unmapped it: the
// 1 MP PNG and JPEG after larger ones took 14.7 and 8.5 ns per pixel
// against 9.4 and 3.6.
// kept_read_buffer is the read's hook; a buffer given to keep_read_buffer
// (from quv_malloc, of BYTES) is its from then on, kept in place of the one
// before, which a worker gives back to the system after the call
// (pool_later).  Both on the host's thread.
constexpr size_t kept_read_bytes = (size_t)64 << 20;
void *kept_read_buffer(void *context, size_t bytes) noexcept;
void keep_read_buffer(void *p, size_t bytes) noexcept;

} // namespace quv_plugin

#endif
