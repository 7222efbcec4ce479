// Not built yet.
#include "quv_internal.h"

extern "C" float *quv_read_image_float_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" double *quv_read_image_double_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" uint8_t *quv_read_image_uint8_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" uint16_t *quv_read_image_uint16_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" float *quv_read_image_float_split(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" double *quv_read_image_double_split(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" float *quv_read_image_float_rgb(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" uint8_t *quv_read_image_uint8_rgb(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" uint8_t (**quv_read_image_uint8_matrix_rgb(const char *name, int *w, int *h))[3] { fail("not built yet"); }
extern "C" float (**quv_read_image_float_matrix_rgb(const char *name, int *w, int *h))[3] { fail("not built yet"); }
extern "C" uint8_t **quv_read_image_uint8_matrix_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" float **quv_read_image_float_matrix_vec(const char *name, int *w, int *h, int *d) { fail("not built yet"); }
extern "C" uint8_t **quv_read_image_uint8_matrix(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" float **quv_read_image_float_matrix(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" float *quv_read_image_float(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" double *quv_read_image_double(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" int *quv_read_image_int(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" uint8_t *quv_read_image_uint8(const char *name, int *w, int *h) { fail("not built yet"); }
extern "C" void *quv_read_nd_image_as_stored(const char *name, int *dimension,
        int *sizes, int *d, int *sample_size, bool *floating, bool *is_signed) { fail("not built yet"); }
extern "C" void *quv_read_nd_image_as_desired(const char *name, int *dimension,
        int *sizes, int *d, int sample_size, bool floating, bool is_signed) { fail("not built yet"); }
extern "C" void quv_free(void *p) { xfree(p); }
