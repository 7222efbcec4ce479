// Sample-type conversion between the eight basic types, unpacking of 1-, 2-
// and 4-bit samples, and the channel changes of the typed reads (replication
// of one channel, luma of three or four).
#include "../quv_internal.h"

#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// double to float relies on IEEE behaviour: overflow gives infinity, NaN stays NaN
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "IEEE floating point required");

namespace {

// Samples change type by two routes that have to give equal results: convert_datum handles one
// sample through a switch over type pairs, and convert_data looks up a loop for the pair in a
// table built at compile time. quv_convert_samples applies the second route to a whole image. The
// unpacking functions spread packed bytes into a buffer that the caller supplies. The channel
// changes, like convert_data, fill a new buffer completely before the old one is freed and
// replaced, so a rule changed in one route must be changed in the other, while ownership follows
// one pattern throughout.
template <class T> T load(const void *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The type of v decides how many bytes are written, so the casts at the call sites matter: a
// uint8_t writes one byte, a uint16_t two. Copying bytes also means that p needs no alignment.
template <class T> void store(void *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// The low bits of an integer, as a sample of type D.  Conversion to the
// unsigned type is modular; the unsigned-to-signed step keeps the pattern
// (GCC and Clang define it so; C++20 requires it).
template <class D, class S> D keep_low_bits(S v)
{
    static_assert(std::is_integral_v<D> && std::is_integral_v<S>, "integers only");
    // For example, int16_t 300 becomes 44 as uint8_t, and uint8_t 200 becomes -56 as int8_t, the
    // same eight bits read as signed.
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(v));
}

// Truncation toward zero as the hardware does it: NaN and values whose
// truncation is out of range give the lowest integer.  Written out because
// the plain C++ cast is undefined for them.
int64_t truncate_to_64_bits(double v)
{
    // -2^63 is exact in double, and nothing lies between it and the next double below
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        return static_cast<int64_t>(v);
    // The low 32 bits of this value are zero, so a NaN or 1e30 on its way to uint32_t ends as 0.
    return INT64_MIN;
}

// Round half up and clamp to 0 ... M; NaN gives 0.
template <class D> D round_and_clamp(double v)
{
    // Both types used here, uint8_t and uint16_t, have a maximum that double holds exactly. With M
    // = 255, an input of 2.5 gives 3, 254.5 reaches 255, and -0.5 gives 0.
    constexpr double M = std::numeric_limits<D>::max();
    double e = v + 0.5;
    // The comparison is negated so that NaN, for which every ordering test is false, takes this
    // branch and never reaches the cast.
    if (!(e > 0))
        return 0;
    // The cast below sees only values strictly between 0 and M, where it is defined and truncation
    // equals rounding down.
    if (!(e < M))
        return std::numeric_limits<D>::max();
    return static_cast<D>(e);
}

// ---------------------------------------------------------------------------
// the bulk path: the rule follows from the two types, one loop per pair

template <class D, class S> inline D sample_cast(S v)
{
    // The order of these tests carries the rule: a floating destination is settled first, then a
    // floating source, and only integer pairs reach the last two branches.
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(v); // nearest for int and double to float; exact otherwise
    } else if constexpr (std::is_floating_point_v<S>) {
        // Narrow unsigned types round and clamp; the others truncate and wrap. uint32_t goes
        // through 64 bits because 3000000000.0 does not fit an int32_t, and on that path -1.0
        // becomes 4294967295.
        if constexpr (std::is_unsigned_v<D> && sizeof(D) <= 2)
            return round_and_clamp<D>(v);
        else if constexpr (std::is_unsigned_v<D>)
            return keep_low_bits<D>(truncate_to_64_bits(v));
        else
            return keep_low_bits<D>(quv::truncate_to_int32(v));
    } else if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, uint16_t>) {
        // A uint16_t 300 gives 255 here, whereas an int16_t 300 takes the next branch and wraps to
        // 44.
        return v > 255 ? uint8_t(255) : uint8_t(v); // the one saturating integer pair
    } else {
        return keep_low_bits<D>(v); // bit copy, sign or zero extension, or wrap
    }
}

#ifdef __SSE2__
// Floating-point samples to 8 or 16 bits, sixteen at a time, with the very
// results of round_and_clamp: e = v + 0.5 in double; maxpd gives its second
// operand, 0, when e is NaN or not above 0 (-0 included); minpd then caps at
// M, and truncation of what is left is the cast.
constexpr bool vector_rounding = true;

inline __m128i round_clamp_4(__m128d lo, __m128d hi, __m128d top)
{
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    // The operand order is essential: the sum has to be the first operand of the maximum, because
    // the instruction returns the second one when either is NaN. After that step no NaN is left
    // for the minimum, and the cap keeps the values within int32 range for the conversion.
    const __m128i a = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_add_pd(lo, half), zero), top));
    const __m128i b = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_add_pd(hi, half), zero), top));
    // Each conversion leaves its two results in the low half of its register, so joining the low
    // halves restores the order of the samples.
    return _mm_unpacklo_epi64(a, b); // four int32 in 0 ... M
}

// samples k ... k + 3 as two pairs of doubles
inline void load_4(const double *s, __m128d &lo, __m128d &hi)
{
    lo = _mm_loadu_pd(s);
    hi = _mm_loadu_pd(s + 2);
}

inline void load_4(const float *s, __m128d &lo, __m128d &hi)
{
    const __m128 f = _mm_loadu_ps(s);
    lo = _mm_cvtps_pd(f);
    // The widening instruction reads only the two low floats, so the upper pair is moved down
    // first.
    hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

// The overload of load_4 picks the source type. Floats are widened exactly before 0.5 is added, so
// the sum is formed in double, as in round_and_clamp.
template <class S> inline __m128i rounded_4(const S *s, __m128d top)
{
    __m128d lo, hi;
    load_4(s, lo, hi);
    return round_clamp_4(lo, hi, top);
}

// Returns how many samples were written, a multiple of 16, and leaves the rest to the caller. With
// n = 35 it converts 32, and the scalar loop in convert_run does the last 3.
template <class S> int round_run_vector(uint8_t *d, const S *s, int n)
{
    const __m128d top = _mm_set1_pd(255.0);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // Both packing steps saturate, but the values already lie in 0 ... 255, so they only
        // narrow. The groups are packed in source order, which keeps sample i at byte i.
        const __m128i w0 = _mm_packs_epi32(rounded_4(s + i, top), rounded_4(s + i + 4, top));
        const __m128i w1 = _mm_packs_epi32(rounded_4(s + i + 8, top), rounded_4(s + i + 12, top));
        _mm_storeu_si128((__m128i *)(d + i), _mm_packus_epi16(w0, w1));
    }
    return i;
}

// Works like the 8-bit version but in steps of eight, since eight 16-bit results fill a register.
template <class S> int round_run_vector(uint16_t *d, const S *s, int n)
{
    const __m128d top = _mm_set1_pd(65535.0);
    const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(-32768);
    int i = 0;
    for (; i + 8 <= n; i += 8) { // SSE2 packs signed: shift to -32768 ... 32767 and back
        // Without the shift, the signed pack would cut 40000 down to 32767. Shifted, it is 7232,
        // which survives the pack, and flipping the top bit gives 40000 again; 0 travels as -32768
        // and returns to 0.
        const __m128i a = _mm_sub_epi32(rounded_4(s + i, top), bias);
        const __m128i b = _mm_sub_epi32(rounded_4(s + i + 4, top), bias);
        _mm_storeu_si128((__m128i *)(d + i), _mm_xor_si128(_mm_packs_epi32(a, b), flip));
    }
    return i;
}
#else
constexpr bool vector_rounding = false;
// Zero samples done means that the scalar loop has to start from the first one.
template <class D, class S> int round_run_vector(D *, const S *, int) { return 0; }
#endif

// Reads and writes go through typed pointers, so both buffers must be aligned for their types,
// unlike those of convert_datum. They must also be separate: widening in place would overwrite
// samples not yet read.
template <class D, class S> void convert_run(void *dest, const void *src, int n)
{
    D *d = static_cast<D *>(dest);
    const S *s = static_cast<const S *>(src);
    int i = 0;
    // This condition has to select the same pairs as the rounding branch of sample_cast, because
    // the vector code knows no other rule. The tail then continues at i with identical results.
    if constexpr (vector_rounding && std::is_floating_point_v<S> && std::is_unsigned_v<D> && sizeof(D) <= 2)
        i = round_run_vector(d, s, n);
    for (; i < n; i++)
        d[i] = sample_cast<D>(s[i]);
}

// The general template has no body, so a type code without a specialization below stops
// compilation instead of picking a wrong width.
template <int T> struct basic_sample;
template <> struct basic_sample<QUV_TYPE_INT8> { using type = int8_t; };
template <> struct basic_sample<QUV_TYPE_UINT8> { using type = uint8_t; };
template <> struct basic_sample<QUV_TYPE_INT16> { using type = int16_t; };
template <> struct basic_sample<QUV_TYPE_UINT16> { using type = uint16_t; };
template <> struct basic_sample<QUV_TYPE_INT32> { using type = int32_t; };
template <> struct basic_sample<QUV_TYPE_UINT32> { using type = uint32_t; };
template <> struct basic_sample<QUV_TYPE_FLOAT> { using type = float; };
template <> struct basic_sample<QUV_TYPE_DOUBLE> { using type = double; };

using run_fn = void (*)(void *, const void *, int);
constexpr int basic_count = (int)(sizeof basic_types / sizeof basic_types[0]);

// A type paired with itself gets no loop, so a copy is never generated under the name of a
// conversion.
template <int D, int S> constexpr run_fn run_for()
{
    if constexpr (D == S)
        return nullptr;
    else
        return &convert_run<typename basic_sample<D>::type, typename basic_sample<S>::type>;
}

template <int D, int... S>
constexpr std::array<run_fn, basic_count> runs_to(std::integer_sequence<int, S...>)
{
    // The entries follow the order of basic_types, and basic_type_index must number the types in
    // that same order, or a lookup would return the loop of another pair.
    return {run_for<D, basic_types[S]>()...};
}

template <int... D>
constexpr std::array<std::array<run_fn, basic_count>, basic_count>
runs_table(std::integer_sequence<int, D...>)
{
    // Naming the functions here is what instantiates them: eight types against eight, less the
    // diagonal, make 56 loops.
    return {runs_to<basic_types[D]>(std::make_integer_sequence<int, basic_count>())...};
}

// [index of dest][index of src]; null for a type with itself
constexpr auto runs = runs_table(std::make_integer_sequence<int, basic_count>());

// Null stands for two cases, a type outside the basic ones and a type with itself; convert_data
// reports both as a bad conversion.
run_fn run_for_pair(int dest_type, int src_type)
{
    const int d = basic_type_index(dest_type), s = basic_type_index(src_type);
    if (d < 0 || s < 0)
        return nullptr;
    return runs[d][s];
}

// Being constexpr, the key can serve as a case label. Two listed pairs with the same key would be
// duplicate labels and would not compile.
constexpr int pair_key(int dest_type, int src_type)
{
    return 77 * dest_type + src_type;
}

} // namespace

// The per-sample rules, one case per ordered pair, as the conversion table
// reads.  convert_data takes the same results from the loops above.
void convert_datum(void *dest, const void *src, int dest_type, int src_type)
{
    // Narrowing cases load the unsigned type of the source's width, so the mask works on the plain
    // bit pattern and the sign plays no part. Destinations are often stored as unsigned too,
    // because only the bytes count.
    switch (pair_key(dest_type, src_type)) {
    // to INT8
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_UINT8): store(dest, load<uint8_t>(src)); return;
    // For example, -2 is 0xfffe and keeps 0xfe, which is -2 again as an 8-bit value, while 300 is
    // 0x012c and keeps 0x2c, which is 44.
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_INT16): store(dest, uint8_t(load<uint16_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_UINT16): store(dest, uint8_t(load<uint16_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_INT32): store(dest, uint8_t(load<uint32_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_UINT32): store(dest, uint8_t(load<uint32_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_FLOAT):
        store(dest, uint8_t(uint32_t(quv::truncate_to_int32(load<float>(src))) & 0xff)); return;
    case pair_key(QUV_TYPE_INT8, QUV_TYPE_DOUBLE):
        store(dest, uint8_t(uint32_t(quv::truncate_to_int32(load<double>(src))) & 0xff)); return;
    // to UINT8
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_INT8): store(dest, load<uint8_t>(src)); return;
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_INT16): store(dest, uint8_t(load<uint16_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_UINT16): {
        uint16_t v = load<uint16_t>(src);
        // Written the other way round from sample_cast but with the same results: 254 stays, and
        // 255 and above give 255.
        store(dest, uint8_t(v < 255 ? v : 255));
        return;
    }
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_INT32): store(dest, uint8_t(load<uint32_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_UINT32): store(dest, uint8_t(load<uint32_t>(src) & 0xff)); return;
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_FLOAT): store(dest, round_and_clamp<uint8_t>(load<float>(src))); return;
    case pair_key(QUV_TYPE_UINT8, QUV_TYPE_DOUBLE): store(dest, round_and_clamp<uint8_t>(load<double>(src))); return;
    // to INT16
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_INT8): store(dest, int16_t(load<int8_t>(src))); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_UINT8): store(dest, uint16_t(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_UINT16): store(dest, load<uint16_t>(src)); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_INT32): store(dest, uint16_t(load<uint32_t>(src) & 0xffff)); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_UINT32): store(dest, uint16_t(load<uint32_t>(src) & 0xffff)); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_FLOAT):
        store(dest, uint16_t(uint32_t(quv::truncate_to_int32(load<float>(src))) & 0xffff)); return;
    case pair_key(QUV_TYPE_INT16, QUV_TYPE_DOUBLE):
        store(dest, uint16_t(uint32_t(quv::truncate_to_int32(load<double>(src))) & 0xffff)); return;
    // to UINT16
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_INT8): store(dest, uint16_t(int16_t(load<int8_t>(src)))); return;
    // The signed step in between extends the sign: -1 becomes 65535. Going through uint8_t would
    // give 255 instead.
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_UINT8): store(dest, uint16_t(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_INT16): store(dest, load<uint16_t>(src)); return;
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_INT32): store(dest, uint16_t(load<uint32_t>(src) & 0xffff)); return;
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_UINT32): store(dest, uint16_t(load<uint32_t>(src) & 0xffff)); return;
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_FLOAT): store(dest, round_and_clamp<uint16_t>(load<float>(src))); return;
    case pair_key(QUV_TYPE_UINT16, QUV_TYPE_DOUBLE): store(dest, round_and_clamp<uint16_t>(load<double>(src))); return;
    // to INT32
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_INT8): store(dest, int32_t(load<int8_t>(src))); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_UINT8): store(dest, int32_t(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_INT16): store(dest, int32_t(load<int16_t>(src))); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_UINT16): store(dest, int32_t(load<uint16_t>(src))); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_UINT32): store(dest, load<uint32_t>(src)); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_FLOAT): store(dest, quv::truncate_to_int32(load<float>(src))); return;
    case pair_key(QUV_TYPE_INT32, QUV_TYPE_DOUBLE): store(dest, quv::truncate_to_int32(load<double>(src))); return;
    // to UINT32
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_INT8): store(dest, uint32_t(int32_t(load<int8_t>(src)))); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_UINT8): store(dest, uint32_t(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_INT16): store(dest, uint32_t(int32_t(load<int16_t>(src)))); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_UINT16): store(dest, uint32_t(load<uint16_t>(src))); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_INT32): store(dest, load<uint32_t>(src)); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_FLOAT):
        // Truncating in 64 bits first keeps values from 2^31 up to 2^32 - 1 intact, and the mask
        // then wraps the rest.
        store(dest, uint32_t(uint64_t(truncate_to_64_bits(load<float>(src))) & 0xffffffffu)); return;
    case pair_key(QUV_TYPE_UINT32, QUV_TYPE_DOUBLE):
        store(dest, uint32_t(uint64_t(truncate_to_64_bits(load<double>(src))) & 0xffffffffu)); return;
    // to FLOAT
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_INT8): store(dest, float(load<int8_t>(src))); return;
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_UINT8): store(dest, float(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_INT16): store(dest, float(load<int16_t>(src))); return;
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_UINT16): store(dest, float(load<uint16_t>(src))); return;
    // A float has 24 significant bits, so large integers are rounded to the nearest one it can
    // hold: 16777217 becomes 16777216.
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_INT32): store(dest, float(load<int32_t>(src))); return;
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_UINT32): store(dest, float(load<uint32_t>(src))); return;
    case pair_key(QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE): store(dest, float(load<double>(src))); return;
    // to DOUBLE
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_INT8): store(dest, double(load<int8_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_UINT8): store(dest, double(load<uint8_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_INT16): store(dest, double(load<int16_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_UINT16): store(dest, double(load<uint16_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_INT32): store(dest, double(load<int32_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_UINT32): store(dest, double(load<uint32_t>(src))); return;
    case pair_key(QUV_TYPE_DOUBLE, QUV_TYPE_FLOAT): store(dest, double(load<float>(src))); return;
    // Equal types end here as well, since no case lists them; callers have to handle a plain copy
    // themselves.
    default:
        fail("bad conversion from %d to %d", src_type, dest_type);
    }
}

// Takes over src on success and returns a new buffer that the caller must release with xfree. The
// source must therefore be a heap block that xfree accepts, and its old pointer is dead after the
// call.
void *convert_data(void *src, int n, int dest_type, int src_type)
{
    size_t src_width = quv_type_size(src_type);
    size_t dest_width = quv_type_size(dest_type);
    do_nop("converting %d samples from %s to %s\n", n, quv_strtyp(src_type), quv_strtyp(dest_type));
    do_nop("src width = %zu\n", src_width);
    do_nop("dest width = %zu\n", dest_width);
    // The trace reads a sample, so it needs at least one to be present.
    if (src_type == QUV_TYPE_FLOAT && n > 0)
        do_nop("first float sample = %g\n", (double)load<float>(src));
    quv::owned<void> dest(quv::bytes_for(n, dest_width));
    run_fn run = run_for_pair(dest_type, src_type);
    if (!run)
        fail("bad conversion from %d to %d", src_type, dest_type);
    quv::prefault(dest.get(), quv::bytes_for(n, dest_width));
    run(dest.get(), src, n);
    xfree(src); // only now: on a failure above the caller still owns src
    return dest.release();
}

void quv_convert_samples(quv_image *x, int type)
{
    // convert_data frees the old samples on their own, so they must be a separate block and not
    // part of a larger one.
    QUV_ASSERT(!x->contiguous_data);
    int from = normalize_type(x->type);
    int to = normalize_type(type);
    // The comparison uses normalized types, so two names of one type count as equal; the image
    // then keeps both its data and its old type name.
    if (from == to)
        return;
    do_nop("converting from %s to %s\n", quv_strtyp(from), quv_strtyp(to));
    int n = quv_image_number_of_samples(x);
    // If the conversion fails, neither field has been assigned, and the image still describes its
    // old samples.
    x->data = convert_data(x->data, n, to, from);
    // The type is stored as the caller gave it, not in its normalized form.
    x->type = type;
}

// ---------------------------------------------------------------------------
// packed samples: the most significant end of a byte comes first

void unpack_bits_to_bytes(uint8_t *dest, uint8_t b)
{
    // For example, 0xa0 gives 1, 0, 1, 0, 0, 0, 0, 0.
    for (int k = 0; k < 8; k++)
        dest[k] = (b >> (7 - k)) & 1;
}

void unpack_couples_to_bytes(uint8_t *dest, uint8_t b)
{
    // The shifts are 6, 4, 2 and 0, so 0x1b gives 0, 1, 2, 3.
    for (int k = 0; k < 4; k++)
        dest[k] = (b >> (6 - 2 * k)) & 3;
}

void unpack_nibbles_to_bytes(uint8_t *dest, uint8_t b)
{
    dest[0] = b >> 4;
    dest[1] = b & 15;
}

// n counts packed bytes, not samples, so dest needs n * 8 / bits bytes and any padding bits are
// unpacked as well. The values stay raw, for instance 0 ... 3 for two bits. The buffers must not
// overlap: the output of the first byte would overwrite later input.
void unpack_to_bytes_here(uint8_t *dest, const uint8_t *src, int n, int bits)
{
    QUV_ASSERT(bits==1 || bits==2 || bits==4);
    int per_byte = 8 / bits;
    for (int i = 0; i < n; i++) {
        // The product is formed in size_t because it can exceed an int: 300,000,000 bytes of 1-bit
        // samples unpack to 2,400,000,000.
        uint8_t *out = dest + (size_t)i * per_byte;
        switch (bits) {
        case 1: unpack_bits_to_bytes(out, src[i]); break;
        case 2: unpack_couples_to_bytes(out, src[i]); break;
        default: unpack_nibbles_to_bytes(out, src[i]); break;
        }
    }
}

// ---------------------------------------------------------------------------
// channel changes

namespace {

// A block of B bytes without numeric meaning, so one copy loop serves all sample types of that
// width and changes no bit pattern.
template <size_t B> struct sample_bytes {
    unsigned char b[B];
};

// The copies of a sample lie next to each other: with d = 3, the input a, b becomes a, a, a, b, b,
// b.
template <class T> void replicate(void *dest, const void *src, int n, int d)
{
    T *out = static_cast<T *>(dest);
    const T *in = static_cast<const T *>(src);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < d; j++)
            out[(size_t)i * d + j] = in[i];
}

// The luma weights, the first two products added first.
inline double luma(double r, double g, double b)
{
    // Floating-point addition depends on grouping, and a change in the last bit can move a
    // truncated result by one. For 200, 100, 50 the sum is 59.8 + 58.7 + 5.7 = 124.2, stored as
    // 124 in an integer sample.
    return (0.299 * r + 0.587 * g) + 0.114 * b;
}

// y truncated toward zero for integer samples, rounded for float ones;
// the samples past the third (alpha) are dropped.
template <class T> void weigh_luma(void *dest, const void *src, int n, int d)
{
    T *out = static_cast<T *>(dest);
    const T *in = static_cast<const T *>(src);
    for (int i = 0; i < n; i++) {
        const T *p = in + (size_t)i * d;
        // No clamp is needed for integer samples: the weights are positive and add up to 1, so the
        // result stays within the range of the three inputs.
        out[i] = static_cast<T>(luma(p[0], p[1], p[2]));
    }
}

void replace_with_luma(quv_image *x, int d, const char *unsupported, bool uint16_ok)
{
    int t = normalize_type(x->type);
    // The type is checked before anything is allocated or changed, so a refused image is left as
    // it was.
    if (t != QUV_TYPE_UINT8 && t != QUV_TYPE_FLOAT && !(uint16_ok && t == QUV_TYPE_UINT16))
        fail("%s", unsupported);
    // This counts pixels, not samples, because the result holds one value for each pixel.
    int n = quv_image_number_of_elements(x);
    size_t width = quv_type_size(t);
    quv::owned<void> out(quv::bytes_for(n, width));
    switch (t) {
    case QUV_TYPE_UINT8: weigh_luma<uint8_t>(out.get(), x->data, n, d); break;
    case QUV_TYPE_UINT16: weigh_luma<uint16_t>(out.get(), x->data, n, d); break;
    // The check above lets only three types through, so what remains here is float.
    default: weigh_luma<float>(out.get(), x->data, n, d); break;
    }
    // The old samples are freed only once all pixels have been weighed. The channel count changes
    // together with the data, and the sample type stays the same.
    xfree(x->data);
    x->data = out.release();
    x->pixel_dimension = 1;
}

} // namespace

// Turns a one-channel image into one with pixel_dimension equal channels. Only the sample width
// matters, so types that the luma functions refuse can be replicated too.
void quv_hacky_colorize(quv_image *x, int pixel_dimension)
{
    QUV_ASSERT(!x->contiguous_data);
    if (x->pixel_dimension != 1)
        fail("please, do not colorize color stuff");
    int n = quv_image_number_of_elements(x);
    size_t width = quv_image_sample_size(x);
    // The new total is checked before the allocation, because sample counts are kept in int and
    // multiplying by the channel count could exceed it.
    int samples = quv::checked_count("colorized image", {n, pixel_dimension});
    quv::owned<void> out(quv::bytes_for(samples, width));
    switch (width) {
    case 1: replicate<sample_bytes<1>>(out.get(), x->data, n, pixel_dimension); break;
    case 2: replicate<sample_bytes<2>>(out.get(), x->data, n, pixel_dimension); break;
    case 4: replicate<sample_bytes<4>>(out.get(), x->data, n, pixel_dimension); break;
    case 8: replicate<sample_bytes<8>>(out.get(), x->data, n, pixel_dimension); break;
    case 16: replicate<sample_bytes<16>>(out.get(), x->data, n, pixel_dimension); break;
    // A negated string literal is false, so reaching this line fails the assertion and shows the
    // text.
    default: QUV_ASSERT(!"sample width of a usable type");
    }
    xfree(x->data);
    x->data = out.release();
    x->pixel_dimension = pixel_dimension;
}

void quv_hacky_uncolorize(quv_image *x)
{
    QUV_ASSERT(!x->contiguous_data);
    if (x->pixel_dimension != 3)
        fail("please, do not uncolorize non-color stuff");
    QUV_ASSERT(x->pixel_dimension == 3);
    replace_with_luma(x, 3, "uncolorize type not supported", true);
}

// Differs from quv_hacky_uncolorize in two ways: it needs four channels, and it refuses 16-bit
// samples. The fourth channel is ignored rather than blended in, so a fully transparent pixel
// still contributes its colour.
void quv_hacky_uncolorizea(quv_image *x)
{
    QUV_ASSERT(!x->contiguous_data);
    if (x->pixel_dimension != 4)
        fail("please, do not uncolorizea non-colora stuff");
    QUV_ASSERT(x->pixel_dimension == 4);
    replace_with_luma(x, 4, "uncolorizea type not supported", false);
}
