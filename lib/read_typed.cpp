// The public read functions.  Each one reads through read_image and brings
// the record to the shape it promises (axes, channels, sample type, layout);
// they differ only in the `shape` they pass.  The output arguments are
// written once the result exists, so a null result leaves them untouched.
#include "formats.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

enum class axes {
    first_plane, // any count: w and h from the first two sizes, first plane only
    two_or_null,
    two_or_fail,
    any,
};

enum class channels {
    as_stored,
    color,         // anything but 3 goes through colorize (only 1 succeeds)
    must_be_color, // anything but 3 fails
    gray,          // 3 made 1; then 1 or null
    gray_alpha,    // 3 or 4 made 1; then 1 or null
    gray_or_fail,  // 3 made 1; then 1 or a failure
};

enum class layout { interleaved, planar, matrix };

struct shape {
    axes a;
    channels c;
    int type; // 0: as stored
    layout l;
};

using record = quv::owned_record;

// No exception leaves a public function; the result is then null.
template <class F> auto guarded(F body) -> decltype(body())
{
    return quv::guarded("after reading an image", decltype(body())(nullptr), body);
}

// Read, shape check, channel adjustment and conversion; false: null result.
bool read_shaped(record &r, const char *name, const shape &s)
{
    if (read_image(&r.x, name))
        return false;
    quv_image *x = &r.x;
    switch (s.a) {
    case axes::first_plane:
        if (x->dimension == 1) // a single row: give the height a meaning
            x->sizes[1] = 1;
        x->dimension = 2;      // later planes are neither converted nor counted
        break;
    case axes::two_or_null:
        if (x->dimension != 2)
            return false;
        break;
    case axes::two_or_fail:
        if (x->dimension != 2)
            fail("non 2d image");
        break;
    case axes::any:
        break;
    }
    switch (s.c) {
    case channels::as_stored:
        break;
    case channels::color:
        if (x->pixel_dimension != 3)
            quv_hacky_colorize(x, 3);
        break;
    case channels::must_be_color:
        if (x->pixel_dimension != 3)
            fail("non-color image");
        break;
    case channels::gray:
    case channels::gray_alpha:
    case channels::gray_or_fail:
        if (x->pixel_dimension == 3)
            quv_hacky_uncolorize(x);
        else if (x->pixel_dimension == 4 && s.c == channels::gray_alpha)
            quv_hacky_uncolorizea(x);
        if (x->pixel_dimension != 1) {
            if (s.c == channels::gray_or_fail)
                fail("non-scalar image");
            return false;
        }
        break;
    }
    if (s.type)
        quv_convert_samples(x, s.type);
    return true;
}

// The record's samples in the layout asked for, as one buffer for the caller.
void *hand_out(record &r, layout l)
{
    quv_image *x = &r.x;
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    switch (l) {
    case layout::interleaved:
        break;
    case layout::planar: {
        // the reader bounded the sample count, so 32 bits hold it
        int n = quv_image_number_of_elements(x);
        quv::owned<char> planes(quv::bytes_for(n * d, quv_image_sample_size(x)));
        if (normalize_type(x->type) == QUV_TYPE_FLOAT)
            break_pixels_float((float *)planes.get(), (const float *)x->data, n, d);
        else
            break_pixels_double((double *)planes.get(), (const double *)x->data, n, d);
        return planes.release(); // the interleaved buffer goes with the record
    }
    case layout::matrix: {
        size_t pixel_bytes = (size_t)d * quv_image_sample_size(x);
        void *m = wrap_2dmatrix_around_data(x->data, w, h, pixel_bytes);
        x->data = nullptr; // the wrap has released it
        return m;
    }
    }
    return r.release();
}

template <class R> R read_2d(const char *name, const shape &s, int *w, int *h, int *d)
{
    return guarded([&]() -> R {
        record r;
        if (!read_shaped(r, name, s))
            return static_cast<R>(rfail("no image of this shape in \"%s\"", name));
        const int rw = r.x.sizes[0], rh = r.x.sizes[1], rd = r.x.pixel_dimension;
        R p = static_cast<R>(hand_out(r, s.l));
        *w = rw;
        *h = rh;
        if (d)
            *d = rd;
        return p;
    });
}

// Reads with all its axes; `desired` decides the sample type from the stored
// one (as stored when it returns 0).
template <class F>
void *read_nd(const char *name, int *dimension, int *sizes, int *d, F desired)
{
    return guarded([&]() -> void * {
        record r;
        if (!read_shaped(r, name, {axes::any, channels::as_stored, 0, layout::interleaved}))
            return rfail("could not read \"%s\"", name);
        if (int type = desired(r.x.type))
            quv_convert_samples(&r.x, type);
        void *p = r.release();
        *dimension = r.x.dimension;
        for (int i = 0; i < r.x.dimension; i++)
            sizes[i] = r.x.sizes[i];
        *d = r.x.pixel_dimension;
        return p;
    });
}

shape vec_of(int type) { return {axes::first_plane, channels::as_stored, type, layout::interleaved}; }
shape split_of(int type) { return {axes::first_plane, channels::as_stored, type, layout::planar}; }
shape rgb_of(int type, layout l) { return {axes::two_or_null, channels::color, type, l}; }
shape matrix_vec_of(int type) { return {axes::two_or_null, channels::as_stored, type, layout::matrix}; }
shape gray_of(int type, channels c, layout l) { return {axes::two_or_null, c, type, l}; }

// The stored record handed to a host, which owns its samples from now on.
void hand_to_host(record &r, quv_stored_image *out)
{
    quv_stored_image h;
    h.dimension = r.x.dimension;
    for (int i = 0; i < 4; i++)
        h.sizes[i] = i < r.x.dimension ? r.x.sizes[i] : 1;
    h.channels = r.x.pixel_dimension;
    h.type = r.x.type;
    const format_row *f = format_row_of(r.x.format);
    h.format = f ? f->label : "unknown";
    h.data = r.release();
    *out = h;
}

quv_stored_image *read_stored(const char *name, quv_stored_image *out)
{
    record r;
    if (read_image(&r.x, name))
        return nullptr;
    hand_to_host(r, out);
    return out;
}

} // namespace

extern "C" {

int quv_read_stored(const char *name, quv_stored_image *out)
{
    return guarded([&] { return read_stored(name, out); }) ? 0 : 1;
}

int quv_read_stored_seekable(const char *name, quv_stored_image *out)
{
    return guarded([&]() -> quv_stored_image * {
        quv::seekable_name file(name);
        return read_stored(file.path(), out);
    }) ? 0 : 1;
}

int quv_read_stack_stored(const char *name, const int *pages, int npages, quv_stored_image *out)
{
    return guarded([&]() -> quv_stored_image * {
        if (!name)
            fail("trying to open a file with NULL name");
        quv::seekable_name file(name);
        record r;
        read_stack(&r.x, file.path(), name, pages, npages);
        hand_to_host(r, out);
        return out;
    }) ? 0 : 1;
}

int quv_read_for_host(const char *name, quv_stored_image *out)
{
    return guarded([&]() -> quv_stored_image * {
        record r;
        if (!read_shaped(r, name, vec_of(0)))
            return nullptr;
        if (basic_type_index(normalize_type(r.x.type)) < 0)
            quv_convert_samples(&r.x, QUV_TYPE_DOUBLE); // refuses what double cannot take
        r.x.type = normalize_type(r.x.type);
        hand_to_host(r, out);
        return out;
    }) ? 0 : 1;
}

int quv_read_for_host_early(const char *name, quv_stored_image *out, quv_forecast_hook hook, void *context)
{
    quv::forecast_scope scope(hook, context);
    return quv_read_for_host(name, out);
}

int quv_read_for_host_rows(const char *name, quv_stored_image *out, quv_forecast_hook hook,
                           quv_forecast_rows_hook take_rows, quv_rows_hook rows, void *context)
{
    quv::forecast_scope scope(hook, take_rows, rows, context);
    return quv_read_for_host(name, out);
}

int quv_read_for_host_buffers(const char *name, quv_stored_image *out, quv_forecast_hook hook,
                              quv_forecast_rows_hook take_rows, quv_rows_hook rows, quv_buffer_hook buffer,
                              void *context)
{
    quv::forecast_scope scope(hook, take_rows, rows, context, buffer);
    return quv_read_for_host(name, out);
}


float *quv_read_image_float_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<float *>(name, vec_of(QUV_TYPE_FLOAT), w, h, d);
}

double *quv_read_image_double_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<double *>(name, vec_of(QUV_TYPE_DOUBLE), w, h, d);
}

uint8_t *quv_read_image_uint8_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<uint8_t *>(name, vec_of(QUV_TYPE_UINT8), w, h, d);
}

uint16_t *quv_read_image_uint16_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<uint16_t *>(name, vec_of(QUV_TYPE_UINT16), w, h, d);
}

float *quv_read_image_float_split(const char *name, int *w, int *h, int *d)
{
    return read_2d<float *>(name, split_of(QUV_TYPE_FLOAT), w, h, d);
}

double *quv_read_image_double_split(const char *name, int *w, int *h, int *d)
{
    return read_2d<double *>(name, split_of(QUV_TYPE_DOUBLE), w, h, d);
}

float *quv_read_image_float_rgb(const char *name, int *w, int *h)
{
    return read_2d<float *>(name, rgb_of(QUV_TYPE_FLOAT, layout::interleaved), w, h, nullptr);
}

uint8_t *quv_read_image_uint8_rgb(const char *name, int *w, int *h)
{
    const shape s = {axes::two_or_fail, channels::must_be_color, QUV_TYPE_UINT8, layout::interleaved};
    return read_2d<uint8_t *>(name, s, w, h, nullptr);
}

uint8_t (**quv_read_image_uint8_matrix_rgb(const char *name, int *w, int *h))[3]
{
    return read_2d<uint8_t(**)[3]>(name, rgb_of(QUV_TYPE_UINT8, layout::matrix), w, h, nullptr);
}

float (**quv_read_image_float_matrix_rgb(const char *name, int *w, int *h))[3]
{
    return read_2d<float(**)[3]>(name, rgb_of(QUV_TYPE_FLOAT, layout::matrix), w, h, nullptr);
}

uint8_t **quv_read_image_uint8_matrix_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<uint8_t **>(name, matrix_vec_of(QUV_TYPE_UINT8), w, h, d);
}

float **quv_read_image_float_matrix_vec(const char *name, int *w, int *h, int *d)
{
    return read_2d<float **>(name, matrix_vec_of(QUV_TYPE_FLOAT), w, h, d);
}

uint8_t **quv_read_image_uint8_matrix(const char *name, int *w, int *h)
{
    return read_2d<uint8_t **>(name, gray_of(QUV_TYPE_UINT8, channels::gray_or_fail, layout::matrix),
                               w, h, nullptr);
}

float **quv_read_image_float_matrix(const char *name, int *w, int *h)
{
    return read_2d<float **>(name, gray_of(QUV_TYPE_FLOAT, channels::gray, layout::matrix), w, h,
                             nullptr);
}

float *quv_read_image_float(const char *name, int *w, int *h)
{
    return read_2d<float *>(name, gray_of(QUV_TYPE_FLOAT, channels::gray_alpha, layout::interleaved),
                            w, h, nullptr);
}

double *quv_read_image_double(const char *name, int *w, int *h)
{
    return read_2d<double *>(name, gray_of(QUV_TYPE_DOUBLE, channels::gray, layout::interleaved), w,
                             h, nullptr);
}

int *quv_read_image_int(const char *name, int *w, int *h)
{
    return read_2d<int *>(name, gray_of(QUV_TYPE_INT, channels::gray, layout::interleaved), w, h,
                          nullptr);
}

uint8_t *quv_read_image_uint8(const char *name, int *w, int *h)
{
    return read_2d<uint8_t *>(name, gray_of(QUV_TYPE_UINT8, channels::gray_alpha, layout::interleaved),
                              w, h, nullptr);
}

void *quv_read_nd_image_as_stored(const char *name, int *dimension, int *sizes, int *d,
                                  int *sample_size, bool *floating, bool *is_signed)
{
    int size = 0;
    bool fl = false, sg = false;
    void *p = read_nd(name, dimension, sizes, d, [&](int stored) {
        quv_type_unid(&size, &fl, &sg, stored);
        return 0;
    });
    if (p) {
        *sample_size = size;
        *floating = fl;
        *is_signed = sg;
    }
    return p;
}

void *quv_read_nd_image_as_desired(const char *name, int *dimension, int *sizes, int *d,
                                   int sample_size, bool floating, bool is_signed)
{
    return read_nd(name, dimension, sizes, d, [&](int) {
        return quv_type_id((size_t)sample_size, floating, is_signed);
    });
}

// The one public call that keeps the last failure (unless it fails itself):
// a buffer is often released between a failure and the look at its text.
void quv_free(void *p)
{
    try {
        xfree(p);
    } catch (...) { // a null pointer: the message is printed, nothing to release
    }
}

} // extern "C"
