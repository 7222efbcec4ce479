// PCM float-pair fields: "PC", the width, the height and a scale (printed,
// not applied), then interleaved pairs of floats in machine order.
#include "../quv_internal.h"
#include "../formats.h"

namespace {

// "PC" read, the width, the height and the scale, then one white-space
// byte: 0, or the reader's code for what is missing.
int read_pcm_header(FILE *f, int *w, int *h, float *scale)
{
    if (!read_header_int(f, w, "pcm"))
        return -1;
    if (!read_header_int(f, h, "pcm"))
        return -2;
    if (1 != fscanf(f, " %g", scale))
        return -3;
    if (!is_space(pick_char_for_sure(f)))
        return -6;
    return 0;
}

} // namespace

int read_beheaded_pcm(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    QUV_ASSERT(nheader == 2);
    int w, h;
    float s;
    if (const int r = read_pcm_header(f, &w, &h, &s))
        return r;
    quv::message("%d PCM w h scale = %d %d %g\n", nheader, w, h, s);

    int n = quv::checked_count("pcm image", {w, h, 2});
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -7;
    put_in_record(x, w, h, 2, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int describe_pcm(image_description *out, FILE *f, char *header, int nheader)
{
    (void)header;
    QUV_ASSERT(nheader == 2);
    int w, h;
    float s;
    if (const int r = read_pcm_header(f, &w, &h, &s))
        return r;
    describe_count("pcm image", {w, h, 2}, sizeof(float));
    out->pages.push_back(plain_description(w, h, 1, 2, QUV_TYPE_FLOAT, 32));
    return 0;
}

bool sniff_pcm(const char *b, int)
{
    return b[0] == 'P' && b[1] == 'C';
}
