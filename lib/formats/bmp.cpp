// BMP files are recognised (so that they do not go to the converter) and
// refused.
#include "../quv_internal.h"
#include "../formats.h"

int read_beheaded_bmp(quv_image *, FILE *, char *, int)
{
    fail("BMP reader not yet finished");
}

bool sniff_bmp(const char *b, int)
{
    return b[0] == 'B' && b[1] == 'M';
}
