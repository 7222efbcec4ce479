// Not built yet: stands in until its code lands.
#include "../quv_internal.h"

void quv_write_image_as_juv(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_flo(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_ppm(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_pfm(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_csv(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_rim_fimage(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_rim_cimage(const char *filename, quv_image *x) { fail("not built yet"); }
void quv_write_image_as_asc(const char *filename, quv_image *x) { fail("not built yet"); }
