// Not built yet: stands in until its code lands.
#include "../quv_internal.h"

void quv_write_image_as_png(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_tiff(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_tiff_smarter(const char *filename, quv_image *x) { fail("not built yet"); }
