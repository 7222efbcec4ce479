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
// X may be fresh memory: its pages are mapped (quv_prefault) by the threads
// that fill them, a piece at a time, unless `mapped` says they are (asking
// again for mapped pages costs more than it saves: the system marks each one
// used, under a lock the threads then take in turn).
void samples_to_columns(double *X, const quv_stored_image &x, bool mapped = false);

// Rows first .. first + count - 1 of an image of h rows of w pixels of d
// samples of TYPE (one of the eight above), as quv_read_for_host_rows hands
// them, into X as samples_to_columns puts them; on the calling thread, so
// that runs of rows go into one array from several threads at once, or in
// pieces of columns over the pool for rows that come from one thread.
void rows_to_columns(double *X, int w, int h, int d, int type, int first, int count, const void *samples,
                     bool in_pieces = false);

// For stacks (quv_read_stack_stored's 3-axis records, sizes[2] pages): the
// type of the host's array, the stored type when `native` and that is one
// of the eight basic types, DOUBLE otherwise; whether the record's type can
// be handed over at all (not half floats or packed types, which no reader
// gives a stack); and the reorder of samples_to_columns page after page,
// page p at X + p*h*w*d, into an array of that type: a native array takes
// the samples as they are (the same type), a double one converts them;
// false for any other pair.
int host_type(int stored_type, bool native);
bool stack_handed(int stored_type);
bool stack_to_columns(void *X, const quv_stored_image &x, int type);

// For the writer, walking both buffers in cache-sized tiles:
// out[(r*w + c)*d + k] = in[r + c*h + k*h*w], each element converted to the
// buffer type as plain C++ conversion does (sign extension for signed 8- and
// 16-bit inputs into int).
template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d);

} // namespace quv_plugin

#endif
