// Host layout: between the library's interleaved row-major pixels and a
// host's column-major planes, in both directions.
#ifndef QUV_HOST_LAYOUT_H
#define QUV_HOST_LAYOUT_H

#include "quv_host.h"

#include <cstddef>
#include <cstdint>

namespace quv_plugin {

// X[j + i*h + l*w*h] = sample l of the pixel at column i of row j, as a
// double: the host's column-major planes, converted and reordered in one
// pass.  `x` is a record from quv_read_for_host (2 axes, a basic type).
void samples_to_columns(double *X, const quv_stored_image &x);

// For the writer, walking both buffers in cache-sized tiles:
// out[(r*w + c)*d + k] = in[r + c*h + k*h*w], each element converted to the
// buffer type as plain C++ conversion does (sign extension for signed 8- and
// 16-bit inputs into int).
template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d);

} // namespace quv_plugin

#endif
