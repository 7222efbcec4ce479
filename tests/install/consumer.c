/* A C program built against an installed quv: its headers, one library. */
#include <quv.h>
#include <quv_host.h>

#include <stdio.h>
#include <string.h>

/* Exit status 2 means wrong usage, 1 a failed check and 0 success. argv[1] is overwritten by the
   first write and must end in .png, as the stored format is compared with "PNG" later. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    uint8_t px[6] = {0, 50, 100, 150, 200, 255};
    quv_write_image_uint8_vec(argv[1], px, 3, 2, 1);
    int w = 0, h = 0, d = 0;
    uint8_t *back = quv_read_image_uint8_vec(argv[1], &w, &h, &d);
    if (!back || w != 3 || h != 2 || d != 1 || memcmp(back, px, sizeof px) != 0) {
        fprintf(stderr, "round trip through %s failed\n", argv[1]);
        return 1;
    }
    quv_free(back);
    /* 4 * 3 * 2 gives 24 samples, so index 23 is the last one. */
    float *z = quv_read_image_float_vec("zero:4x3,2", &w, &h, &d);
    if (!z || w != 4 || h != 3 || d != 2 || z[23] != 0) {
        fprintf(stderr, "zero:4x3,2 read wrong\n");
        return 1;
    }
    quv_free(z);
    if (quv_read_image_float_vec("/nonexistent/x.png", &w, &h, &d) != NULL) {
        fprintf(stderr, "a missing file was read\n");
        return 1;
    }
    /* the host header: the record as stored, its format, a failed write's reason */
    quv_stored_image s;
    if (quv_read_stored(argv[1], &s) != 0 || strcmp(s.format, "PNG") != 0 || s.dimension != 2 ||
        s.sizes[0] != 3 || s.sizes[1] != 2 || s.channels != 1 || quv_type_bytes(s.type) != 1) {
        fprintf(stderr, "%s read wrong as stored\n", argv[1]);
        return 1;
    }
    /* Uses the record just read, so the pixels are valid and only the missing folder can make the
       write fail. */
    int failed = quv_write_stored("/nonexistent/x.png", &s);
    quv_free(s.data); /* keeps the last failure */
    int named = strstr(quv_last_error(), "/nonexistent/x.png") != NULL;
    quv_stored_image one;
    /* The read has to come before the message is looked at: it is the successful read that must
       empty the message left by the failed write. */
    int cleared = quv_read_stored("one:1x1", &one) == 0 && quv_last_error()[0] == '\0';
    if (cleared)
        quv_free(one.data);
    if (!failed || !named || !cleared) {
        fprintf(stderr, "a failed write was not reported\n");
        return 1;
    }
    printf("quv consumer: ok\n");
    return 0;
}
