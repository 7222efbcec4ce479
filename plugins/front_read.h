// The reader command, once for every host interface: argument checks, one
// read per name, output k from name k, and the copy into the host's array.
// A Host supplies inputs(), outputs(), is_text(k), text(k), raise() (called
// last, with nothing owned) and output(k, h, w, d) -> double * followed by
// done(k) once the array is filled.
#ifndef QUV_FRONT_READ_H
#define QUV_FRONT_READ_H

#include "plugin_common.h"
#include "quv_internal.h"

#include <string>

namespace quv_plugin {

// The record of one read, its samples released with it.
struct stored_image {
    quv_image x;
    stored_image() { x.data = nullptr; }
    ~stored_image() { if (x.data) free(x.data); }
    stored_image(const stored_image &) = delete;
    stored_image &operator=(const stored_image &) = delete;
};

template <class Host> void read_one(Host &host, int k)
{
    stored_image s;
    {
        std::string name = host.text(k);
        if (!quv::read_for_host(name.c_str(), &s.x))
            return; // the library has said why; the output stays unassigned
    }
    const int w = s.x.sizes[0], h = s.x.sizes[1], d = s.x.pixel_dimension;
    double *X = host.output(k, h, w, d);
    quv::samples_to_columns(X, &s.x);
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
