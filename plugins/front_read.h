// The reader command, once for every host interface: argument checks, one
// read per name, output k from name k, and the copy into the host's array.
// A Host supplies inputs(), outputs(), is_text(k), text(k), raise() and
// raise_id(id) (called last, with nothing owned), warn(id, text) (which
// may not return: a warning the user made an error), and output(k, h, w, d)
// -> double * followed by done(k) once the array is filled.
#ifndef QUV_FRONT_READ_H
#define QUV_FRONT_READ_H

#include "plugin_common.h"
#include "quv_host.h"

#include <string>

namespace quv_plugin {

template <class Host> void read_one(Host &host, int k)
{
    const char *failure = nullptr;
    {
        quv_stored_owner s;
        std::string name = host.text(k);
        if (quv_read_for_host(name.c_str(), s.get())) {
            // the library has printed its message; the output stays unassigned
            failure = read_failure_text(name.c_str());
        } else {
            const int w = s->sizes[0], h = s->sizes[1], d = s->channels;
            double *X = host.output(k, h, w, d);
            samples_to_columns(X, *s);
            host.done(k);
        }
    }
    if (failure)
        host.warn(read_failed_id, failure); // nothing owned here
}

// Number of arrays to return: one per name, and called with no output, one
// name gives `ans` as any function does.
inline bool read_outputs_fit(int names, int outputs)
{
    return names > 0 && (outputs == names || (outputs == 0 && names == 1));
}

template <class Host> void run_read(Host &host)
{
    const int n = host.inputs();
    if (!read_outputs_fit(n, host.outputs())) {
        set_read_usage(n, host.outputs());
        host.raise_id(usage_id);
        return;
    }
    for (int k = 0; k < n; k++)
        if (!host.is_text(k)) {
            set_error("argument %d is not a character string (image names are text)", k + 1);
            host.raise();
            return;
        }
    for (int k = 0; k < n; k++)
        read_one(host, k);
}

} // namespace quv_plugin

#endif
