// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_bmp(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_pfm(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_flo(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_juv(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_lum(quv_image *, FILE *, char *, int) { return -17; }
