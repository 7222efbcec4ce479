// What the two Octave entries share: the reordering between the library's
// interleaved row-major pixels and Octave's column-major planes, and the
// message buffer for errors raised once everything owned is released.
#ifndef QUV_PLUGIN_COMMON_H
#define QUV_PLUGIN_COMMON_H

#include <cstddef>
#include <cstdint>

namespace quv_plugin {

// X[j + i*h + l*w*h] = x[(j*w + i)*d + l] for every row j, column i and
// channel l, walking both buffers in cache-sized tiles.
void interleaved_to_columns(double *X, const double *x, int w, int h, int d);

// The inverse, for the writer: out[(r*w + c)*d + k] = in[r + c*h + k*h*w],
// each element converted to the buffer type as plain C++ conversion does
// (sign extension for signed 8- and 16-bit inputs into int).
template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d);

// Holds a message until the entry can hand it to the host as its last act.
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *error_text();

} // namespace quv_plugin

#endif
