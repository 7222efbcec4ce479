// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_whatever(quv_image *, FILE *, char *, int) { return -17; }
