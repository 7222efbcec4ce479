// Not built yet: stands in until its code lands.
#include "quv_internal.h"

// Each pixel layout and geometry call here ends in fail(), which prints its message on standard
// error and throws quv::failure. No argument is read first, so buffers and records stay as they
// were, and a count of zero fails like any other. Callers need a guard such as quv::guarded above
// them to turn the exception into a result.
void break_pixels_float(float *dst, const float *src, int n, int d) { fail("not built yet"); }
void break_pixels_double(double *dst, const double *src, int n, int d) { fail("not built yet"); }
void recover_broken_pixels_uint8(uint8_t *dst, const uint8_t *src, int n, int d) { fail("not built yet"); }
void recover_broken_pixels_int(int *dst, const int *src, int n, int d) { fail("not built yet"); }
void recover_broken_pixels_float(float *dst, const float *src, int n, int d) { fail("not built yet"); }
void recover_broken_pixels_double(double *dst, const double *src, int n, int d) { fail("not built yet"); }
void repair_broken_pixels(void *dst, const void *src, int n, int d, int sample_bytes) { fail("not built yet"); }
void repair_broken_pixels_inplace(void *buf, int n, int d, int sample_bytes) { fail("not built yet"); }
void swap_two_bytes(uint8_t *p) { fail("not built yet"); }
// No return statement is needed because fail() is declared noreturn: the caller gets an exception,
// never a pointer to release.
void *matrix_build(int w, int h, size_t pixel_bytes) { fail("not built yet"); }
void *wrap_2dmatrix_around_data(void *data, int w, int h, size_t pixel_bytes) { fail("not built yet"); }
void inplace_swap_pixels(quv_image *x, int i, int j, int a, int b) { fail("not built yet"); }
void inplace_flip_horizontal(quv_image *x) { fail("not built yet"); }
void inplace_flip_vertical(quv_image *x) { fail("not built yet"); }
void inplace_transpose(quv_image *x) { fail("not built yet"); }
void inplace_reorient(quv_image *x, int orientation) { fail("not built yet"); }
void inplace_trim(quv_image *x, int left, int bottom, int right, int top) { fail("not built yet"); }
