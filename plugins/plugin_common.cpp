#include "plugin_common.h"
#include "front_write.h"

#include <cstdarg>
#include <cstdio>

namespace quv_plugin {

namespace {
char error_buffer[4096];
} // namespace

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
