// Not built yet.
#include "quv_internal.h"

extern "C" void quv_write_image_float_vec(const char *filename, float *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_double_vec(const char *filename, double *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_int_vec(const char *filename, int *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_uint8_vec(const char *filename, uint8_t *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_uint16_vec(const char *filename, uint16_t *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_float_split(const char *filename, float *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_double_split(const char *filename, double *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_int_split(const char *filename, int *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_uint8_split(const char *filename, uint8_t *x, int w, int h, int d) { fail("not built yet"); }
extern "C" void quv_write_image_float(const char *filename, float *x, int w, int h) { fail("not built yet"); }
extern "C" void quv_write_image_double(const char *filename, double *x, int w, int h) { fail("not built yet"); }
extern "C" void quv_write_image_int(const char *filename, int *x, int w, int h) { fail("not built yet"); }
extern "C" void quv_write_image_uint8_matrix(const char *filename, uint8_t **x, int w, int h) { fail("not built yet"); }
extern "C" void quv_write_image_uint8_matrix_rgb(const char *filename, uint8_t (**x)[3], int w, int h) { fail("not built yet"); }
void quv_write_image_default(const char *, quv_image *) { fail("not built yet"); }
void quv::write_vec(const char *, void *, int, int, int, int) { fail("not built yet"); }
