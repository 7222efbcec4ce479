// Not built yet: stands in until its code lands.
#include "quv_internal.h"

// Each function here passes the same message to fail without reading its arguments, so no sample
// is converted, no buffer is written and no source is freed; convert_data has no return statement
// and so relies on fail not coming back.
void convert_datum(void *dest, const void *src, int dest_type, int src_type) { fail("not built yet"); }
void *convert_data(void *src, int n, int dest_type, int src_type) { fail("not built yet"); }
void quv_convert_samples(quv_image *x, int type) { fail("not built yet"); }
void unpack_bits_to_bytes(uint8_t *dest, uint8_t b) { fail("not built yet"); }
void unpack_couples_to_bytes(uint8_t *dest, uint8_t b) { fail("not built yet"); }
void unpack_nibbles_to_bytes(uint8_t *dest, uint8_t b) { fail("not built yet"); }
void unpack_to_bytes_here(uint8_t *dest, const uint8_t *src, int n, int bits) { fail("not built yet"); }
void quv_hacky_colorize(quv_image *x, int pixel_dimension) { fail("not built yet"); }
void quv_hacky_uncolorize(quv_image *x) { fail("not built yet"); }
void quv_hacky_uncolorizea(quv_image *x) { fail("not built yet"); }
