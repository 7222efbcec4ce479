// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_png(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_jpeg(quv_image *, FILE *, char *, int) { return -17; }
