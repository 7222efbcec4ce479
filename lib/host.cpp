// The copy into a host array: interleaved row-major samples of any basic
// type become column-major double planes in one pass.  Every basic type
// converts to double exactly, so this equals converting to double first and
// reordering after, without the intermediate full-size buffer.
#include "quv_internal.h"

#include <cstring>

namespace {

// A tile is up to 64 image rows by as many pixels as fill 256 bytes of one
// row.  Its rows are first copied into a small contiguous buffer, then
// written out column by column.  Walking the image rows in place instead
// would, when a row is a power of two in bytes (width 4096), put every row
// of the tile in the same cache sets, and each line would be fetched again
// for every column it holds.
constexpr int tile_rows = 64;
constexpr size_t tile_row_bytes = 256;

// pixels with more samples than a staged row holds (never from the usual
// formats) take the plain strided walk
template <class S>
void columns_direct(double *X, const S *x, int w, int h, int d)
{
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    for (int i = 0; i < w; i++)
        for (int l = 0; l < d; l++) {
            double *col = X + l * wh + (size_t)i * h;
            const S *src = x + (size_t)i * d + l;
            for (int j = 0; j < h; j++, src += row)
                col[j] = (double)*src;
        }
}

template <class S>
void columns_from(double *X, const S *x, int w, int h, int d)
{
    constexpr size_t span_max = tile_row_bytes / sizeof(S);
    if ((size_t)d > span_max) {
        columns_direct(X, x, w, h, d);
        return;
    }
    const int tile_cols = (int)(span_max / (size_t)d);
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    S buf[tile_rows * span_max];
    for (int i0 = 0; i0 < w; i0 += tile_cols) {
        const int ni = w - i0 < tile_cols ? w - i0 : tile_cols;
        const size_t span = (size_t)ni * d; // samples of one tile row
        for (int j0 = 0; j0 < h; j0 += tile_rows) {
            const int nj = h - j0 < tile_rows ? h - j0 : tile_rows;
            const S *first = x + (size_t)j0 * row + (size_t)i0 * d;
            for (int j = 0; j < nj; j++)
                memcpy(buf + j * span, first + j * row, span * sizeof(S));
            for (int i = 0; i < ni; i++)
                for (int l = 0; l < d; l++) {
                    double *col = X + l * wh + (size_t)(i0 + i) * h + j0;
                    const S *src = buf + (size_t)i * d + l;
                    for (int j = 0; j < nj; j++)
                        col[j] = (double)src[j * span];
                }
        }
    }
}

} // namespace

void quv::samples_to_columns(double *X, const quv_image *x)
{
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    const void *p = x->data;
    switch (normalize_type(x->type)) {
    case QUV_TYPE_INT8: columns_from(X, (const int8_t *)p, w, h, d); break;
    case QUV_TYPE_UINT8: columns_from(X, (const uint8_t *)p, w, h, d); break;
    case QUV_TYPE_INT16: columns_from(X, (const int16_t *)p, w, h, d); break;
    case QUV_TYPE_UINT16: columns_from(X, (const uint16_t *)p, w, h, d); break;
    case QUV_TYPE_INT32: columns_from(X, (const int32_t *)p, w, h, d); break;
    case QUV_TYPE_UINT32: columns_from(X, (const uint32_t *)p, w, h, d); break;
    case QUV_TYPE_FLOAT: columns_from(X, (const float *)p, w, h, d); break;
    case QUV_TYPE_DOUBLE: columns_from(X, (const double *)p, w, h, d); break;
    default: QUV_ASSERT(!"read_for_host hands out basic types only");
    }
}
