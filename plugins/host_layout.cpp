// Host layout: the library's interleaved row-major pixels and a host's
// column-major planes (Octave's, MATLAB's), in both directions.  Reading,
// samples of any basic type become double planes in one pass; every basic
// type converts to double exactly, so this equals converting to double first
// and reordering after, without the intermediate full-size buffer.  Writing,
// the planes become interleaved pixels of the buffer type the write takes.
#include "host_layout.h"
#include "host_pool.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quv_plugin {

namespace {

// The reorders are cut into pieces over the plug-in's pool, each piece a
// range of `units` (columns, or blocks of rows); a piece under this many
// samples is not worth a thread.  The pieces are pure copies and
// conversions, so the result is that of one pass, bit for bit.
constexpr size_t piece_min_samples = (size_t)1 << 16;

template <class F> void over_pieces(size_t samples, int units, F &&f)
{
    long long pieces = pool_width();
    if (pieces > units)
        pieces = units;
    if ((size_t)pieces > samples / piece_min_samples)
        pieces = (long long)(samples / piece_min_samples);
    if (pieces < 2) {
        f(0, units);
        return;
    }
    pool_for((int)pieces, [&](int p) { f((int)(units * p / pieces), (int)(units * (p + 1) / pieces)); });
}

// A tile is up to 64 image rows by as many pixels as fill 256 bytes of one
// row.  Its rows are first copied into a small contiguous buffer, then
// written out column by column.  Walking the image rows in place instead
// would, when a row is a power of two in bytes (width 4096), put every row
// of the tile in the same cache sets, and each line would be fetched again
// for every column it holds.
constexpr int read_tile_rows = 64;
constexpr size_t tile_row_bytes = 256;

// pixels with more samples than a staged row holds (never from the usual
// formats) take the plain strided walk
template <class Out, class S>
void columns_direct(Out *X, const S *x, int w, int h, int d, int c0, int c1, size_t ld)
{
    const size_t wh = (size_t)w * ld, row = (size_t)w * d;
    for (int i = c0; i < c1; i++)
        for (int l = 0; l < d; l++) {
            Out *col = X + l * wh + (size_t)i * ld;
            const S *src = x + (size_t)i * d + l;
            for (int j = 0; j < h; j++, src += row)
                col[j] = (Out)*src;
        }
}

// columns c0 .. c1 - 1 of the h rows at x, into columns of LD elements
// (h, or more for rows that are part of a taller image)
template <class Out, class S>
void columns_from(Out *X, const S *x, int w, int h, int d, int c0, int c1, size_t ld)
{
    constexpr size_t span_max = tile_row_bytes / sizeof(S);
    if ((size_t)d > span_max) {
        columns_direct(X, x, w, h, d, c0, c1, ld);
        return;
    }
    const int tile_cols = (int)(span_max / (size_t)d);
    const size_t wh = (size_t)w * ld, row = (size_t)w * d;
    S buf[read_tile_rows * span_max];
    for (int i0 = c0; i0 < c1; i0 += tile_cols) {
        const int ni = c1 - i0 < tile_cols ? c1 - i0 : tile_cols;
        const size_t span = (size_t)ni * d; // samples of one tile row
        for (int j0 = 0; j0 < h; j0 += read_tile_rows) {
            const int nj = h - j0 < read_tile_rows ? h - j0 : read_tile_rows;
            const S *first = x + (size_t)j0 * row + (size_t)i0 * d;
            for (int j = 0; j < nj; j++)
                memcpy(buf + j * span, first + j * row, span * sizeof(S));
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++) {
                    Out *col = X + l * wh + (size_t)(i0 + i) * ld + j0;
                    const S *src = buf + (size_t)i * d + l;
                    for (int j = 0; j < nj; j++)
                        col[j] = (Out)src[j * span];
                }
        }
    }
}

// Page after page, each page's columns into its plane; the pieces are
// ranges of the pages' columns counted on from one page to the next.
template <class Out, class S>
void stack_from(Out *X, const void *data, int w, int h, int d, int pages, bool mapped = false)
{
    const size_t page = (size_t)w * h * d;
    const S *x = static_cast<const S *>(data);
    if (w < 1 || pages < 1)
        return;
    if ((long long)w * pages > INT_MAX) { // never from a 32-bit sample count; in turn
        for (int p = 0; p < pages; p++)
            columns_from(X + (size_t)p * page, x + (size_t)p * page, w, h, d, 0, w, (size_t)h);
        return;
    }
    const size_t wh = (size_t)w * h;
    over_pieces(page * (size_t)pages, w * pages, [&](int u0, int u1) {
        // the piece's part of the array mapped by the thread that writes it,
        // in runs as long as the layout allows: the system maps pages of
        // several threads at once, one at a time for one
        Out *run = nullptr, *run_end = nullptr;
        for (int p = u0 / w; !mapped && p < pages && (long long)p * w < u1; p++) {
            const int c0 = u0 > p * w ? u0 - p * w : 0, c1 = u1 - p * w < w ? u1 - p * w : w;
            for (int l = 0; l < d; l++) {
                Out *from = X + (size_t)p * page + l * wh + (size_t)c0 * h, *to = from + (size_t)(c1 - c0) * h;
                if (from != run_end) {
                    if (run)
                        quv_prefault(run, (size_t)(run_end - run) * sizeof(Out));
                    run = from;
                }
                run_end = to;
            }
        }
        if (run)
            quv_prefault(run, (size_t)(run_end - run) * sizeof(Out));
        for (int p = u0 / w; p < pages && (long long)p * w < u1; p++) {
            const int c0 = u0 > p * w ? u0 - p * w : 0, c1 = u1 - p * w < w ? u1 - p * w : w;
            columns_from(X + (size_t)p * page, x + (size_t)p * page, w, h, d, c0, c1, (size_t)h);
        }
    });
}

} // namespace

namespace {

// f (S ()) for the sample type S of one of the eight types the host reads
// are handed out in (quv_read_for_host), chosen once, not per sample; false,
// and nothing done, for any other.
template <class F> bool on_host_type(int type, F &&f)
{
    switch (type) {
    case QUV_TYPE_INT8: f(int8_t()); return true;
    case QUV_TYPE_UINT8: f(uint8_t()); return true;
    case QUV_TYPE_INT16: f(int16_t()); return true;
    case QUV_TYPE_UINT16: f(uint16_t()); return true;
    case QUV_TYPE_INT32: f(int32_t()); return true;
    case QUV_TYPE_UINT32: f(uint32_t()); return true;
    case QUV_TYPE_FLOAT: f(float()); return true;
    case QUV_TYPE_DOUBLE: f(double()); return true;
    }
    return false;
}

} // namespace

void samples_to_columns(double *X, const quv_stored_image &x, bool mapped)
{
    const int w = x.sizes[0], h = x.sizes[1], d = x.channels;
    on_host_type(x.type, [&](auto s) { stack_from<double, decltype(s)>(X, x.data, w, h, d, 1, mapped); });
}

void rows_to_columns(double *X, int w, int h, int d, int type, int first, int count, const void *samples,
                     bool in_pieces)
{
    if (first < 0 || count < 1 || first > h - count)
        return;
    on_host_type(type, [&](auto s) {
        const auto *x = static_cast<const decltype(s) *>(samples);
        if (!in_pieces) {
            columns_from(X + first, x, w, count, d, 0, w, (size_t)h);
            return;
        }
        over_pieces((size_t)w * count * d, w,
                    [&](int c0, int c1) { columns_from(X + first, x, w, count, d, c0, c1, (size_t)h); });
    });
}

namespace {

// Any type whose samples are whole numbers of bytes, as doubles (those wider
// than double to the nearest one).
bool stack_to_double(double *X, const quv_stored_image &x)
{
    const int w = x.sizes[0], h = x.sizes[1], d = x.channels, n = x.sizes[2];
    const int basic = quv_type_basic(x.type);
    const auto into = [&](auto s) { stack_from<double, decltype(s)>(X, x.data, w, h, d, n); };
    if (on_host_type(basic, into))
        return true;
    switch (basic) { // the wider ones
    case QUV_TYPE_INT64: into(int64_t()); return true;
    case QUV_TYPE_UINT64: into(uint64_t()); return true;
    case QUV_TYPE_LONGDOUBLE: into((long double)0); return true;
    case QUV_TYPE_LONG: into(0L); return true;
    case QUV_TYPE_LONGLONG: into(0LL); return true;
    }
    return false;
}

template <class T> void stack_as_is(void *X, const quv_stored_image &x)
{
    stack_from<T, T>(static_cast<T *>(X), x.data, x.sizes[0], x.sizes[1], x.channels, x.sizes[2]);
}

} // namespace

int host_type(int stored_type, bool native)
{
    if (!native)
        return QUV_TYPE_DOUBLE;
    const int basic = quv_type_basic(stored_type);
    return on_host_type(basic, [](auto) {}) ? basic : QUV_TYPE_DOUBLE;
}

bool stack_handed(int stored_type)
{
    const int basic = quv_type_basic(stored_type);
    for (int t : {QUV_TYPE_INT64, QUV_TYPE_UINT64, QUV_TYPE_LONGDOUBLE, QUV_TYPE_LONG, QUV_TYPE_LONGLONG})
        if (basic == t)
            return true;
    return basic == host_type(basic, true); // one of the eight
}

bool stack_to_columns(void *X, const quv_stored_image &x, int type)
{
    if (type == QUV_TYPE_DOUBLE)
        return stack_to_double(static_cast<double *>(X), x);
    if (type != quv_type_basic(x.type))
        return false;
    return on_host_type(type, [&](auto s) { stack_as_is<decltype(s)>(X, x); });
}

namespace {
// The reorder is a transpose of each plane (a column of the array becomes
// a run of samples strided by the row length), interleaved with the other
// planes.  It goes by tiles: short pieces of many columns are first copied,
// already converted, into a small staging buffer laid out in the order the
// output row wants them (pixel by pixel, channel by channel), and each output
// row of the tile is then one column of that small matrix, written in long
// runs by register transposes.  The pieces are 32 bytes of input, and the
// piece four tiles further down each column is prefetched: a tile reads from
// hundreds of columns at once, more streams than the hardware follows by
// itself, and a column length such as 4096 would otherwise also put every
// piece in the same cache sets.
constexpr size_t piece_bytes = 32;
constexpr size_t prefetch_bytes = 128;
constexpr size_t staged_bytes = 16384;

template <class In> constexpr int tile_rows() { return (int)(piece_bytes / sizeof(In)); }

// out[j * stride + s] = b[s * rows + j] for s < span, j < nj
template <int rows, class T>
void transpose_scalar(T *out, size_t stride, const T *b, int span, int nj)
{
    for (int j = 0; j < nj; j++) {
        T *dst = out + (size_t)j * stride;
        for (int s = 0; s < span; s++)
            dst[s] = b[(size_t)s * rows + j];
    }
}

#ifdef __SSE2__
// Interleaving of two vectors' low or high halves, by sample size
template <size_t> struct interleave;
template <> struct interleave<1> {
    static __m128i lo(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
    static __m128i hi(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
};
template <> struct interleave<2> {
    static __m128i lo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i hi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
};
template <> struct interleave<4> {
    static __m128i lo(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
    static __m128i hi(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
};
template <> struct interleave<8> {
    static __m128i lo(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
    static __m128i hi(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
};

// A register transpose of an n x n block, n samples to a 16-byte vector (bit
// copies, whatever the samples hold): after log2 n rounds, each interleaving
// row i with row i + n/2 into rows 2i and 2i + 1, row k holds column k.
template <int rows, class T> inline void block_transpose(T *out, size_t stride, const T *b)
{
    constexpr int n = (int)(16 / sizeof(T));
    using mix = interleave<sizeof(T)>;
    __m128i r[n], t[n];
#pragma GCC unroll 16 // whole, so that the blocks stay in registers
    for (int k = 0; k < n; k++)
        r[k] = _mm_loadu_si128((const __m128i *)(b + (size_t)k * rows));
#pragma GCC unroll 4
    for (int round = 1; round < n; round *= 2) {
#pragma GCC unroll 8
        for (int i = 0; i < n / 2; i++) {
            t[2 * i] = mix::lo(r[i], r[i + n / 2]);
            t[2 * i + 1] = mix::hi(r[i], r[i + n / 2]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < n; k++)
            r[k] = t[k];
    }
#pragma GCC unroll 16
    for (int k = 0; k < n; k++)
        _mm_storeu_si128((__m128i *)(out + (size_t)k * stride), r[k]);
}

template <int rows, class T>
void transpose_tile(T *out, size_t stride, const T *b, int span, int nj)
{
    constexpr int n = (int)(16 / sizeof(T));
    static_assert(rows % n == 0, "whole blocks down a full tile");
    const int sn = span / n * n, jn = nj / n * n;
    for (int j0 = 0; j0 < jn; j0 += n)
        for (int s0 = 0; s0 < sn; s0 += n)
            block_transpose<rows>(out + (size_t)j0 * stride + s0, stride, b + (size_t)s0 * rows + j0);
    if (sn < span)
        transpose_scalar<rows>(out + sn, stride, b + (size_t)sn * rows, span - sn, nj);
    if (jn < nj)
        transpose_scalar<rows>(out + (size_t)jn * stride, stride, b + jn, sn, nj - jn);
}
#else
template <int rows, class T>
void transpose_tile(T *out, size_t stride, const T *b, int span, int nj)
{
    transpose_scalar<rows>(out, stride, b, span, nj);
}
#endif

// A hint only: never dereferenced, so it may point past the buffer
inline void prefetch_ahead(const void *p, size_t ahead)
{
    __builtin_prefetch((const void *)((uintptr_t)p + ahead));
}

} // namespace

// rows r0 .. r1 - 1 of the output (r0 a multiple of the tile's rows, or 0)
template <class Out, class In>
void interleave_rows(Out *out, const In *in, int w, int h, int d, int r0, int r1)
{
    constexpr int rows = tile_rows<In>();
    constexpr int span_max = (int)(staged_bytes / (rows * sizeof(Out))); // samples of a tile row
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    if (d > span_max) { // pixels wider than a tile row: the plain walk
        for (int j = r0; j < r1; j++)
            for (int i = 0; i < w; i++)
                for (int l = 0; l < d; l++)
                    out[((size_t)j * w + i) * d + l] = (Out)in[j + (size_t)i * h + l * wh];
        return;
    }
    // whole register blocks across a tile row where the pixels allow it
    constexpr int n = (int)(16 / sizeof(Out));
    const int tile_cols = span_max / d >= n ? span_max / d / n * n : span_max / d;
    alignas(64) Out b[rows * span_max];
    // down the columns first: each piece continues the last one read there
    for (int i0 = 0; i0 < w; i0 += tile_cols) {
        const int ni = w - i0 < tile_cols ? w - i0 : tile_cols;
        for (int j0 = r0; j0 < r1; j0 += rows) {
            const int nj = r1 - j0 < rows ? r1 - j0 : rows;
            // b[(i*d + l)*rows + j] = in[(j0 + j) + (i0 + i)*h + l*wh]
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++) {
                    const In *src = in + l * wh + (size_t)(i0 + i) * h + j0;
                    Out *dst = b + ((size_t)i * d + l) * rows;
                    prefetch_ahead(src, prefetch_bytes);
                    prefetch_ahead(src, prefetch_bytes + piece_bytes - 1);
                    if (nj == rows && std::is_same<Out, In>::value) // a copy of constant size
                        memcpy(dst, src, piece_bytes);
                    else if (nj == rows) // a constant count the compiler unrolls
                        for (int k = 0; k < rows; k++)
                            dst[k] = (Out)src[k];
                    else
                        for (int k = 0; k < nj; k++)
                            dst[k] = (Out)src[k];
                }
            transpose_tile<rows>(out + (size_t)j0 * row + (size_t)i0 * d, row, b, ni * d, nj);
        }
    }
}

// Blocks of the tile's rows over the pool.
template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d)
{
    constexpr int rows = tile_rows<In>();
    const int blocks = (int)(((long long)h + rows - 1) / rows);
    over_pieces((size_t)w * h * d, blocks, [&](int b0, int b1) {
        const long long r1 = (long long)b1 * rows;
        interleave_rows(out, in, w, h, d, b0 * rows, r1 < h ? (int)r1 : h);
    });
}

template void columns_to_interleaved<double, double>(double *, const double *, int, int, int);
template void columns_to_interleaved<float, float>(float *, const float *, int, int, int);
template void columns_to_interleaved<int, int8_t>(int *, const int8_t *, int, int, int);
template void columns_to_interleaved<uint8_t, uint8_t>(uint8_t *, const uint8_t *, int, int, int);
template void columns_to_interleaved<int, int16_t>(int *, const int16_t *, int, int, int);
template void columns_to_interleaved<uint16_t, uint16_t>(uint16_t *, const uint16_t *, int, int, int);
template void columns_to_interleaved<int, int32_t>(int *, const int32_t *, int, int, int);

} // namespace quv_plugin
