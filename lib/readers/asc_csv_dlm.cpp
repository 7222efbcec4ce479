// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_asc(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_csv(quv_image *, FILE *, char *, int) { return -17; }
int read_beheaded_dlm(quv_image *, FILE *, char *, int) { return -17; }
