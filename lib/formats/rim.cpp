// RIM files: cimage (bytes, "MI"/"IM"), fimage (floats, "IR"/"RI") and
// ccimage (planes of bytes or floats, "WE"/"VI").  The second letter order
// of each pair flips the header byte order; rim_getshort and rim_getint take
// that flag in opposite senses, and fimage samples are swapped only for "RI".
// The writers make cimages and fimages, header fields most significant byte
// first.
#include "../quv_internal.h"
#include "../formats.h"

#include <cstring>

namespace {

// The flag of the magic's letter order means little-endian shorts and
// big-endian ints.
int rim_getshort(FILE *f, bool flag)
{
    return get_u16(f, flag ? byte_order::little : byte_order::big);
}

int rim_getint(FILE *f, bool flag)
{
    return get_i32(f, flag ? byte_order::big : byte_order::little);
}

// What a RIM header says, as the read decides it: the sizes, the channels
// and their type, and how the samples are laid out after the header.
struct rim_layout {
    const char *what; // the sample count's name
    int w, h, channels, type;
    size_t item;
    bool planes;     // ccimage: one plane per channel
    bool swap;       // fimage samples of "RI"
};

// cimage and fimage: three 16-bit fields, 28 more, then the comment.
void read_rim_cimage_or_fimage_header(rim_layout *L, FILE *f, bool flag, bool floats)
{
    int lencomm = rim_getshort(f, flag);
    int dx = rim_getshort(f, flag);
    int dy = rim_getshort(f, flag);
    read_bytes_for_sure(f, nullptr, 28 * 2 + (size_t)lencomm);
    L->what = floats ? "rim fimage" : "rim cimage";
    L->w = dx;
    L->h = dy;
    L->channels = 1;
    L->type = floats ? QUV_TYPE_FLOAT : QUV_TYPE_UINT8;
    L->item = floats ? sizeof(float) : 1;
    L->planes = false;
    L->swap = floats && flag;
}

void read_rim_ccimage_header(rim_layout *L, FILE *f, bool flag)
{
    int magic = rim_getshort(f, flag);
    if (magic != 0x4956 && magic != 0x5649 && magic != 0x4557 && magic != 0x5745)
        fail("bad ccimage header %x", magic);
    int np = rim_getint(f, flag);
    int nrow = rim_getint(f, flag);
    int ncol = rim_getint(f, flag);
    int band = rim_getint(f, flag);
    int form = rim_getint(f, flag);
    int cmtsize = rim_getint(f, flag);
    (void)band;
    (void)cmtsize;

    if (form == 0x8001) {
        L->item = 1;
        L->type = QUV_TYPE_UINT8;
    } else if (form == 0xC004) {
        L->item = sizeof(float);
        L->type = QUV_TYPE_FLOAT;
    } else {
        fail("unsupported PM_form %x", (unsigned)form);
    }
    L->what = "rim ccimage";
    L->w = ncol;
    L->h = nrow;
    L->channels = np;
    L->planes = true;
    L->swap = false;
}

// The header after the magic, up to the samples.
void read_rim_header(rim_layout *L, FILE *f, const char *header)
{
    const char a = header[0], b = header[1];
    if (a == 'I' && b == 'R') return read_rim_cimage_or_fimage_header(L, f, false, true);
    if (a == 'R' && b == 'I') return read_rim_cimage_or_fimage_header(L, f, true, true);
    if (a == 'M' && b == 'I') return read_rim_cimage_or_fimage_header(L, f, false, false);
    if (a == 'I' && b == 'M') return read_rim_cimage_or_fimage_header(L, f, true, false);
    if (a == 'W' && b == 'E') return read_rim_ccimage_header(L, f, false);
    if (a == 'V' && b == 'I') return read_rim_ccimage_header(L, f, true);
    fail("bad RIM magic 0x%02x 0x%02x", (unsigned char)a, (unsigned char)b);
}

// The samples' count: planes, rows, columns (one plane for a cimage or fimage).
int rim_count(const rim_layout &L)
{
    return quv::checked_count(L.what, {L.channels, L.h, L.w}, L.item);
}

int read_rim_cimage_or_fimage(quv_image *x, FILE *f, const rim_layout &L)
{
    const bool floats = L.type == QUV_TYPE_FLOAT;
    int n = rim_count(L);
    quv::owned<unsigned char> samples(quv::bytes_for(n, L.item));
    size_t got = fread(samples.get(), L.item, (size_t)n, f);
    if (got != (size_t)n) {
        if (floats)
            fail("could not read entire RIM file:\nexpected %zu floats, but got only %zu", (size_t)n, got);
        fail("could not read entire RIM file:\nexpected %zu chars, but got only %zu", (size_t)n, got);
    }
    if (L.swap)
        switch_4endianness(samples.get(), n);
    int sizes[2] = {L.w, L.h};
    quv_wrap_image_struct_around_data(x, 2, sizes, 1, L.type, samples.release());
    return 0;
}

// planes (k, row, column) to interleaved pixels (row, column, k)
template <class T>
void interleave_planes(T *out, const T *in, int np, int nrow, int ncol)
{
    for (int k = 0; k < np; k++)
        for (int i = 0; i < nrow; i++) {
            const T *src = in + (size_t)ncol * ((size_t)i + (size_t)k * nrow);
            T *dst = out + (size_t)i * ncol * np + k;
            for (int j = 0; j < ncol; j++)
                dst[(size_t)j * np] = src[j];
        }
}

int read_rim_ccimage(quv_image *x, FILE *f, const rim_layout &L)
{
    const size_t item = L.item;
    const int np = L.channels, nrow = L.h, ncol = L.w;
    int n = rim_count(L);
    quv::owned<unsigned char> planes(quv::bytes_for(n, item));
    size_t got = fread(planes.get(), item, (size_t)n, f);
    if (got != (size_t)n)
        fail("rim reader failed at reading %zu samples (got only %zu)\n", (size_t)n, got);

    quv::owned<unsigned char> pixels(quv::bytes_for(n, item));
    if (item == 1)
        interleave_planes(pixels.get(), planes.get(), np, nrow, ncol);
    else
        interleave_planes((float *)pixels.get(), (const float *)planes.get(), np, nrow, ncol);
    planes.reset(nullptr);

    int sizes[2] = {ncol, nrow};
    quv_wrap_image_struct_around_data(x, 2, sizes, np, L.type, pixels.release());
    return 0;
}

} // namespace

int read_beheaded_rim(quv_image *x, FILE *f, char *header, int nh)
{
    QUV_ASSERT(nh == 2);
    rim_layout L;
    read_rim_header(&L, f, header);
    if (L.planes)
        return read_rim_ccimage(x, f, L);
    return read_rim_cimage_or_fimage(x, f, L);
}

// The header alone: the count refused as the read's allocation refuses it.
int describe_rim(image_description *out, FILE *f, char *header, int nh)
{
    QUV_ASSERT(nh == 2);
    rim_layout L;
    read_rim_header(&L, f, header);
    describe_count(L.what, {L.channels, L.h, L.w}, L.item);
    out->pages.push_back(plain_description(L.w, L.h, 1, L.channels, L.type, (int)(8 * L.item)));
    return 0;
}

// ---------------------------------------------------------------------------
// writing: header fields most significant byte first, samples in machine order

namespace {

void rim_putshort(quv::output_file &f, uint16_t v)
{
    const unsigned char b[2] = {(unsigned char)(v >> 8), (unsigned char)(v & 0xff)};
    f.put(b, 2);
}

void write_rim(const char *filename, quv_image *x, bool floats)
{
    if (floats) {
        if (x->type != QUV_TYPE_FLOAT)
            fail("fimage expects float data");
        if (x->dimension != 2)
            fail("fimage expects 2d image");
        if (x->pixel_dimension != 1)
            fail("fimage expects gray image");
    } else {
        if (x->type != QUV_TYPE_UINT8)
            fail("cimage expects byte data");
        if (x->dimension != 2)
            fail("cimage expects 2d image");
        if (x->pixel_dimension != 1)
            fail("cimage expects gray image");
    }
    int n = quv::pixel_count(x, floats ? "rim fimage" : "rim cimage");

    quv::output_file f(filename);
    f.put(floats ? "IR" : "MI", 2);
    rim_putshort(f, 2);
    rim_putshort(f, (uint16_t)(x->sizes[0] & 0xffff));
    rim_putshort(f, (uint16_t)(x->sizes[1] & 0xffff));
    for (int i = 0; i < 29; i++)
        rim_putshort(f, 0);
    const size_t item = floats ? sizeof(float) : 1;
    f.put(x->data, item * (size_t)n);
    f.commit();
}

} // namespace

void quv_write_image_as_rim_fimage(const char *filename, quv_image *x)
{
    write_rim(filename, x, true);
}

void quv_write_image_as_rim_cimage(const char *filename, quv_image *x)
{
    write_rim(filename, x, false);
}

bool sniff_rim(const char *b, int)
{
    static const char *const magics[] = {"IR", "RI", "MI", "IM", "WE", "VI"};
    for (const char *m : magics)
        if (b[0] == m[0] && b[1] == m[1])
            return true;
    return false;
}
