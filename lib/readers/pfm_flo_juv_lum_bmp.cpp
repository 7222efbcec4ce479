// PFM maps, FLO and JUV two-channel float fields, the two LUM layouts, and
// BMP, which is recognised but refused.  The PFM scale is parsed and then
// ignored (rows stay top first, nothing is swapped by its sign); samples are
// in machine order except LUM floats, which are big-endian.
#include "../quv_internal.h"

#include <climits>
#include <cstring>

namespace {

// A size parsed with "%lld" (the same text that "%d" takes) and refused
// when it does not fit an int, instead of wrapping.
int header_size(long long v, const char *format)
{
    // The test runs on the 64-bit value before the cast, so 4294967297 is refused instead of
    // becoming 1. Zero and negative sizes pass; the callers hand them on to checked_count.
    if (v < INT_MIN || v > INT_MAX)
        fail("%s header size %lld out of range (%d to %d allowed)", format, v, INT_MIN, INT_MAX);
    return (int)v;
}

// Readers call this last, once every sample has been read, so a short read returns with x
// untouched. The buffer arrives already released from its owner and belongs to the record from
// then on.
void fill_record(quv_image *x, int w, int h, int pd, int type, void *data)
{
    int sizes[2] = {w, h};
    quv_image_fill(x, 2, sizes, type, pd);
    x->data = data;
}

// Big-endian pair: bytes 0x02 0x80 give 512 + 128 = 640. The unsigned casts matter where char is
// signed, since 0x80 would otherwise count as -128 and give 384.
int lum_pickshort(const char *p)
{
    return 256 * (unsigned char)p[0] + (unsigned char)p[1];
}

int read_beheaded_lum12(quv_image *x, FILE *f, char *header, int nheader)
{
    int w, h;
    // Sizes are machine-order ints at bytes 0 and 4; memcpy avoids any alignment demand on header.
    memcpy(&w, header, sizeof w);
    memcpy(&h, header + 4, sizeof h);
    // Samples start at byte 11968 of the file, and nheader of those bytes are already consumed.
    read_bytes_for_sure(f, nullptr, (size_t)(11968 - nheader));
    int n = quv::checked_count("lum image", {w, h}, sizeof(uint16_t));
    quv::owned<uint16_t> samples(quv::bytes_for(n, sizeof(uint16_t)));
    if (fread(samples.get(), sizeof(uint16_t), (size_t)n, f) != (size_t)n)
        return -1;
    fill_record(x, w, h, 1, QUV_TYPE_UINT16, samples.release());
    return 0;
}

} // namespace

// n counts samples, not bytes, so data must hold 2 * n bytes.
void switch_2endianness(void *data, int n)
{
    unsigned char *p = static_cast<unsigned char *>(data);
    for (int i = 0; i < n; i++, p += 2) {
        unsigned char t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

// Reverses each group of four in place, 1 2 3 4 becoming 4 3 2 1; n counts groups.
void switch_4endianness(void *data, int n)
{
    unsigned char *p = static_cast<unsigned char *>(data);
    for (int i = 0; i < n; i++, p += 4) {
        unsigned char a = p[0], b = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = b;
        p[3] = a;
    }
}

int read_beheaded_pfm(quv_image *x, FILE *f, char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    QUV_ASSERT(header[1] == 'F' || header[1] == 'f');
    const int channels = header[1] == 'F' ? 3 : 1;

    if (!is_space(pick_char_for_sure(f)))
        return -1;
    long long w, h;
    float scale;
    // The scale conversion stops at the first character after the number and leaves it for the
    // check below.
    if (3 != fscanf(f, "%lld %lld\n%g", &w, &h, &scale))
        return -2;
    // Takes exactly one separator byte. Skipping a run of whitespace could swallow leading sample
    // bytes that happen to equal 0x20 or 0x0a.
    if (!is_space(pick_char_for_sure(f)))
        return -3;

    int width = header_size(w, "pfm"), height = header_size(h, "pfm");
    int n = quv::checked_count("pfm image", {width, height, channels}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -4;
    fill_record(x, width, height, channels, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int read_beheaded_flo(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    (void)nheader;
    // The stream already stands past the header, so the sizes come from it, width first.
    int w = rim_getint(f, false);
    int h = rim_getint(f, false);
    int n = quv::checked_count("flo field", {w, h, 2}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    const size_t bytes = (size_t)n * sizeof(float);
    if (fread(samples.get(), 1, bytes, f) != bytes)
        return -1;
    fill_record(x, w, h, 2, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int read_beheaded_juv(quv_image *x, FILE *f, char *header, int nheader)
{
    const int block_bytes = 255;
    QUV_ASSERT(nheader > 0 && nheader <= block_bytes);
    char block[block_bytes + 1];
    memcpy(block, header, (size_t)nheader);
    // Completes the fixed 255-byte block, so the stream stands at the first sample however short
    // the text is.
    read_bytes_for_sure(f, (unsigned char *)block + nheader, (size_t)(block_bytes - nheader));
    block[block_bytes] = '\0'; // a text up to its first zero byte, or the block's end

    long long w, h;
    // Only the two numbers are counted; a missing closing brace goes unnoticed.
    if (2 != sscanf(block, "#UV {\n dimx %lld dimy %lld\n}\n", &w, &h))
        return -1;
    int width = header_size(w, "juv"), height = header_size(h, "juv");

    int n = quv::checked_count("juv field", {width, height, 2}, sizeof(float));
    // n covers both channels: a 4 by 3 field has n = 24 and plane = 12.
    const int plane = n / 2;
    quv::owned<float> first(quv::bytes_for(plane, sizeof(float)));
    if (fread(first.get(), sizeof(float), (size_t)plane, f) != (size_t)plane)
        return -2;
    quv::owned<float> second(quv::bytes_for(plane, sizeof(float)));
    if (fread(second.get(), sizeof(float), (size_t)plane, f) != (size_t)plane)
        return -2;

    // The file holds one whole plane after the other, while the record wants pairs: a[5] goes to
    // p[10] and b[5] to p[11].
    quv::owned<float> pixels(quv::bytes_for(n, sizeof(float)));
    float *p = pixels.get();
    const float *a = first.get(), *b = second.get();
    for (int i = 0; i < plane; i++) {
        p[2 * i] = a[i];
        p[2 * i + 1] = b[i];
    }
    fill_record(x, width, height, 2, QUV_TYPE_FLOAT, pixels.release());
    return 0;
}

int read_beheaded_lum(quv_image *x, FILE *f, char *header, int nheader)
{
    // Byte 8 selects the layout, so the header must hold at least nine bytes.
    if (header[8] == '1')
        return read_beheaded_lum12(x, f, header, nheader);
    int w = lum_pickshort(header + 2);
    int h = lum_pickshort(header + 6);
    // In this layout the samples start at byte 3988, again counted from the start of the file.
    read_bytes_for_sure(f, nullptr, (size_t)(3988 - nheader));
    int n = quv::checked_count("lum image", {w, h}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -1;
    switch_4endianness(samples.get(), n);
    fill_record(x, w, h, 1, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int read_beheaded_bmp(quv_image *, FILE *, char *, int)
{
    // fail does not return, hence no return value here.
    fail("BMP reader not yet finished");
}
