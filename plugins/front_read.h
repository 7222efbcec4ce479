// The reader command, once for every host interface: argument checks, one
// read per name, output k from name k, and the copy into the host's array.
// A Host supplies inputs(), outputs(), is_text(k), text(k), raise() (called
// last, with nothing owned) and output(k, h, w, d) -> double * followed by
// done(k) once the array is filled.
#ifndef QUV_FRONT_READ_H
#define QUV_FRONT_READ_H

#include "plugin_common.h"
#include "quv_host.h"

#include <string>

namespace quv_plugin {

template <class Host> void read_one(Host &host, int k)
{
    quv_stored_owner s;
    {
        std::string name = host.text(k);
        if (quv_read_for_host(name.c_str(), s.get()))
            return; // the library has said why; the output stays unassigned
    }
    const int w = s->sizes[0], h = s->sizes[1], d = s->channels;
    double *X = host.output(k, h, w, d);
    samples_to_columns(X, *s);
    host.done(k);
}

template <class Host> void run_read(Host &host)
{
    const int n = host.inputs();
    if (host.outputs() != n || n <= 0)
        return;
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
