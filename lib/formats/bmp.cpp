// BMP files are recognised (so that they do not go to the converter) and
// refused.
#include "../quv_internal.h"
#include "../formats.h"

namespace {

[[noreturn]] void refuse_bmp()
{
    fail("BMP reader not yet finished");
}

} // namespace

int read_beheaded_bmp(quv_image *, FILE *, char *, int)
{
    refuse_bmp();
}

// Nothing to tell of a file that the read refuses unread.
int describe_bmp(image_description *, FILE *, char *, int)
{
    refuse_bmp();
}

bool sniff_bmp(const char *b, int)
{
    return b[0] == 'B' && b[1] == 'M';
}
