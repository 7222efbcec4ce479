// Not built yet: stands in until its reader lands.
#include "../quv_internal.h"

int read_beheaded_tiff(quv_image *, FILE *, char *, int) { return -17; }
int read_whole_tiff(quv_image *, const char *) { return -17; }
bool comma_named_tiff(const char *) { return false; }
