// Not built yet: stands in until its code lands.
#include "../quv_internal.h"

int read_beheaded_qnm(quv_image *x, FILE *f, char *header, int nheader) { fail("not built yet"); }
int read_beheaded_pcm(quv_image *x, FILE *f, char *header, int nheader) { fail("not built yet"); }
int read_qnm_numbers(float *x, FILE *f, int n, int m, bool use_ascii) { fail("not built yet"); }
