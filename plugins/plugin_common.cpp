#include "plugin_common.h"
#include "front_write.h"

#include <cstdarg>
#include <cstdio>

namespace quv_plugin {

namespace {
// 64 x 64 tiles: one tile of each side stays in the first-level cache
constexpr int tile = 64;
char error_buffer[4096];
}

template <class Out, class In>
void columns_to_interleaved(Out *out, const In *in, int w, int h, int d)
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
