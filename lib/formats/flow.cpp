// Two-channel float fields of optical flow: FLO ("PIEH", then the sizes as
// little-endian 32-bit integers and interleaved pixels) and JUV (a 255-byte
// text block, then the two planes one after the other).  Samples are in
// machine order.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

// Reads, describes and writes two-channel float fields in two layouts. FLO samples already lie
// interleaved as in memory, so they move in one block, while JUV planes are interleaved on reading
// and split again on writing. The describing functions parse the same headers as the readers but
// stop before the samples. Both writers accept only two-dimensional float images with two
// channels.
int read_beheaded_flo(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    (void)nheader;
    int w = get_i32(f, byte_order::little);
    int h = get_i32(f, byte_order::little);
    int n = quv::checked_count("flo field", {w, h, 2}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    const size_t bytes = (size_t)n * sizeof(float);
    if (fread(samples.get(), 1, bytes, f) != bytes)
        return -1;
    put_in_record(x, w, h, 2, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

namespace {

// The 255-byte text block (its first `nheader` bytes already read): 0 and
// the sizes, or the reader's code for a block that does not give them.
int read_juv_header(FILE *f, const char *header, int nheader, int *width, int *height)
{
    const int block_bytes = 255;
    QUV_ASSERT(nheader > 0 && nheader <= block_bytes);
    char block[block_bytes + 1];
    memcpy(block, header, (size_t)nheader);
    // Takes the block to its full 255 bytes whatever the text's length, because the first plane
    // starts right after it; with 4 bytes already read, 251 are fetched here.
    read_bytes_for_sure(f, (unsigned char *)block + nheader, (size_t)(block_bytes - nheader));
    block[block_bytes] = '\0'; // a text up to its first zero byte, or the block's end

    long long w, h;
    // Scanned as long long so that header_size gets each number before it is narrowed to int.
    if (2 != sscanf(block, "#UV {\n dimx %lld dimy %lld\n}\n", &w, &h))
        return -1;
    *width = header_size(w, "juv");
    *height = header_size(h, "juv");
    return 0;
}

} // namespace

int read_beheaded_juv(quv_image *x, FILE *f, char *header, int nheader)
{
    int width, height;
    if (const int r = read_juv_header(f, header, nheader, &width, &height))
        return r;

    int n = quv::checked_count("juv field", {width, height, 2}, sizeof(float));
    // n counts the samples of both channels, so the half is exact: a 4 by 3 field has n = 24 and
    // 12 floats in each plane.
    const int plane = n / 2;
    quv::owned<float> first(quv::bytes_for(plane, sizeof(float)));
    if (fread(first.get(), sizeof(float), (size_t)plane, f) != (size_t)plane)
        return -2;
    quv::owned<float> second(quv::bytes_for(plane, sizeof(float)));
    if (fread(second.get(), sizeof(float), (size_t)plane, f) != (size_t)plane)
        return -2;

    // Planes 1, 2 and 5, 6 become 1, 5, 2, 6.
    quv::owned<float> pixels(quv::bytes_for(n, sizeof(float)));
    float *p = pixels.get();
    const float *a = first.get(), *b = second.get();
    for (int i = 0; i < plane; i++) {
        p[2 * i] = a[i];
        p[2 * i + 1] = b[i];
    }
    put_in_record(x, width, height, 2, QUV_TYPE_FLOAT, pixels.release());
    return 0;
}

int describe_flo(image_description *out, FILE *f, char *, int)
{
    int w = get_i32(f, byte_order::little);
    int h = get_i32(f, byte_order::little);
    describe_count("flo field", {w, h, 2}, sizeof(float));
    out->pages.push_back(plain_description(w, h, 1, 2, QUV_TYPE_FLOAT, 32));
    return 0;
}

// The planes are not read, so a file cut short after its text block is still described.
int describe_juv(image_description *out, FILE *f, char *header, int nheader)
{
    int width, height;
    if (const int r = read_juv_header(f, header, nheader, &width, &height))
        return r;
    describe_count("juv field", {width, height, 2}, sizeof(float));
    out->pages.push_back(plain_description(width, height, 1, 2, QUV_TYPE_FLOAT, 32));
    return 0;
}

void quv_write_image_as_juv(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 2);
    char header[255];
    memset(header, ' ', sizeof header);
    // For 640 by 480 the text takes 27 bytes and a zero byte follows, where the reader's scan
    // ends; the other 227 stay spaces, so no uninitialised bytes reach the file.
    snprintf(header, sizeof header, "#UV {\n dimx %d dimy %d\n}\n", x->sizes[0], x->sizes[1]);

    // Here n counts pixels, which is also the number of floats in each plane.
    int n = quv::pixel_count(x, "juv field");
    quv::owned<float> first(quv::bytes_for(n, sizeof(float)));
    quv::owned<float> second(quv::bytes_for(n, sizeof(float)));
    const float *s = (const float *)x->data;
    for (int i = 0; i < n; i++) {
        first.get()[i] = s[2 * (size_t)i];
        second.get()[i] = s[2 * (size_t)i + 1];
    }
    quv::output_file f(filename);
    f.put(header, sizeof header);
    f.put(first.get(), sizeof(float) * (size_t)n);
    f.put(second.get(), sizeof(float) * (size_t)n);
    f.commit();
}

void quv_write_image_as_flo(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 2);
    union {
        char c[4];
        float f;
    } pieh = {{'P', 'I', 'E', 'H'}};
    // These four bytes give this float only in little-endian order. The check thus guards the raw
    // writes below, since the reader takes the sizes as little-endian.
    QUV_ASSERT(pieh.f == 202021.25);
    // Unlike in the JUV writer, n counts samples, so it covers both channels.
    int n = quv::sample_count(x, "flo field");

    quv::output_file f(filename);
    f.put(pieh.c, 4);
    int32_t size[2] = {x->sizes[0], x->sizes[1]};
    f.put(size, sizeof size);
    f.put(x->data, sizeof(float) * (size_t)n);
    f.commit();
}

bool sniff_flo(const char *b, int)
{
    return 0 == memcmp(b, "PIEH", 4);
}

bool sniff_juv(const char *b, int)
{
    return 0 == memcmp(b, "#UV", 3);
}
