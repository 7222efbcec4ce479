// What the Octave entries share besides the host layout: the message buffer
// for errors raised once everything owned is released.
#ifndef QUV_PLUGIN_COMMON_H
#define QUV_PLUGIN_COMMON_H

#include "host_layout.h"

namespace quv_plugin {

// Holds a message until the entry can hand it to the host as its last act.
void set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *error_text();

} // namespace quv_plugin

#endif
