// Netpbm-family files ("P1" to "P9", and "Q1" to "Q9" with a depth: stacks
// of images) and PCM float-pair fields.  Every digit is read as Netpbm's
// byte or 16-bit maps ("P1" and "P4" are not bit maps here), samples are
// never scaled by the maxval, and the PCM scale is printed but not applied.
#include "../quv_internal.h"

#include <climits>

namespace {

// A decimal number as the conversion "%d" takes it (white space, a sign,
// digits), but a value beyond the int range is refused instead of wrapping.
bool read_header_int(FILE *f, int *out, const char *format)
{
    int c;
    do
        c = getc(f);
    while (is_space(c));
    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = getc(f);
    if (c < '0' || c > '9') {
        if (c != EOF)
            ungetc(c, f);
        return false;
    }
    long long v = 0;
    bool too_large = false;
    for (; c >= '0' && c <= '9'; c = getc(f)) {
        v = 10 * v + (c - '0');
        if (v > (long long)INT_MAX + 1) {
            too_large = true;
            v = (long long)INT_MAX + 1;
        }
    }
    if (c != EOF)
        ungetc(c, f);
    if (too_large || (!negative && v > INT_MAX))
        fail("%s header number out of range (%d to %d allowed)", format, INT_MIN, INT_MAX);
    *out = (int)(negative ? -v : v);
    return true;
}

const size_t chunk_bytes = 1 << 14;

void llegeix_floats_en_ascii(FILE *f, float *x, int n)
{
    for (int i = 0; i < n; i++)
        if (1 != fscanf(f, "%f ", x + i))
            fail("no s'han pogut llegir %d numerets del fitxer &%p\n", n, (void *)f);
}

void llegeix_floats_en_bytes(FILE *f, float *x, int n)
{
    unsigned char chunk[chunk_bytes];
    for (int done = 0; done < n;) {
        int k = n - done < (int)chunk_bytes ? n - done : (int)chunk_bytes;
        read_bytes_for_sure(f, chunk, (size_t)k);
        for (int i = 0; i < k; i++)
            x[done + i] = chunk[i];
        done += k;
    }
}

void llegeix_floats_en_shorts(FILE *f, float *x, int n)
{
    const int per_chunk = (int)(chunk_bytes / 2);
    unsigned char chunk[chunk_bytes];
    for (int done = 0; done < n;) {
        int k = n - done < per_chunk ? n - done : per_chunk;
        read_bytes_for_sure(f, chunk, 2 * (size_t)k);
        for (int i = 0; i < k; i++) // big-endian
            x[done + i] = (float)(256 * chunk[2 * i] + chunk[2 * i + 1]);
        done += k;
    }
}

void fill_float_record(quv_image *x, int w, int h, int d, int pd, float *data)
{
    int sizes[3] = {w, h, d};
    quv_image_fill(x, d == 1 ? 2 : 3, sizes, QUV_TYPE_FLOAT, pd);
    x->data = data;
}

} // namespace

int read_qnm_numbers(float *x, FILE *f, int n, int m, bool use_ascii)
{
    if (use_ascii)
        llegeix_floats_en_ascii(f, x, n);
    else if (m < 256)
        llegeix_floats_en_bytes(f, x, n);
    else if (m <= 65535)
        llegeix_floats_en_shorts(f, x, n);
    else
        fail("too large maxval %d", m);
    return n;
}

int read_beheaded_qnm(quv_image *x, FILE *f, char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    const char c1 = header[0];
    const int c2 = header[1] - '0';
    int w, h, d = 1, pd = 1, m;

    // gaps (comments allowed) only after the magic, the width, the depth and
    // the pixel dimension: after the height a comment makes the next number fail
    eat_spaces_and_comments(f);
    if (!read_header_int(f, &w, "netpbm"))
        return -1;
    eat_spaces_and_comments(f);
    if (!read_header_int(f, &h, "netpbm"))
        return -2;
    if (c1 == 'Q') {
        if (!read_header_int(f, &d, "netpbm"))
            return -3;
        eat_spaces_and_comments(f);
    }
    if (c2 == 7 || c2 == 9) {
        if (!read_header_int(f, &pd, "netpbm"))
            return -4;
        eat_spaces_and_comments(f);
    }
    if (!read_header_int(f, &m, "netpbm"))
        return -5;
    if (!is_space(pick_char_for_sure(f)))
        return -6;

    const bool use_ascii = c2 == 2 || c2 == 3 || c2 == 7;
    if (c2 == 3 || c2 == 6)
        pd = 3;
    int n = quv::checked_count("netpbm image", {w, h, d, pd});
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    read_qnm_numbers(samples.get(), f, n, m, use_ascii);
    fill_float_record(x, w, h, d, pd, samples.release());
    return 0;
}

int read_beheaded_pcm(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    QUV_ASSERT(nheader == 2);
    int w, h;
    float s;
    if (!read_header_int(f, &w, "pcm"))
        return -1;
    if (!read_header_int(f, &h, "pcm"))
        return -2;
    if (1 != fscanf(f, " %g", &s))
        return -3;
    if (!is_space(pick_char_for_sure(f)))
        return -6;
    fprintf(stderr, "%d PCM w h scale = %d %d %g\n", nheader, w, h, s);

    int n = quv::checked_count("pcm image", {w, h, 2});
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    if (fread(samples.get(), sizeof(float), (size_t)n, f) != (size_t)n)
        return -7;
    fill_float_record(x, w, h, 1, 2, samples.release());
    return 0;
}
