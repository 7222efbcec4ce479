/* quv: image input/output.
 *
 * Every read function takes an image name (a file, "-" for standard input,
 * "zero:WxH,D", "one:WxH,D", "constant:V:WxH", an http(s) address,
 * "file.tif,N", "RAW[...]:file") and returns one buffer that the caller
 * releases with quv_free, or NULL when the image could not be read (the
 * reason has been printed on standard error).  Samples are interleaved and
 * row-major, rows from the top.
 *
 * Every write function chooses the output format from the file name, the
 * sample type and the channel count.  The caller's buffer is never changed.
 * A failed write prints its reason on standard error; quv_last_error ()
 * (quv_host.h) gives the same text to the program.
 */
#ifndef QUV_H
#define QUV_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QUV_API __attribute__((visibility("default")))
#else
#define QUV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* reading: interleaved samples, any channel count */
QUV_API float *quv_read_image_float_vec(const char *name, int *w, int *h, int *d);
QUV_API double *quv_read_image_double_vec(const char *name, int *w, int *h, int *d);
QUV_API uint8_t *quv_read_image_uint8_vec(const char *name, int *w, int *h, int *d);
QUV_API uint16_t *quv_read_image_uint16_vec(const char *name, int *w, int *h, int *d);

/* reading: one plane per channel */
QUV_API float *quv_read_image_float_split(const char *name, int *w, int *h, int *d);
QUV_API double *quv_read_image_double_split(const char *name, int *w, int *h, int *d);

/* reading: forced colour */
QUV_API float *quv_read_image_float_rgb(const char *name, int *w, int *h);
QUV_API uint8_t *quv_read_image_uint8_rgb(const char *name, int *w, int *h);

/* reading: row-pointer matrices, released with one quv_free */
QUV_API uint8_t (**quv_read_image_uint8_matrix_rgb(const char *name, int *w, int *h))[3];
QUV_API float (**quv_read_image_float_matrix_rgb(const char *name, int *w, int *h))[3];
QUV_API uint8_t **quv_read_image_uint8_matrix_vec(const char *name, int *w, int *h, int *d);
QUV_API float **quv_read_image_float_matrix_vec(const char *name, int *w, int *h, int *d);
QUV_API uint8_t **quv_read_image_uint8_matrix(const char *name, int *w, int *h);
QUV_API float **quv_read_image_float_matrix(const char *name, int *w, int *h);

/* reading: one channel (colour images are turned into luma) */
QUV_API float *quv_read_image_float(const char *name, int *w, int *h);
QUV_API double *quv_read_image_double(const char *name, int *w, int *h);
QUV_API int *quv_read_image_int(const char *name, int *w, int *h);
QUV_API uint8_t *quv_read_image_uint8(const char *name, int *w, int *h);

/* reading: any number of axes; sizes needs room for 4 entries */
QUV_API void *quv_read_nd_image_as_stored(const char *name, int *dimension,
        int *sizes, int *d, int *sample_size, bool *floating, bool *is_signed);
QUV_API void *quv_read_nd_image_as_desired(const char *name, int *dimension,
        int *sizes, int *d, int sample_size, bool floating, bool is_signed);

/* releases any buffer returned by a read function (never NULL) */
QUV_API void quv_free(void *p);

/* writing */
QUV_API void quv_write_image_float_vec(const char *filename, float *x, int w, int h, int d);
QUV_API void quv_write_image_double_vec(const char *filename, double *x, int w, int h, int d);
QUV_API void quv_write_image_int_vec(const char *filename, int *x, int w, int h, int d);
QUV_API void quv_write_image_uint8_vec(const char *filename, uint8_t *x, int w, int h, int d);
QUV_API void quv_write_image_uint16_vec(const char *filename, uint16_t *x, int w, int h, int d);
QUV_API void quv_write_image_float_split(const char *filename, float *x, int w, int h, int d);
QUV_API void quv_write_image_double_split(const char *filename, double *x, int w, int h, int d);
QUV_API void quv_write_image_int_split(const char *filename, int *x, int w, int h, int d);
QUV_API void quv_write_image_uint8_split(const char *filename, uint8_t *x, int w, int h, int d);
QUV_API void quv_write_image_float(const char *filename, float *x, int w, int h);
QUV_API void quv_write_image_double(const char *filename, double *x, int w, int h);
QUV_API void quv_write_image_int(const char *filename, int *x, int w, int h);
QUV_API void quv_write_image_uint8_matrix(const char *filename, uint8_t **x, int w, int h);
QUV_API void quv_write_image_uint8_matrix_rgb(const char *filename, uint8_t (**x)[3], int w, int h);

#ifdef __cplusplus
}
#endif

#endif /* QUV_H */
