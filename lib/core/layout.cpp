// Interleaved and planar pixels, row-pointer matrices, and the in-place
// flips, transpose, reorientation and trim of 2-dimensional images.
#include "../quv_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// A plain byte array has alignment 1 and is copied whole by assignment, so transpose_samples can
// move 16-byte samples through the same loops as the integer widths.
template <size_t B> struct sample_bytes {
    unsigned char b[B];
};

// dst[c * rows + r] = src[r * cols + c]: interleaved to planar is rows = n
// pixels of cols = d samples, planar to interleaved the same with d rows of
// n samples.  A short side is walked innermost, so both buffers stream;
// otherwise square tiles keep both sides in cache.
template <class T> void transpose_samples(T *dst, const T *src, int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const size_t R = (size_t)rows, C = (size_t)cols;
    constexpr size_t narrow = 16, tile = 32;
    // With few columns, such as 3 samples per pixel, the inner loop reads src in order and appends
    // to at most 16 output runs.
    if (C <= narrow) {
        for (size_t r = 0; r < R; r++)
            for (size_t c = 0; c < C; c++)
                dst[c * R + r] = src[r * C + c];
    } else if (R <= narrow) {
        // The mirror case: for each c the inner loop fills dst in order and gathers from at most
        // 16 rows of src.
        for (size_t c = 0; c < C; c++)
            for (size_t r = 0; r < R; r++)
                dst[c * R + r] = src[r * C + c];
    } else {
        for (size_t r0 = 0; r0 < R; r0 += tile)
            for (size_t c0 = 0; c0 < C; c0 += tile) {
                // The last tile of a side is cut at its end: with R = 70 the tiles start at 0, 32
                // and 64, and the third covers only 6 rows.
                size_t r1 = std::min(R, r0 + tile), c1 = std::min(C, c0 + tile);
                for (size_t r = r0; r < r1; r++)
                    for (size_t c = c0; c < c1; c++)
                        dst[c * R + r] = src[r * C + c];
            }
    }
}

// Each listed width gets its own instance with a copy size fixed at compile time; the integer ones
// need buffers aligned for their type. Other widths fall through to the memcpy loop below.
void transpose_any_width(void *dst, const void *src, int rows, int cols, size_t width)
{
    switch (width) {
    case 1: transpose_samples((uint8_t *)dst, (const uint8_t *)src, rows, cols); return;
    case 2: transpose_samples((uint16_t *)dst, (const uint16_t *)src, rows, cols); return;
    case 4: transpose_samples((uint32_t *)dst, (const uint32_t *)src, rows, cols); return;
    case 8: transpose_samples((uint64_t *)dst, (const uint64_t *)src, rows, cols); return;
    case 16:
        transpose_samples((sample_bytes<16> *)dst, (const sample_bytes<16> *)src, rows, cols);
        return;
    default: break;
    }
    // This path does not go through transpose_samples, so it repeats the test; a negative count
    // cast to size_t would become a huge loop bound.
    if (rows <= 0 || cols <= 0)
        return;
    unsigned char *out = static_cast<unsigned char *>(dst);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    for (size_t r = 0; r < (size_t)rows; r++)
        for (size_t c = 0; c < (size_t)cols; c++)
            memcpy(out + (c * rows + r) * width, in + (r * cols + c) * width, width);
}

} // namespace

// Out of place, so dst and src must not overlap. With n = 2 and d = 3, sample 1 of pixel 1 moves
// from src[4] to dst[1 * 2 + 1] = dst[3].
void break_pixels_float(float *dst, const float *src, int n, int d)
{
    transpose_samples(dst, src, n, d);
}

void break_pixels_double(double *dst, const double *src, int n, int d)
{
    transpose_samples(dst, src, n, d);
}

// The inverse of the break functions, got by swapping the two counts: the source is now d rows of
// n samples.
void recover_broken_pixels_uint8(uint8_t *dst, const uint8_t *src, int n, int d)
{
    transpose_samples(dst, src, d, n);
}

void recover_broken_pixels_int(int *dst, const int *src, int n, int d)
{
    transpose_samples(dst, src, d, n);
}

void recover_broken_pixels_float(float *dst, const float *src, int n, int d)
{
    transpose_samples(dst, src, d, n);
}

void recover_broken_pixels_double(double *dst, const double *src, int n, int d)
{
    transpose_samples(dst, src, d, n);
}

void repair_broken_pixels(void *dst, const void *src, int n, int d, int sample_bytes)
{
    // Nothing is written to dst in this case; a negative size would otherwise turn into a huge
    // width in the cast below.
    if (sample_bytes <= 0)
        return;
    transpose_any_width(dst, src, d, n, (size_t)sample_bytes);
}

// The transpose cannot overwrite its own source, so the planes are first copied aside, which needs
// a second buffer as large as buf.
void repair_broken_pixels_inplace(void *buf, int n, int d, int sample_bytes)
{
    int samples = quv::checked_count("pixels to repair", {n, d});
    size_t bytes = quv::bytes_for(samples, (size_t)sample_bytes);
    quv::owned<void> planes(bytes);
    memcpy(planes.get(), buf, bytes);
    repair_broken_pixels(buf, planes.get(), n, d, sample_bytes);
}

// ---------------------------------------------------------------------------
// matrices

void *matrix_build(int w, int h, size_t pixel_bytes)
{
    int pixels = quv::checked_count("matrix", {w, h});
    // A negative size is the allocator's to refuse.  It must not reach the
    // sum below, where its wrapped byte count could come out small.
    if (h < 0 || pixels < 0)
        xmalloc(quv::bytes_for(h < 0 ? h : pixels, sizeof(void *)));
    size_t pointers = (size_t)h * sizeof(void *);
    // One block holds the h row pointers and then the pixels, so a single xfree releases both.
    // With w = 3, h = 2, 4-byte pixels and 8-byte pointers, the rows start at bytes 16 and 28.
    char *block = static_cast<char *>(xmalloc(pointers + quv::bytes_for(pixels, pixel_bytes)));
    void **rows = reinterpret_cast<void **>(block);
    char *start = block + pointers;
    for (int i = 0; i < h; i++)
        rows[i] = start + (size_t)i * (size_t)w * pixel_bytes;
    return block;
}

// Takes over data: the pixels are copied behind the row pointers, at the offset matrix_build uses,
// and data is then freed.
void *wrap_2dmatrix_around_data(void *data, int w, int h, size_t pixel_bytes)
{
    // if building fails, data still belongs to the caller
    char *m = static_cast<char *>(matrix_build(w, h, pixel_bytes));
    size_t bytes = (size_t)w * (size_t)h * pixel_bytes;
    if (bytes)
        memcpy(m + (size_t)h * sizeof(void *), data, bytes);
    xfree(data);
    return m;
}

// ---------------------------------------------------------------------------
// geometry

namespace {

// A view that borrows the image's data, so it is stale once x->data is replaced. Its sides are
// clamped at zero, since a negative size would become huge as size_t.
struct grid {
    unsigned char *p;
    size_t w, h, pixel; // pixel: bytes of one whole pixel
};

// A 1-dimensional image is one row.
grid grid_of(const quv_image *x)
{
    int h = x->dimension >= 2 ? x->sizes[1] : 1;
    size_t pixel = (size_t)x->pixel_dimension * quv_image_sample_size(x);
    return {static_cast<unsigned char *>(x->data), (size_t)std::max(x->sizes[0], 0),
            (size_t)std::max(h, 0), pixel};
}

void require_2d(const quv_image *x)
{
    if (x->dimension != 2)
        fail("can only flip 2-dimensional images");
}

// Swaps pixel (i, j) with (a, b), column first, byte by byte, so the sample type does not matter.
// Nothing checks the bounds: the callers must keep both inside the grid.
void swap_pixel_bytes(const grid &g, size_t i, size_t j, size_t a, size_t b)
{
    unsigned char *p = g.p + (i + j * g.w) * g.pixel;
    unsigned char *q = g.p + (a + b * g.w) * g.pixel;
    for (size_t k = 0; k < g.pixel; k++) {
        unsigned char t = p[k];
        p[k] = q[k];
        q[k] = t;
    }
}

} // namespace

void inplace_swap_pixels(quv_image *x, int i, int j, int a, int b)
{
    require_2d(x);
    swap_pixel_bytes(grid_of(x), (size_t)i, (size_t)j, (size_t)a, (size_t)b);
}

// The flips and the transpose check the dimension once, before the first
// swap, which is where a per-swap check would fail too.
void inplace_flip_horizontal(quv_image *x)
{
    grid g = grid_of(x);
    // Nothing to swap, so this returns before the dimension is checked. For width 5, columns 0 and
    // 4, then 1 and 3 trade places and column 2 stays.
    if (g.w / 2 == 0 || g.h == 0)
        return;
    require_2d(x);
    for (size_t y = 0; y < g.h; y++)
        for (size_t i = 0; i < g.w / 2; i++)
            swap_pixel_bytes(g, i, y, g.w - 1 - i, y);
}

void inplace_flip_vertical(quv_image *x)
{
    grid g = grid_of(x);
    // A 1-dimensional image counts as one row and so returns here unchanged instead of failing.
    if (g.h / 2 == 0 || g.w == 0)
        return;
    require_2d(x);
    for (size_t y = 0; y < g.h / 2; y++)
        for (size_t i = 0; i < g.w; i++)
            swap_pixel_bytes(g, i, y, i, g.h - 1 - y);
}

void inplace_transpose(quv_image *x)
{
    grid g = grid_of(x);
    if (g.w != g.h)
        fail("rectangular inplace transpose not implemented");
    if (g.w < 2)
        return;
    require_2d(x);
    // Only pairs with j < i are visited; running over the whole square would swap each pair twice
    // and restore the image.
    for (size_t i = 0; i < g.w; i++)
        for (size_t j = 0; j < i; j++)
            swap_pixel_bytes(g, i, j, j, i);
}

// An upper case letter flips its axis, and letters out of alphabetical order add a transpose,
// which needs a square image. The flips come first, so they act on the axes as passed in. For 'Y'
// then 'x' the image is flipped horizontally, then transposed.
void inplace_reorient(quv_image *x, int orientation)
{
    // first character in the low byte, the second in the next one
    int first = orientation & 0xff;
    int second = (orientation >> 8) & 0xff;
    auto is_upper = [](int c) { return c >= 'A' && c <= 'Z'; };
    auto to_upper = [](int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    if (is_upper(first))
        inplace_flip_horizontal(x);
    if (is_upper(second))
        inplace_flip_vertical(x);
    if (to_upper(first) > to_upper(second))
        inplace_transpose(x);
}

void trimmed_size(int *w, int *h, int left, int bottom, int right, int top)
{
    // the margins may come from a file's label
    if (left < 0 || bottom < 0 || right < 0 || top < 0)
        fail("bad trim margins left %d, bottom %d, right %d, top %d (none may be negative)",
             left, bottom, right, top);
    // Computed in long long because two large margins could overflow an int. A 100x80 image with
    // left 10, right 20, bottom 5 and top 5 becomes 70x70.
    long long nw = (long long)*w - left - right, nh = (long long)*h - bottom - top;
    if (nw <= 0 || nh <= 0)
        fail("trim of left %d, right %d, bottom %d, top %d leaves no pixels of a %dx%d image",
             left, right, bottom, top, *w, *h);
    *w = (int)nw;
    *h = (int)nh;
}

void inplace_trim(quv_image *x, int left, int bottom, int right, int top)
{
    QUV_ASSERT(2 == x->dimension);
    QUV_ASSERT(!x->contiguous_data);
    int w = x->sizes[0], h = x->sizes[1];
    // Trimmed copies: the image keeps its old sizes until the new pixels are ready.
    int nw = w, nh = h;
    trimmed_size(&nw, &nh, left, bottom, right, top);
    size_t pixel = (size_t)x->pixel_dimension * quv_image_sample_size(x);
    int pixels = quv::checked_count("trimmed image", {nw, nh});
    quv::owned<unsigned char> out(quv::bytes_for(pixels, pixel));
    const unsigned char *in = static_cast<const unsigned char *>(x->data);
    size_t row = (size_t)nw * pixel;
    // Rows are stored from the top, so top sets the first row copied and bottom only shortens the
    // count. With w = 100, left = 10 and top = 5, copying starts at pixel 510.
    for (size_t i = 0; i < (size_t)nh; i++)
        memcpy(out.get() + i * row, in + (((size_t)top + i) * (size_t)w + (size_t)left) * pixel, row);
    // The image changes only after the checks, the allocation and the copy, so a failure in them
    // leaves it as it was.
    x->sizes[0] = nw;
    x->sizes[1] = nh;
    xfree(x->data);
    x->data = out.release();
}
