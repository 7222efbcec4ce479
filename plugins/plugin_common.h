// What the Octave entries share: the reordering of Octave's column-major
// planes into the library's interleaved row-major pixels, and the message
// buffer for errors raised once everything owned is released.
#ifndef QUV_PLUGIN_COMMON_H
#define QUV_PLUGIN_COMMON_H

#include <cstddef>
#include <cstdint>

namespace quv_plugin {

// For the writer, walking both buffers in cache-sized tiles: out[(r*w + c)*d + k] = in[r + c*h + k*h*w],
// each element converted to the buffer type as plain C++ conversion does
// (sign extension for signed 8- and 16-bit inputs into int).
template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d);

// Holds a message until the entry can hand it to the host as its last act.
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *error_text();

} // namespace quv_plugin

#endif
