// The copy into a host array: interleaved row-major samples of any basic
// type become column-major double planes in one pass.  Every basic type
// converts to double exactly, so this equals converting to double first and
// reordering after, without the intermediate full-size buffer.
#include "quv_internal.h"

namespace {

// 64 x 64 pixel tiles: the rows read and the columns written of one tile
// stay in cache
constexpr int tile = 64;

template <class S>
void columns_from(double *X, const S *x, int w, int h, int d)
{
    const size_t wh = (size_t)w * h, row = (size_t)w * d;
    for (int i0 = 0; i0 < w; i0 += tile) {
        const int i1 = i0 + tile < w ? i0 + tile : w;
        for (int j0 = 0; j0 < h; j0 += tile) {
            const int j1 = j0 + tile < h ? j0 + tile : h;
            if (d == 1) {
                for (int i = i0; i < i1; i++) {
                    double *col = X + (size_t)i * h;
                    const S *src = x + (size_t)j0 * row + i;
                    for (int j = j0; j < j1; j++, src += row)
                        col[j] = (double)*src;
                }
                continue;
            }
            for (int i = i0; i < i1; i++) {
                for (int l = 0; l < d; l++) {
                    double *col = X + l * wh + (size_t)i * h;
                    const S *src = x + (size_t)j0 * row + (size_t)i * d + l;
                    for (int j = j0; j < j1; j++, src += row)
                        col[j] = (double)*src;
                }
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
