// LUM images: big-endian floats after a 3988-byte header ("FLOA" at byte 8,
// sizes as big-endian 16-bit numbers at bytes 2 and 6), or 16-bit samples in
// machine order after an 11968-byte header ("12LI", sizes as native 32-bit
// integers at bytes 0 and 4).
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

namespace {

int lum_pickshort(const char *p)
{
    return 256 * (unsigned char)p[0] + (unsigned char)p[1];
}

int read_beheaded_lum12(quv_image *x, FILE *f, char *header, int nheader)
{
    int w, h;
    memcpy(&w, header, sizeof w);
    memcpy(&h, header + 4, sizeof h);
    read_bytes_for_sure(f, nullptr, (size_t)(11968 - nheader));
    int n = quv::checked_count("lum image", {w, h}, sizeof(uint16_t));
    quv::owned<uint16_t> samples(quv::bytes_for(n, sizeof(uint16_t)));
    if (fread(samples.get(), sizeof(uint16_t), (size_t)n, f) != (size_t)n)
        return -1;
    put_in_record(x, w, h, 1, QUV_TYPE_UINT16, samples.release());
    return 0;
}

} // namespace

int read_beheaded_lum(quv_image *x, FILE *f, char *header, int nheader)
{
    if (header[8] == '1')
        return read_beheaded_lum12(x, f, header, nheader);
    int w = lum_pickshort(header + 2);
    int h = lum_pickshort(header + 6);
    read_bytes_for_sure(f, nullptr, (size_t)(3988 - nheader));
    int n = quv::checked_count("lum image", {w, h}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -1;
    switch_4endianness(samples.get(), n);
    put_in_record(x, w, h, 1, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

bool sniff_lum(const char *b, int n)
{
    // twelve bytes with no newline among the last four
    return n == 12 && (0 == memcmp(b + 8, "FLOA", 4) || 0 == memcmp(b + 8, "12LI", 4));
}
