// The floor's own reorders between interleaved row-major pixels and Octave's
// column-major planes, written apart from the library so that the floor owes
// it nothing.  Both go through 64 x 64 tiles copied into a small contiguous
// buffer: the strided side of the transpose then stays in the first-level
// cache even when the image's row or column length is a power of two, which
// would otherwise map every row of a tile onto the same cache set.
#ifndef QUV_BENCH_FLOOR_KERNELS_H
#define QUV_BENCH_FLOOR_KERNELS_H

#include <cstddef>
#include <cstring>
#include <vector>

namespace floor_kernels {

constexpr int tile = 64;

// X[j + i*h + l*w*h] = x[(j*w + i)*d + l], as double
template <class S> void to_columns(double *X, const S *x, int w, int h, int d)
{
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    std::vector<S> buf((size_t)tile * tile * d);
    for (int i0 = 0; i0 < w; i0 += tile) {
        const int ni = i0 + tile <= w ? tile : w - i0;
        const size_t span = (size_t)ni * d; // samples of one tile row
        for (int j0 = 0; j0 < h; j0 += tile) {
            const int nj = j0 + tile <= h ? tile : h - j0;
            for (int j = 0; j < nj; j++)
                memcpy(&buf[j * span], x + (size_t)(j0 + j) * row + (size_t)i0 * d, span * sizeof(S));
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++) {
                    double *col = X + l * wh + (size_t)(i0 + i) * h + j0;
                    const S *src = &buf[(size_t)i * d + l];
                    for (int j = 0; j < nj; j++)
                        col[j] = (double)src[j * span];
                }
        }
    }
}

// out[(j*w + i)*d + l] = X[j + i*h + l*w*h]
template <class T> void to_rows(T *out, const T *X, int w, int h, int d)
{
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    std::vector<T> buf((size_t)tile * tile * d);
    for (int j0 = 0; j0 < h; j0 += tile) {
        const int nj = j0 + tile <= h ? tile : h - j0;
        for (int i0 = 0; i0 < w; i0 += tile) {
            const int ni = i0 + tile <= w ? tile : w - i0;
            // buf[(i*d + l)*tile + j]: the tile's column pieces, side by side
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++)
                    memcpy(&buf[((size_t)i * d + l) * tile], X + l * wh + (size_t)(i0 + i) * h + j0,
                           nj * sizeof(T));
            const size_t span = (size_t)ni * d;
            for (int j = 0; j < nj; j++) {
                T *dst = out + (size_t)(j0 + j) * row + (size_t)i0 * d;
                for (size_t s = 0; s < span; s++)
                    dst[s] = buf[s * tile + j];
            }
        }
    }
}

} // namespace floor_kernels

#endif
