// Fuzz target: image names.  Byte 0 picks the kind of name, byte 1 the
// public read that takes it, the rest (up to a zero byte) is the text:
//   0 "zero:" TEXT    1 "one:" TEXT    2 "constant:" TEXT
//   3 "RAW[" TEXT "]:" raw.bin         4 raw.bin with QUV_RAW=TEXT
//   5 two.tif "," TEXT                 6 src.pgm "," TEXT
//   7 obj.pds with QUV_PDS_OBJECT=TEXT
// Every name ends in one of the working folder's fixed files (a raw name's
// file is what follows its first "]:", so TEXT can only make that a name
// that does not exist), and no kind starts with "http": neither the
// downloader nor the converter can run.
#include "fuzz_support.h"
#include "host_layout.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define QUV_TEST_UTIL_PLAIN // the helpers that need no GoogleTest
#include "../lib/test_util.h"

namespace {

template <class T> void take(T *p, int w, int h, int d)
{
    if (!p)
        return;
    QUV_ASSERT(w > 0 && h > 0 && d > 0);
    fuzz::touch_bytes(p, (size_t)w * h * d * sizeof(T));
    quv_free(p);
}

// Row-pointer matrices: the rows, then the samples they point at.
template <class T> void take_matrix(T **rows, int w, int h, int d)
{
    if (!rows)
        return;
    QUV_ASSERT(w > 0 && h > 0 && d > 0);
    fuzz::touch_bytes(rows, (size_t)h * sizeof(T *));
    for (int j = 0; j < h; j++)
        fuzz::touch_bytes(rows[j], (size_t)w * d * sizeof(T));
    quv_free(rows);
}

void read_by(unsigned choice, const char *name)
{
    int w = 0, h = 0, d = 1;
    // each read's sizes are taken after it returns
    switch (choice % 12) {
    case 0: { float *p = quv_read_image_float_vec(name, &w, &h, &d); take(p, w, h, d); break; }
    case 1: { uint8_t *p = quv_read_image_uint8_vec(name, &w, &h, &d); take(p, w, h, d); break; }
    case 2: { uint16_t *p = quv_read_image_uint16_vec(name, &w, &h, &d); take(p, w, h, d); break; }
    case 3: { double *p = quv_read_image_double_split(name, &w, &h, &d); take(p, w, h, d); break; }
    case 4: { uint8_t *p = quv_read_image_uint8_rgb(name, &w, &h); take(p, w, h, 3); break; }
    case 5: { float *p = quv_read_image_float(name, &w, &h); take(p, w, h, 1); break; }
    case 6: { int *p = quv_read_image_int(name, &w, &h); take(p, w, h, 1); break; }
    case 7: { float **p = quv_read_image_float_matrix_vec(name, &w, &h, &d); take_matrix(p, w, h, d); break; }
    case 8: {
        uint8_t(**p)[3] = quv_read_image_uint8_matrix_rgb(name, &w, &h);
        take_matrix(reinterpret_cast<uint8_t **>(p), w, h, 3);
        break;
    }
    case 9: {
        int dim = 0, sizes[4] = {0, 0, 0, 0}, bytes = 0;
        bool floating = false, is_signed = false;
        void *p = quv_read_nd_image_as_stored(name, &dim, sizes, &d, &bytes, &floating, &is_signed);
        if (p) {
            size_t n = (size_t)d * bytes;
            for (int i = 0; i < dim; i++)
                n *= (size_t)sizes[i];
            fuzz::touch_bytes(p, n);
            quv_free(p);
        }
        break;
    }
    case 10: {
        int dim = 0, sizes[4] = {0, 0, 0, 0};
        void *p = quv_read_nd_image_as_desired(name, &dim, sizes, &d, 2, false, true);
        if (p) {
            size_t n = (size_t)d * 2;
            for (int i = 0; i < dim; i++)
                n *= (size_t)sizes[i];
            fuzz::touch_bytes(p, n);
            quv_free(p);
        }
        break;
    }
    case 11: {
        // the plug-ins' route: the record as stored, then column-major doubles
        quv_stored_owner x;
        if (quv_read_for_host(name, x.get()))
            break;
        QUV_ASSERT(x->dimension == 2 && x->sizes[0] > 0 && x->sizes[1] > 0 && x->channels > 0);
        size_t n = (size_t)x->sizes[0] * x->sizes[1] * x->channels;
        fuzz::touch_bytes(x->data, n * quv_type_bytes(x->type));
        double *X = static_cast<double *>(malloc(n * sizeof(double)));
        if (X) {
            quv_plugin::samples_to_columns(X, *x);
            fuzz::touch_bytes(X, n * sizeof(double));
            free(X);
        }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static bool made = (fuzz::put_raw_file(), true);
    (void)made;
    const unsigned kind = data[0] % 8, reader = data[1];
    const std::string text(reinterpret_cast<const char *>(data + 2),
                           strnlen(reinterpret_cast<const char *>(data + 2), size - 2));
    switch (kind) {
    case 0: read_by(reader, ("zero:" + text).c_str()); break;
    case 1: read_by(reader, ("one:" + text).c_str()); break;
    case 2: read_by(reader, ("constant:" + text).c_str()); break;
    case 3: read_by(reader, ("RAW[" + text + "]:" + fuzz::work_path("raw.bin")).c_str()); break;
    case 4: {
        scoped_env raw("QUV_RAW", text.c_str());
        read_by(reader, fuzz::work_path("raw.bin").c_str());
        break;
    }
    case 5: read_by(reader, (fuzz::work_path("two.tif") + "," + text).c_str()); break;
    case 6: read_by(reader, (fuzz::work_path("src.pgm") + "," + text).c_str()); break;
    case 7: {
        scoped_env object("QUV_PDS_OBJECT", text.c_str());
        read_by(reader, fuzz::work_path("obj.pds").c_str());
        break;
    }
    }
    return 0;
}
