// PFM maps ("PF" colour, "Pf" grey).  The scale is parsed and then ignored:
// rows stay top first and nothing is swapped by its sign, so samples are in
// machine order both ways; the writer puts out a scale of -1.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

int read_beheaded_pfm(quv_image *x, FILE *f, char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    QUV_ASSERT(header[1] == 'F' || header[1] == 'f');
    const int channels = header[1] == 'F' ? 3 : 1;

    if (!is_space(pick_char_for_sure(f)))
        return -1;
    long long w, h;
    float scale;
    if (3 != fscanf(f, "%lld %lld\n%g", &w, &h, &scale))
        return -2;
    if (!is_space(pick_char_for_sure(f)))
        return -3;

    int width = header_size(w, "pfm"), height = header_size(h, "pfm");
    int n = quv::checked_count("pfm image", {width, height, channels}, sizeof(float));
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -4;
    put_in_record(x, width, height, channels, QUV_TYPE_FLOAT, samples.release());
    return 0;
}

void quv_write_image_as_pfm(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 1 || x->pixel_dimension == 3);
    int n = quv::sample_count(x, "pfm image");

    quv::stream_guard f(xfopen(filename, "w"));
    fprintf(f.get(), "P%c\n%d %d\n%g\n", x->pixel_dimension == 1 ? 'f' : 'F',
            x->sizes[0], x->sizes[1], -1.0);
    fwrite(x->data, sizeof(float), (size_t)n, f.get());
    f.close();
}

bool sniff_pfm(const char *b, int)
{
    return b[0] == 'P' && (b[1] == 'F' || b[1] == 'f');
}
