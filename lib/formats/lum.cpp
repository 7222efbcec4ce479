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

// What the header says, as the read decides it; the stream left at the samples.
struct lum_layout {
    int w, h, type;
    size_t sample;
};

void read_lum_header(lum_layout *L, FILE *f, const char *header, int nheader)
{
    if (header[8] == '1') {
        memcpy(&L->w, header, sizeof L->w);
        memcpy(&L->h, header + 4, sizeof L->h);
        read_bytes_for_sure(f, nullptr, (size_t)(11968 - nheader));
        L->type = QUV_TYPE_UINT16;
        L->sample = sizeof(uint16_t);
    } else {
        L->w = lum_pickshort(header + 2);
        L->h = lum_pickshort(header + 6);
        read_bytes_for_sure(f, nullptr, (size_t)(3988 - nheader));
        L->type = QUV_TYPE_FLOAT;
        L->sample = sizeof(float);
    }
}

} // namespace

int read_beheaded_lum(quv_image *x, FILE *f, char *header, int nheader)
{
    lum_layout L;
    read_lum_header(&L, f, header, nheader);
    int n = quv::checked_count("lum image", {L.w, L.h}, L.sample);
    quv::owned<unsigned char> samples(quv::bytes_for(n, L.sample));
    if (fread(samples.get(), L.sample, (size_t)n, f) != (size_t)n)
        return -1;
    if (L.type == QUV_TYPE_FLOAT)
        switch_4endianness(samples.get(), n);
    put_in_record(x, L.w, L.h, 1, L.type, samples.release());
    return 0;
}

int describe_lum(image_description *out, FILE *f, char *header, int nheader)
{
    lum_layout L;
    read_lum_header(&L, f, header, nheader);
    describe_count("lum image", {L.w, L.h}, L.sample);
    out->pages.push_back(plain_description(L.w, L.h, 1, 1, L.type, (int)(8 * L.sample)));
    return 0;
}

bool sniff_lum(const char *b, int n)
{
    // twelve bytes with no newline among the last four
    return n == 12 && (0 == memcmp(b + 8, "FLOA", 4) || 0 == memcmp(b + 8, "12LI", 4));
}
