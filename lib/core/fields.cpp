// Header fields and byte order: the numbers that several formats read from
// their headers, checked as they are read, and the byte swaps of samples
// stored in the other order.
#include "../quv_internal.h"

#include <climits>
#include <cstring>

int header_size(long long v, const char *format)
{
    if (!fits_int(v))
        fail("%s header size %lld out of range (%d to %d allowed)", format, v, INT_MIN, INT_MAX);
    return (int)v;
}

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


void llegeix_floats_en_ascii(FILE *f, float *x, int n)
{
    for (int i = 0; i < n; i++) {
        if (i % 4096 == 0) // a long text sees the host's interrupt now and then
            quv::check_interrupt();
        if (1 != fscanf(f, "%f ", x + i))
            fail("no s'han pogut llegir %d numerets del fitxer &%p\n", n, (void *)f);
    }
}

// ---------------------------------------------------------------------------
// byte order

int get_u16(FILE *f, byte_order order)
{
    int a = pick_char_for_sure(f);
    int b = pick_char_for_sure(f);
    return order == byte_order::little ? a + 256 * b : 256 * a + b;
}

uint32_t u32_at(const unsigned char *p, byte_order order)
{
    const uint32_t b[4] = {p[0], p[1], p[2], p[3]};
    return order == byte_order::big ? (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]
                                    : b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
}

uint32_t get_u32(FILE *f, byte_order order)
{
    unsigned char b[4];
    for (unsigned char &c : b)
        c = (unsigned char)pick_char_for_sure(f);
    return u32_at(b, order);
}

int32_t get_i32(FILE *f, byte_order order)
{
    uint32_t v = get_u32(f, order);
    int32_t r;
    memcpy(&r, &v, sizeof r);
    return r;
}

void swap_two_bytes(uint8_t *p)
{
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void switch_2endianness(void *data, int n)
{
    unsigned char *p = static_cast<unsigned char *>(data);
    for (int i = 0; i < n; i++, p += 2)
        swap_two_bytes(p);
}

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

void reverse_bytes(unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n / 2; i++) {
        unsigned char t = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = t;
    }
}

// ---------------------------------------------------------------------------
// counts of a record

int quv::pixel_count(const quv_image *x, const char *what)
{
    return checked_count(what, {x->sizes[0], x->sizes[1]});
}

int quv::sample_count(const quv_image *x, const char *what)
{
    return checked_count(what, {x->sizes[0], x->sizes[1], x->pixel_dimension});
}

int quv::nonempty_sample_count(const quv_image *x, const char *what)
{
    int n = sample_count(x, what);
    if (n <= 0)
        xfree(xmalloc(bytes_for(n, 1)));
    QUV_ASSERT(n > 0); // the allocator grants neither count
    return n;
}
