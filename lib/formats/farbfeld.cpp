// farbfeld images: "farbfeld", the sizes as big-endian 32-bit numbers, then
// RGBA pixels of big-endian 16-bit samples.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

// Turns a farbfeld stream into a four-channel 16-bit image, or describes it from its header alone.
// Both paths skip the rest of the magic, then take width and height in that order.
int read_beheaded_ffd(quv_image *x, FILE *f, char *, int)
{
    // The sniff matches only "farb"; these four characters complete the eight-byte magic and are
    // skipped unchecked, leaving the stream at the width.
    for (int k = 0; k < 4; k++)
        pick_char_for_sure(f);
    const int w = (int)get_u32(f, byte_order::big);
    const int h = (int)get_u32(f, byte_order::big);

    int n = quv::checked_count("farbfeld image", {w, h, 4}, 2);
    quv::owned<uint16_t> samples(quv::bytes_for(n, 2));
    if (fread(samples.get(), 2, (size_t)n, f) != (size_t)n)
        return 1;
    switch_2endianness(samples.get(), n);

    put_in_record(x, w, h, 4, QUV_TYPE_UINT16, samples.release());
    return 0;
}

int describe_ffd(image_description *out, FILE *f, char *, int)
{
    for (int k = 0; k < 4; k++)
        pick_char_for_sure(f);
    const int w = (int)get_u32(f, byte_order::big);
    const int h = (int)get_u32(f, byte_order::big);
    describe_count("farbfeld image", {w, h, 4}, 2);
    out->pages.push_back(plain_description(w, h, 1, 4, QUV_TYPE_UINT16, 16));
    return 0;
}

bool sniff_farbfeld(const char *b, int)
{
    return 0 == memcmp(b, "farb", 4);
}
