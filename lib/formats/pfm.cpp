// PFM maps ("PF" colour, "Pf" grey).  The sign of the scale gives the byte
// order of the samples: positive big-endian, negative little-endian; the
// magnitude is not used.  A scale of 0 (of either sign) or NaN gives no
// order, and its samples are taken as little-endian, the order of the
// writer's files on little-endian machines, where such files have always
// read that way.  Rows stay top first, the writer's layout (files that
// store the bottom row first read upside down).  The writer puts out the
// machine's order and the scale that says it: -1 on a little-endian
// machine, 1 on a big-endian one.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

namespace {

// NaN compares false, so it falls with 0 on the little-endian side.
bool big_endian_samples(float scale)
{
    return scale > 0;
}

// After "PF" or "Pf": one white-space byte, the sizes and the scale, one
// white-space byte; 0, or the reader's code for what is missing.
int read_pfm_header(FILE *f, int *width, int *height, float *scale)
{
    if (!is_space(pick_char_for_sure(f)))
        return -1;
    long long w, h;
    if (3 != fscanf(f, "%lld %lld\n%g", &w, &h, scale))
        return -2;
    if (!is_space(pick_char_for_sure(f)))
        return -3;
    *width = header_size(w, "pfm");
    *height = header_size(h, "pfm");
    return 0;
}

} // namespace

int read_beheaded_pfm(quv_image *x, FILE *f, char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    QUV_ASSERT(header[1] == 'F' || header[1] == 'f');
    const int channels = header[1] == 'F' ? 3 : 1;
    int width, height;
    float scale;
    if (const int r = read_pfm_header(f, &width, &height, &scale))
        return r;

    int n = quv::checked_count("pfm image", {width, height, channels}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    quv::forecast(width, height, channels, QUV_TYPE_FLOAT);
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -4;
    if (big_endian_samples(scale) == machine_is_little_endian())
        switch_4endianness(samples.get(), n);
    put_in_record(x, width, height, channels, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

int describe_pfm(image_description *out, FILE *f, char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    const int channels = header[1] == 'F' ? 3 : 1;
    int width, height;
    float scale;
    if (const int r = read_pfm_header(f, &width, &height, &scale))
        return r;
    describe_count("pfm image", {width, height, channels}, sizeof(float));
    out->pages.push_back(plain_description(width, height, 1, channels, QUV_TYPE_FLOAT, 32));
    return 0;
}

void quv_write_image_as_pfm(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 1 || x->pixel_dimension == 3);
    int n = quv::sample_count(x, "pfm image");

    quv::output_file f(filename);
    f.print("P%c\n%d %d\n%g\n", x->pixel_dimension == 1 ? 'f' : 'F',
            x->sizes[0], x->sizes[1], machine_is_little_endian() ? -1.0 : 1.0);
    f.put(x->data, sizeof(float) * (size_t)n);
    f.commit();
}

bool sniff_pfm(const char *b, int)
{
    return b[0] == 'P' && (b[1] == 'F' || b[1] == 'f');
}
