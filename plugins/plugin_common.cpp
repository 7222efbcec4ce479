#include "plugin_common.h"
#include "front_write.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quv_plugin {

namespace {
char error_buffer[4096];

// A tile is 64 image rows by as many pixels as fill a staging buffer of
// 16 kB (whole blocks of 16 where they fit).  Its column pieces are first copied
// into a contiguous buffer in the order the output row wants them (pixel
// by pixel, channel by channel), so that each output row is then one
// column of that small matrix: the strided side (a column length of 4096
// would put every piece in the same cache sets) is read once, in
// contiguous runs.
constexpr int tile = 64;
constexpr size_t staged_bytes = 16384;

// out[j * stride + s] = (Out)b[s * tile + j] for s < span, j < nj
template <class Out, class In>
void transpose_scalar(Out *out, size_t stride, const In *b, int span, int nj)
{
    for (int j = 0; j < nj; j++) {
        Out *dst = out + (size_t)j * stride;
        for (int s = 0; s < span; s++)
            dst[s] = (Out)b[(size_t)s * tile + j];
    }
}

template <class Out, class In>
void transpose_tile(Out *out, size_t stride, const In *b, int span, int nj)
{
    transpose_scalar(out, stride, b, span, nj);
}

#ifdef __SSE2__
// Bytes and 32-bit samples copied unchanged go through register transposes
// of 16 x 16 and 4 x 4 blocks (bit copies, whatever the samples hold); the
// edges of a tile take the scalar loop.
inline void block16_bytes(uint8_t *out, size_t stride, const uint8_t *b)
{
    __m128i r[16], t[16];
    for (int k = 0; k < 16; k++)
        r[k] = _mm_loadu_si128((const __m128i *)(b + (size_t)k * tile));
    // each stage pairs neighbours and halves the run of one column held
    // together: after it, vector (half, group) holds columns half*n + 0..n-1
    for (int m = 0; m < 8; m++) { // two rows each, columns 0-7 and 8-15
        t[m] = _mm_unpacklo_epi8(r[2 * m], r[2 * m + 1]);
        t[8 + m] = _mm_unpackhi_epi8(r[2 * m], r[2 * m + 1]);
    }
    for (int h = 0; h < 16; h += 8)
        for (int q = 0; q < 4; q++) { // four rows each, runs of four columns
            r[h + q] = _mm_unpacklo_epi16(t[h + 2 * q], t[h + 2 * q + 1]);
            r[h + 4 + q] = _mm_unpackhi_epi16(t[h + 2 * q], t[h + 2 * q + 1]);
        }
    for (int h = 0; h < 16; h += 4)
        for (int p = 0; p < 2; p++) { // eight rows each, runs of two columns
            t[h + p] = _mm_unpacklo_epi32(r[h + 2 * p], r[h + 2 * p + 1]);
            t[h + 2 + p] = _mm_unpackhi_epi32(r[h + 2 * p], r[h + 2 * p + 1]);
        }
    for (int h = 0; h < 16; h += 2) { // all sixteen rows of columns h, h + 1
        _mm_storeu_si128((__m128i *)(out + (size_t)h * stride), _mm_unpacklo_epi64(t[h], t[h + 1]));
        _mm_storeu_si128((__m128i *)(out + (size_t)(h + 1) * stride), _mm_unpackhi_epi64(t[h], t[h + 1]));
    }
}

template <class T> inline void block4_words(T *out, size_t stride, const T *b)
{
    static_assert(sizeof(T) == 4, "32-bit samples");
    const __m128i r0 = _mm_loadu_si128((const __m128i *)b);
    const __m128i r1 = _mm_loadu_si128((const __m128i *)(b + tile));
    const __m128i r2 = _mm_loadu_si128((const __m128i *)(b + 2 * tile));
    const __m128i r3 = _mm_loadu_si128((const __m128i *)(b + 3 * tile));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128((__m128i *)(out + stride), _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128((__m128i *)(out + 2 * stride), _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128((__m128i *)(out + 3 * stride), _mm_unpackhi_epi64(t1, t3));
}

template <int n, class T, class Block>
void transpose_blocks(T *out, size_t stride, const T *b, int span, int nj, Block block)
{
    const int sn = span / n * n, jn = nj / n * n;
    for (int j0 = 0; j0 < jn; j0 += n)
        for (int s0 = 0; s0 < sn; s0 += n)
            block(out + (size_t)j0 * stride + s0, stride, b + (size_t)s0 * tile + j0);
    if (sn < span)
        transpose_scalar(out + sn, stride, b + (size_t)sn * tile, span - sn, nj);
    if (jn < nj)
        transpose_scalar(out + (size_t)jn * stride, stride, b + jn, sn, nj - jn);
}

void transpose_tile(uint8_t *out, size_t stride, const uint8_t *b, int span, int nj)
{
    transpose_blocks<16>(out, stride, b, span, nj, block16_bytes);
}

void transpose_tile(float *out, size_t stride, const float *b, int span, int nj)
{
    transpose_blocks<4>(out, stride, b, span, nj, block4_words<float>);
}

void transpose_tile(int32_t *out, size_t stride, const int32_t *b, int span, int nj)
{
    transpose_blocks<4>(out, stride, b, span, nj, block4_words<int32_t>);
}
#endif

// Types without a register transpose: the direct walk of 64 x 64 tiles,
// which measured faster for them than staging with a scalar transpose.
template <class Out, class In>
void interleave_direct(Out *out, const In *in, int w, int h, int d)
{
    const size_t wh = (size_t)w * h;
    for (int j0 = 0; j0 < h; j0 += tile) {
        int j1 = j0 + tile < h ? j0 + tile : h;
        for (int i0 = 0; i0 < w; i0 += tile) {
            int i1 = i0 + tile < w ? i0 + tile : w;
            for (int l = 0; l < d; l++) {
                const In *plane = in + l * wh;
                for (int j = j0; j < j1; j++) {
                    Out *dst = out + ((size_t)j * w + i0) * d + l;
                    const In *src = plane + (size_t)i0 * h + j;
                    for (int i = i0; i < i1; i++, dst += d, src += h)
                        *dst = (Out)*src;
                }
            }
        }
    }
}

template <class Out, class In> constexpr bool has_register_transpose()
{
#ifdef __SSE2__
    return std::is_same<Out, In>::value && (sizeof(In) == 1 || sizeof(In) == 4);
#else
    return false;
#endif
}

} // namespace

template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d)
{
    if (!has_register_transpose<Out, In>()) {
        interleave_direct(out, in, w, h, d);
        return;
    }
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    constexpr int span_max = (int)(staged_bytes / (tile * sizeof(In))); // samples of a tile row
    if (d > span_max) { // pixels wider than a tile row: the plain walk
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                for (int l = 0; l < d; l++)
                    out[((size_t)j * w + i) * d + l] = (Out)in[j + (size_t)i * h + l * wh];
        return;
    }
    // whole register blocks across a tile row where the pixels allow it
    const int tile_cols = span_max / d >= 16 ? span_max / d / 16 * 16 : span_max / d;
    In b[tile * span_max];
    // down the columns first: each column piece continues the last one read
    for (int i0 = 0; i0 < w; i0 += tile_cols) {
        const int ni = w - i0 < tile_cols ? w - i0 : tile_cols;
        for (int j0 = 0; j0 < h; j0 += tile) {
            const int nj = h - j0 < tile ? h - j0 : tile;
            // b[(i*d + l)*tile + j] = in[(j0 + j) + (i0 + i)*h + l*wh]
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++)
                    memcpy(b + ((size_t)i * d + l) * tile, in + l * wh + (size_t)(i0 + i) * h + j0,
                           (size_t)nj * sizeof(In));
            transpose_tile(out + (size_t)j0 * row + (size_t)i0 * d, row, b, ni * d, nj);
        }
    }
}

template void columns_to_interleaved<double, double>(double *, const double *, int, int, int);
template void columns_to_interleaved<float, float>(float *, const float *, int, int, int);
template void columns_to_interleaved<int, int8_t>(int *, const int8_t *, int, int, int);
template void columns_to_interleaved<uint8_t, uint8_t>(uint8_t *, const uint8_t *, int, int, int);
template void columns_to_interleaved<int, int16_t>(int *, const int16_t *, int, int, int);
template void columns_to_interleaved<uint16_t, uint16_t>(uint16_t *, const uint16_t *, int, int, int);
template void columns_to_interleaved<int, int32_t>(int *, const int32_t *, int, int, int);

namespace {
const char *const not_handled =
    "Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.";
const char *const invalid = "Invalid class.";

const class_row class_rows[] = {
    {double_class, reorder_and_write<double, double>, QUV_TYPE_DOUBLE, nullptr},
    {single_class, reorder_and_write<float, float>, QUV_TYPE_FLOAT, nullptr},
    {int8_class, reorder_and_write<int, int8_t>, QUV_TYPE_INT, nullptr},
    {uint8_class, reorder_and_write<uint8_t, uint8_t>, QUV_TYPE_UINT8, nullptr},
    {int16_class, reorder_and_write<int, int16_t>, QUV_TYPE_INT, nullptr},
    {uint16_class, reorder_and_write<uint16_t, uint16_t>, QUV_TYPE_UINT16, nullptr},
    {int32_class, reorder_and_write<int, int32_t>, QUV_TYPE_INT, nullptr},
    {logical_class, nullptr, 0, not_handled},
    {uint32_class, nullptr, 0, not_handled},
    {int64_class, nullptr, 0, not_handled},
    {uint64_class, nullptr, 0, not_handled},
    {unknown_class, nullptr, 0, invalid},
    {cell_class, nullptr, 0, invalid},
    {struct_class, nullptr, 0, invalid},
    {char_class, nullptr, 0, invalid},
    {function_class, nullptr, 0, invalid},
};
} // namespace

const class_row *class_row_of(int id)
{
    for (const class_row &r : class_rows)
        if (r.id == id)
            return &r;
    return nullptr; // void and ids above the function class
}

void set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error_buffer, sizeof error_buffer, fmt, ap);
    va_end(ap);
}

const char *error_text()
{
    return error_buffer;
}

} // namespace quv_plugin
