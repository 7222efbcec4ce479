// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_raw(quv_image *, FILE *, char *, int) { return -17; }
bool raw_prefix(const char *) { return false; }
int read_raw_named_image(quv_image *, const char *) { return -17; }
