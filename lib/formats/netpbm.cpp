// Netpbm-family files ("P1" to "P9", and "Q1" to "Q9" with a depth: stacks
// of images).  Every digit is read as Netpbm's byte or 16-bit maps ("P1" and
// "P4" are not bit maps here), and samples are never scaled by the maxval.
// The writers: text maps from floats (truncated, never clamped), and the
// dispatch's own choice for names that select no other format.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

namespace {

const size_t chunk_bytes = 1 << 14;

void llegeix_floats_en_bytes(FILE *f, float *x, int n)
{
    unsigned char chunk[chunk_bytes];
    for (int done = 0; done < n;) {
        int k = n - done < (int)chunk_bytes ? n - done : (int)chunk_bytes;
        quv::check_interrupt();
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
        quv::check_interrupt();
        read_bytes_for_sure(f, chunk, 2 * (size_t)k);
        for (int i = 0; i < k; i++) // big-endian
            x[done + i] = (float)(256 * chunk[2 * i] + chunk[2 * i + 1]);
        done += k;
    }
}

} // namespace

// Netpbm raster numbers: text, bytes (maxval below 256) or big-endian
// 16-bit samples, as floats.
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

namespace {

struct qnm_header {
    int w, h, d = 1, pd = 1, m;
    bool use_ascii;
};

// The header after the magic, up to the one white space byte before the
// samples; nonzero: the code of the reader's refusal.
int read_qnm_header(qnm_header *q, FILE *f, const char *header, int nheader)
{
    QUV_ASSERT(nheader == 2);
    const char c1 = header[0];
    const int c2 = header[1] - '0';

    // gaps (comments allowed) only after the magic, the width, the depth and
    // the pixel dimension: after the height a comment makes the next number fail
    eat_spaces_and_comments(f);
    if (!read_header_int(f, &q->w, "netpbm"))
        return -1;
    eat_spaces_and_comments(f);
    if (!read_header_int(f, &q->h, "netpbm"))
        return -2;
    if (c1 == 'Q') {
        if (!read_header_int(f, &q->d, "netpbm"))
            return -3;
        eat_spaces_and_comments(f);
    }
    if (c2 == 7 || c2 == 9) {
        if (!read_header_int(f, &q->pd, "netpbm"))
            return -4;
        eat_spaces_and_comments(f);
    }
    if (!read_header_int(f, &q->m, "netpbm"))
        return -5;
    if (!is_space(pick_char_for_sure(f)))
        return -6;

    q->use_ascii = c2 == 2 || c2 == 3 || c2 == 7;
    if (c2 == 3 || c2 == 6)
        q->pd = 3;
    return 0;
}

} // namespace

int read_beheaded_qnm(quv_image *x, FILE *f, char *header, int nheader)
{
    qnm_header q;
    if (int r = read_qnm_header(&q, f, header, nheader))
        return r;
    int n = quv::checked_count("netpbm image", {q.w, q.h, q.d, q.pd});
    quv::owned<float> samples(quv::bytes_for(n, sizeof(float)));
    read_qnm_numbers(samples.get(), f, n, q.m, q.use_ascii);
    put_in_record(x, q.w, q.h, q.pd, QUV_TYPE_FLOAT, samples.release(), q.d);
    return 0;
}

// The samples come as floats whatever the maxval; a binary map stores bytes
// below 256 and 16 bits up to 65535, where a larger maxval fails the read.
int describe_qnm(image_description *out, FILE *f, char *header, int nheader)
{
    qnm_header q;
    if (int r = read_qnm_header(&q, f, header, nheader))
        return r;
    describe_count("netpbm image", {q.w, q.h, q.d, q.pd}); // as the read counts them
    if (!q.use_ascii && q.m > 65535)
        fail("too large maxval %d", q.m);
    out->pages.push_back(plain_description(q.w, q.h, q.d, q.pd, QUV_TYPE_FLOAT, q.m < 256 ? 8 : 16));
    return 0;
}

void quv_write_image_as_ppm(const char *filename, quv_image *x)
{
    QUV_ASSERT(x->type == QUV_TYPE_FLOAT);
    QUV_ASSERT(x->dimension == 2);
    QUV_ASSERT(x->pixel_dimension == 1 || x->pixel_dimension == 3);
    int n = quv::sample_count(x, "netpbm image");

    quv::output_file f(filename);
    f.print("P%c\n%d %d\n%g\n", x->pixel_dimension == 1 ? '2' : '3',
            x->sizes[0], x->sizes[1], 255.0);
    const float *s = (const float *)x->data;
    const int row = x->sizes[0] * x->pixel_dimension;
    for (int i = 0; i < n; i++) {
        if (i % row == 0)
            quv::check_interrupt();
        f.print("%d\n", quv::truncate_to_int32(s[i]));
    }
    f.commit();
}

// Netpbm for float images of 1 or 3 channels and byte images of 1, 3 or 4
// (the fourth dropped), into a stream the dispatch has opened.
bool netpbm_writes(int type, int channels)
{
    const int t = normalize_type(type);
    return (t == QUV_TYPE_FLOAT && (channels == 1 || channels == 3)) ||
           (t == QUV_TYPE_UINT8 && channels >= 1 && channels <= 4 && channels != 2);
}

void quv_write_image_as_netpbm(quv::output_file &o, const quv_image *x)
{
    QUV_ASSERT(netpbm_writes(x->type, x->pixel_dimension));
    const int t = normalize_type(x->type);
    const int n = quv::nonempty_sample_count(x, "image to write");
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    const int pixels = n / d;
    const int row = w * d; // samples between two looks at the host's interrupt
    if (d == 1 && t == QUV_TYPE_FLOAT) {
        o.print("P2\n%d %d\n%d\n", w, h, 65535);
        const float *v = (const float *)x->data;
        for (int i = 0; i < n; i++) {
            if (i % row == 0)
                quv::check_interrupt();
            o.print("%a\n", (double)v[i]);
        }
    } else if (d == 3 && t == QUV_TYPE_FLOAT) {
        o.print("P3\n%d %d\n%d\n", w, h, 65535);
        const float *v = (const float *)x->data;
        for (int i = 0; i < n; i++) {
            if (i % row == 0)
                quv::check_interrupt();
            o.print(QUV_NETPBM_SAMPLE "\n", (double)v[i]);
        }
    } else if ((d == 1 || d == 3) && t == QUV_TYPE_UINT8) {
        const uint8_t *v = (const uint8_t *)x->data;
        if (pixels > 10000) { // large images go out as raw bytes
            o.print("P%c\n%d %d\n255\n", d == 1 ? '5' : '6', w, h);
            for (int y = 0; y < h; y++) {
                quv::check_interrupt();
                o.put(v + (size_t)y * row, (size_t)row);
            }
        } else {
            o.print("P%c\n%d %d\n255\n", d == 1 ? '2' : '3', w, h);
            for (int i = 0; i < n; i++) {
                if (i % row == 0)
                    quv::check_interrupt();
                o.print("%d\n", v[i]);
            }
        }
    } else {
        quv::message("QUV WARNING: assuming 4 chanels mean RGBA\n");
        o.print("P3\n%d %d\n255\n", w, h);
        const uint8_t *v = (const uint8_t *)x->data;
        for (int i = 0; i < pixels; i++) {
            if (i % w == 0)
                quv::check_interrupt();
            o.print("%d\n%d\n%d\n", v[4 * i], v[4 * i + 1], v[4 * i + 2]);
        }
    }
}

bool sniff_netpbm(const char *b, int)
{
    return (b[0] == 'P' || b[0] == 'Q') && b[1] >= '1' && b[1] <= '9';
}
