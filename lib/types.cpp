// Sample types, their names and sizes, and the image record's constructors.
#include "quv_internal.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {
// One row of the table below, found by using the type code itself as the index.
struct type_info {
    const char *name;
    size_t size; // 0: packed, no byte size
};

// The order is the numbering: code 7 must stay FLOAT and code 16 CHAR, so inserting a row in the
// middle renumbers all that follow. Slot 0 only fills the place of code 0, which is no type.
const type_info types[] = {
    {nullptr, 0},        {"INT8", 1},   {"UINT8", 1},  {"INT16", 2},      {"UINT16", 2},
    {"INT32", 4},        {"UINT32", 4}, {"FLOAT", 4},  {"DOUBLE", 8},     {"LONGDOUBLE", 16},
    {"INT64", 8},        {"UINT64", 8}, {"HALF", 2},   {"UINT1", 0},      {"UINT2", 0},
    {"UINT4", 0},        {"CHAR", 1},   {"SHORT", 2},  {"INT", 4},        {"LONG", 8},
    {"LONGLONG", 8},
};

// Guards indexing into the table; the upper bound has to grow along with it.
bool known(int type) { return type >= 1 && type <= 20; }
}

// Bytes per sample. The packed types 13 to 15 are refused too, as they have a name but no
// whole-byte size.
size_t quv_type_size(int type)
{
    if (!known(type) || types[type].size == 0)
        fail("unrecognized type %d", type);
    return types[type].size;
}

// Maps the C-named aliases to sized types; INT becomes UINT32, not INT32. Other codes, even
// unknown ones, come back unchanged without an error.
int normalize_type(int type)
{
    int r = type;
    switch (type) {
    case QUV_TYPE_CHAR: r = QUV_TYPE_UINT8; break;
    case QUV_TYPE_SHORT: r = QUV_TYPE_INT16; break;
    case QUV_TYPE_INT: r = QUV_TYPE_UINT32; break;
    default: break;
    }
    // An alias only relabels samples in place, so both sizes must agree. Unchanged codes skip the
    // test, since asking for the size of a packed type would fail.
    if (r != type)
        QUV_ASSERT(quv_type_size(r) == quv_type_size(type));
    return r;
}

// For floats is_signed must be false, although they can hold negative values; quv_type_unid
// reports them the same way.
int quv_type_id(size_t sample_size, bool floating, bool is_signed)
{
    if (floating) {
        if (is_signed)
            fail("signed floats are a no-no!");
        switch (sample_size) {
        case 4: return QUV_TYPE_FLOAT;
        case 8: return QUV_TYPE_DOUBLE;
        case 16: return QUV_TYPE_LONGDOUBLE;
        case 2: return QUV_TYPE_HALF;
        default: fail("bad float size %zu", sample_size);
        }
    }
    switch (sample_size) {
    case 1: return is_signed ? QUV_TYPE_INT8 : QUV_TYPE_UINT8;
    case 2: return is_signed ? QUV_TYPE_INT16 : QUV_TYPE_UINT16;
    case 4: return is_signed ? QUV_TYPE_INT32 : QUV_TYPE_UINT32;
    case 8: return is_signed ? QUV_TYPE_INT64 : QUV_TYPE_UINT64;
    default: fail("bad integral size %zu", sample_size);
    }
}

void quv_type_unid(int *sample_size, bool *floating, bool *is_signed, int type)
{
    int t = normalize_type(type);
    *sample_size = (int)quv_type_size(t);
    *floating = t == QUV_TYPE_HALF || t == QUV_TYPE_FLOAT || t == QUV_TYPE_DOUBLE ||
                t == QUV_TYPE_LONGDOUBLE;
    *is_signed = t == QUV_TYPE_INT8 || t == QUV_TYPE_INT16 || t == QUV_TYPE_INT32 ||
                 t == QUV_TYPE_INT64;
}

// Never fails, so it can be used on a bad code while reporting it.
const char *quv_strtyp(int type)
{
    return known(type) ? types[type].name : "unrecognized";
}

int quv_inttyp(const char *name)
{
    std::string up(name);
    for (char &c : up)
        c = (char)toupper((unsigned char)c);
    // Starts at 1 because slot 0 has a null name, which must not be compared with a string.
    for (int t = 1; t <= 20; t++)
        if (up == types[t].name)
            return t;
    fail("unrecognized typename \"%s\"", name);
}

// Checks nothing and leaves data null; the caller attaches the samples afterwards.
void quv_image_fill(quv_image *x, int dimension, const int *sizes, int type, int pixel_dimension)
{
    x->dimension = dimension;
    for (int i = 0; i < dimension; i++)
        x->sizes[i] = sizes[i];
    x->type = type;
    x->pixel_dimension = pixel_dimension;
    x->data = nullptr;
    x->format = -1;
    x->tag = -1;
    x->contiguous_data = false;
}

void quv_image_build_independent(quv_image *x, int dimension, const int *sizes, int type,
                                 int pixel_dimension)
{
    QUV_ASSERT(dimension >= 1 && dimension <= 4);
    QUV_ASSERT(pixel_dimension >= 1);
    quv_image_fill(x, dimension, sizes, type, pixel_dimension);
    // a zero or negative product reaches the allocator, which refuses it; so
    // does one past 64 bits (five 32-bit factors can get there), as the
    // largest request
    long long bytes = (long long)quv_type_size(type) * pixel_dimension;
    // A zero size is remembered separately because it must win over an overflow met on another
    // axis.
    bool zero = false, overflow = false;
    for (int i = 0; i < dimension; i++) {
        zero |= sizes[i] == 0;
        overflow |= __builtin_mul_overflow(bytes, (long long)sizes[i], &bytes);
    }
    if (zero)
        bytes = 0;
    else if (overflow)
        bytes = -1;
    x->data = xmalloc((size_t)bytes);
}

// Stores the caller's pointer without copying, so the buffer must outlive the record's use.
quv_image *quv_wrap_image_struct_around_data(quv_image *x, int dimension, const int *sizes,
                                             int pixel_dimension, int type, void *data)
{
    QUV_ASSERT(dimension < QUV_MAX_DIMENSION);
    x->dimension = dimension;
    for (int i = 0; i < dimension; i++)
        x->sizes[i] = sizes[i];
    x->pixel_dimension = pixel_dimension;
    x->type = type;
    x->data = data;
    x->contiguous_data = false;
    x->tag = -42;
    x->format = -42;
    return x;
}

void quv_image_assert_struct_consistency(const quv_image *x)
{
    QUV_ASSERT(x->dimension > 0);
    QUV_ASSERT(x->dimension <= QUV_MAX_DIMENSION);
    for (int i = 0; i < x->dimension; i++)
        QUV_ASSERT(x->sizes[i] > 0);
    QUV_ASSERT(x->pixel_dimension > 0);
    // Leaves out 13 to 15, the packed types.
    QUV_ASSERT((x->type >= 1 && x->type <= 12) || (x->type >= 16 && x->type <= 20));
}

// Counts pixels, not channels: 640 by 480 with 3 channels gives 307200 here and 921600 samples
// below.
int quv_image_number_of_elements(const quv_image *x)
{
    quv_image_assert_struct_consistency(x);
    int r = 1;
    for (int i = 0; i < x->dimension; i++)
        r *= x->sizes[i];
    return r;
}

int quv_image_number_of_samples(const quv_image *x)
{
    return quv_image_number_of_elements(x) * x->pixel_dimension;
}

size_t quv_image_sample_size(const quv_image *x)
{
    return quv_type_size(x->type);
}
