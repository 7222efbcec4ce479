// The type table, every question about a sample type, and the image
// record's constructors.
#include "../quv_internal.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Answers questions about sample types from one constant table indexed by type id, and fills in
// image records with the sizes that table gives. Lookups by id first check that the id is in
// range, while lookups by size and kind or by name scan the rows from 1 upwards. The record
// constructors set shape and type first, then attach a pointer they were handed or a buffer they
// allocate. The counting functions check a record's shape before multiplying its sizes.
enum class kind { unsigned_int, signed_int, floating, packed };

// The type table, by id.  `basic` is the sized type that conversions treat
// the id as; `written`: the write dispatch takes it.
// INT is C's int, which the conversions take as UINT32 (its `basic`), so
// that is what its samples are asked as; LONG and LONGLONG are 8 bytes whose
// sign is not tracked (asked as unsigned), told apart from INT64 and UINT64
// only by name.
struct type_row {
    int id;
    const char *name;
    size_t size; // 0: packed, no byte size
    kind k;
    int basic;
    bool written;
};

// Row 0 is a placeholder that lets an id index its row directly. Its name is null, so scans that
// compare names must start at row 1.
constexpr type_row types[] = {
    {0, nullptr, 0, kind::packed, 0, false},
    {QUV_TYPE_INT8, "INT8", 1, kind::signed_int, QUV_TYPE_INT8, true},
    {QUV_TYPE_UINT8, "UINT8", 1, kind::unsigned_int, QUV_TYPE_UINT8, true},
    {QUV_TYPE_INT16, "INT16", 2, kind::signed_int, QUV_TYPE_INT16, true},
    {QUV_TYPE_UINT16, "UINT16", 2, kind::unsigned_int, QUV_TYPE_UINT16, true},
    {QUV_TYPE_INT32, "INT32", 4, kind::signed_int, QUV_TYPE_INT32, false},
    {QUV_TYPE_UINT32, "UINT32", 4, kind::unsigned_int, QUV_TYPE_UINT32, true},
    {QUV_TYPE_FLOAT, "FLOAT", 4, kind::floating, QUV_TYPE_FLOAT, true},
    {QUV_TYPE_DOUBLE, "DOUBLE", 8, kind::floating, QUV_TYPE_DOUBLE, true},
    {QUV_TYPE_LONGDOUBLE, "LONGDOUBLE", 16, kind::floating, QUV_TYPE_LONGDOUBLE, false},
    {QUV_TYPE_INT64, "INT64", 8, kind::signed_int, QUV_TYPE_INT64, false},
    {QUV_TYPE_UINT64, "UINT64", 8, kind::unsigned_int, QUV_TYPE_UINT64, false},
    {QUV_TYPE_HALF, "HALF", 2, kind::floating, QUV_TYPE_HALF, false},
    {QUV_TYPE_UINT1, "UINT1", 0, kind::packed, QUV_TYPE_UINT1, false},
    {QUV_TYPE_UINT2, "UINT2", 0, kind::packed, QUV_TYPE_UINT2, false},
    {QUV_TYPE_UINT4, "UINT4", 0, kind::packed, QUV_TYPE_UINT4, false},
    {QUV_TYPE_CHAR, "CHAR", 1, kind::unsigned_int, QUV_TYPE_UINT8, false},
    {QUV_TYPE_SHORT, "SHORT", 2, kind::signed_int, QUV_TYPE_INT16, false},
    {QUV_TYPE_INT, "INT", 4, kind::signed_int, QUV_TYPE_UINT32, false},
    {QUV_TYPE_LONG, "LONG", 8, kind::unsigned_int, QUV_TYPE_LONG, false},
    {QUV_TYPE_LONGLONG, "LONGLONG", 8, kind::unsigned_int, QUV_TYPE_LONGLONG, false},
};
// The placeholder is not counted, so this is also the highest valid id.
constexpr int type_count = (int)(sizeof types / sizeof types[0]) - 1;

// Runs at compile time, so a row inserted out of id order stops the build instead of shifting
// every later lookup.
constexpr bool table_by_id()
{
    for (int t = 0; t <= type_count; t++)
        if (types[t].id != t || types[types[t].basic].size != types[t].size)
            return false;
    return true;
}
static_assert(table_by_id(), "the type table is indexed by id, and a type's basic type has its size");

bool known(int type) { return type >= 1 && type <= type_count; }

// the sized, unaliased ids, in the order a (size, kind) question is answered
const type_row *find_sized(size_t size, kind k)
{
    // Requiring a row to be its own basic type skips aliases: one unsigned byte gives UINT8, not
    // CHAR. LONG and LONGLONG are their own basic types, so they have to be excluded by id.
    for (int t = 1; t <= type_count; t++)
        if (types[t].basic == t && types[t].size == size && types[t].k == k &&
            t != QUV_TYPE_LONG && t != QUV_TYPE_LONGLONG)
            return &types[t];
    return nullptr;
}
} // namespace

size_t quv_type_size(int type)
{
    // The range test comes first because it guards the indexing. Packed types fail here with the
    // same message as unknown ids.
    if (!known(type) || types[type].size == 0)
        fail("unrecognized type %d", type);
    return types[type].size;
}

// An unknown id comes back unchanged, so the result still needs checking before it indexes the
// table.
int normalize_type(int type)
{
    return known(type) ? types[type].basic : type;
}

bool usable_type(int type)
{
    return known(type) && types[type].size != 0;
}

int basic_type_index(int type)
{
    for (int i = 0; i < (int)(sizeof basic_types / sizeof basic_types[0]); i++)
        if (basic_types[i] == type)
            return i;
    return -1;
}

// The id is taken as given, not normalized: CHAR answers false although its basic type UINT8
// answers true.
bool written_type(int type)
{
    return known(type) && types[type].written;
}

// Two bytes give HALF when floating, INT16 when signed and UINT16 otherwise. Floating together
// with signed is refused, which matches quv_type_unid reporting floats as not signed.
int quv_type_id(size_t sample_size, bool floating, bool is_signed)
{
    if (floating) {
        if (is_signed)
            fail("signed floats are a no-no!");
        if (const type_row *r = find_sized(sample_size, kind::floating))
            return r->id;
        fail("bad float size %zu", sample_size);
    }
    if (const type_row *r = find_sized(sample_size, is_signed ? kind::signed_int : kind::unsigned_int))
        return r->id;
    fail("bad integral size %zu", sample_size);
}

void quv_type_unid(int *sample_size, bool *floating, bool *is_signed, int type)
{
    // For INT this gives UINT32, so the answer is 4 bytes, unsigned. An unknown id passes through
    // and fails in quv_type_size, before types[t] is read.
    int t = normalize_type(type);
    *sample_size = (int)quv_type_size(t);
    *floating = types[t].k == kind::floating;
    *is_signed = types[t].k == kind::signed_int;
}

const char *quv_strtyp(int type)
{
    return known(type) ? types[type].name : "unrecognized";
}

int quv_inttyp(const char *name)
{
    std::string up(name);
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char &c : up)
        c = (char)toupper((unsigned char)c);
    for (int t = 1; t <= type_count; t++)
        if (up == types[t].name)
            return t;
    fail("unrecognized typename \"%s\"", name);
}

extern "C" {

const char *quv_type_name(int type)
{
    return quv_strtyp(type);
}

int quv_type_basic(int type)
{
    return normalize_type(type);
}

// Unlike quv_type_size, unknown and packed types give 0 here instead of a failure.
size_t quv_type_bytes(int type)
{
    return usable_type(type) ? types[type].size : 0;
}

} // extern "C"

// The dimension is not checked here, so callers must keep it within the sizes array. Data is left
// null for the caller to attach.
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
    bool zero = false, overflow = false;
    // For 640 by 480 FLOAT pixels of 3 channels, bytes goes 12, 7680, 3686400. Both flags are
    // sticky: after an overflow the wrapped value may multiply on without overflowing again, and a
    // zero size makes the true product zero whatever overflowed before it.
    for (int i = 0; i < dimension; i++) {
        zero |= sizes[i] == 0;
        overflow |= __builtin_mul_overflow(bytes, (long long)sizes[i], &bytes);
    }
    if (zero)
        bytes = 0;
    else if (overflow)
        bytes = -1;
    x->data = quv::xmalloc_to_fill((size_t)bytes); // every reader fills it whole
}

void put_in_record(quv_image *x, int w, int h, int pd, int type, void *data, int depth)
{
    // A depth of 1 gives a two-dimensional record, and the third size is then not copied.
    int sizes[3] = {w, h, depth};
    quv_image_fill(x, depth == 1 ? 2 : 3, sizes, type, pd);
    x->data = data;
}

// Stores the data pointer itself, without copying samples, so the buffer must outlive the record's
// use of it.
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
    // The dimension is checked before the loop uses it to index sizes.
    QUV_ASSERT(x->dimension > 0);
    QUV_ASSERT(x->dimension <= QUV_MAX_DIMENSION);
    for (int i = 0; i < x->dimension; i++)
        QUV_ASSERT(x->sizes[i] > 0);
    QUV_ASSERT(x->pixel_dimension > 0);
    QUV_ASSERT(usable_type(x->type));
}

// Channels are not counted: 640 by 480 gives 307200 whatever the pixel dimension, and
// quv_image_number_of_samples gives 921600 for 3 channels.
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
