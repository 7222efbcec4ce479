// The description command, once for every host interface: the argument
// checks and failures of the reader command (front_read.h), one description
// per name, output k from name k: a 1-by-n struct array for n pages.
// A Host supplies what front_read.h's does but output() and done(), and
// instead begin(k, n), then for page i and field f (an index into
// info_fields) text(i, f, s), number(i, f, v), logical(i, f, b) or
// empty(i, f), and finish(k) once every field of every page is set.
#ifndef QUV_FRONT_INFO_H
#define QUV_FRONT_INFO_H

#include "front_read.h"

namespace quv_plugin {

// The fields of a description, in their order in the struct.
enum info_field {
    info_filename, info_format, info_width, info_height, info_depth, info_channels, info_class,
    info_pages, info_page, info_bits, info_compression, info_planar, info_tile_width,
    info_tile_height, info_nodata, info_decoded, info_field_count
};
inline const char *const info_fields[info_field_count] = {
    "Filename", "Format", "Width", "Height", "Depth", "Channels", "Class", "Pages", "Page",
    "BitsPerSample", "Compression", "Planar", "TileWidth", "TileHeight", "NoData", "Decoded",
};

// The Octave class that holds the stored type: 64-bit integers and long
// doubles come as doubles, as quv_read gives them.
inline const char *octave_class_of(int type)
{
    switch (quv_type_basic(type)) {
    case QUV_TYPE_INT8: return "int8";
    case QUV_TYPE_UINT8: return "uint8";
    case QUV_TYPE_INT16: return "int16";
    case QUV_TYPE_UINT16: return "uint16";
    case QUV_TYPE_INT32: return "int32";
    case QUV_TYPE_UINT32: return "uint32";
    case QUV_TYPE_FLOAT: return "single";
    default: return "double";
    }
}

// Owns the descriptions of one name.
struct description_owner {
    quv_description *d = nullptr;
    int n = 0;
    description_owner() = default;
    ~description_owner() { if (d) quv_free(d); }
    description_owner(const description_owner &) = delete;
    description_owner &operator=(const description_owner &) = delete;
};

template <class Host> void describe_one(Host &host, int k)
{
    const char *failure = nullptr;
    {
        description_owner o;
        std::string name = host.text(k);
        if (quv_describe(name.c_str(), &o.d, &o.n)) {
            // the library has printed its message; the output stays unassigned
            failure = read_failure_text(name.c_str());
        } else {
            host.begin(k, o.n);
            for (int i = 0; i < o.n; i++) {
                const quv_description &d = o.d[i];
                host.text(i, info_filename, name.c_str());
                host.text(i, info_format, d.format);
                host.number(i, info_width, d.width);
                host.number(i, info_height, d.height);
                host.number(i, info_depth, d.depth);
                host.number(i, info_channels, d.channels);
                host.text(i, info_class, octave_class_of(d.type));
                host.number(i, info_pages, d.pages);
                host.number(i, info_page, d.page + 1); // counted from 1, as imread's Index
                host.number(i, info_bits, d.bits_per_sample);
                host.text(i, info_compression, d.compression);
                host.number(i, info_planar, d.planar);
                host.number(i, info_tile_width, d.tile_width);
                host.number(i, info_tile_height, d.tile_height);
                if (d.has_nodata)
                    host.number(i, info_nodata, d.nodata);
                else
                    host.empty(i, info_nodata);
                host.logical(i, info_decoded, d.decoded != 0);
            }
            host.finish(k);
        }
    }
    if (failure)
        host.warn(read_failed_id, failure); // nothing owned here
}

template <class Host> void run_info(Host &host)
{
    if (!names_fit(host, set_info_usage))
        return;
    for (int k = 0; k < host.inputs(); k++)
        describe_one(host, k);
}

} // namespace quv_plugin

#endif
