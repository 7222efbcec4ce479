// Sample conversion between the basic types, packed samples, and the channel
// changes of the typed reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Checks how samples of the eight basic types convert to each other, how image records change type
// and channel count, and how packed samples unpack to bytes. Hand-written edge cases fix the
// conversion rules for both the single-sample and the bulk path; random samples then hold the bulk
// path to the single-sample one, byte for byte. The image tests wrap a record in a scoped holder,
// run an operation on it and look at its buffer, type and channel count. Refused operations are
// run through failure_of, which gives the message to match, and the input is then checked to be
// unchanged.
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

// One sample of a basic type as bytes; integer values are given in range.
std::vector<unsigned char> bytes_of(int type, double v)
{
    std::vector<unsigned char> b(quv_type_size(type));
    // Copies exactly sizeof s bytes, so the cast in each case below must have the width
    // quv_type_size gives for that type. The casts need v in range, because converting an
    // out-of-range double to an integer is undefined in C++.
    auto put = [&](auto s) { memcpy(b.data(), &s, sizeof s); };
    switch (type) {
    case QUV_TYPE_INT8: put(int8_t(v)); break;
    case QUV_TYPE_UINT8: put(uint8_t(v)); break;
    case QUV_TYPE_INT16: put(int16_t(v)); break;
    case QUV_TYPE_UINT16: put(uint16_t(v)); break;
    case QUV_TYPE_INT32: put(int32_t(v)); break;
    case QUV_TYPE_UINT32: put(uint32_t(v)); break;
    case QUV_TYPE_FLOAT: put(float(v)); break;
    case QUV_TYPE_DOUBLE: put(v); break;
    default: ADD_FAILURE() << "not a basic type " << type;
    }
    return b;
}

// Inverse of bytes_of. Integers of up to 32 bits and floats all fit a double exactly, so comparing
// the returned doubles loses nothing.
double value_of(int type, const void *p)
{
    // The argument only supplies the type; its value is overwritten by the copy, which also works
    // when p is not aligned for that type.
    auto get = [p](auto s) { memcpy(&s, p, sizeof s); return (double)s; };
    switch (type) {
    case QUV_TYPE_INT8: return get(int8_t());
    case QUV_TYPE_UINT8: return get(uint8_t());
    case QUV_TYPE_INT16: return get(int16_t());
    case QUV_TYPE_UINT16: return get(uint16_t());
    case QUV_TYPE_INT32: return get(int32_t());
    case QUV_TYPE_UINT32: return get(uint32_t());
    case QUV_TYPE_FLOAT: return get(float());
    case QUV_TYPE_DOUBLE: return get(double());
    }
    ADD_FAILURE() << "not a basic type " << type;
    return 0;
}

// An image record whose buffer is released at scope end.
struct test_image {
    quv_image x;
    // samples must hold w * h * d values of the given type, already in that type's layout, because
    // the bytes are copied without conversion.
    test_image(int w, int h, int type, int d, const void *samples)
    {
        int sizes[2] = {w, h};
        quv_image_build_independent(&x, 2, sizes, type, d);
        memcpy(x.data, samples, (size_t)w * h * d * quv_type_size(type));
    }
    // Frees whatever buffer the record holds at the end, which after a conversion may not be the
    // one it was built with.
    ~test_image() { if (x.data) xfree(x.data); }
    // Two copies would share x.data and free it twice.
    test_image(const test_image &) = delete;
    test_image &operator=(const test_image &) = delete;
    // i counts samples, not pixels, so channel c of pixel p is at p * d + c. T is not checked
    // against x.type; the caller has to pick a matching one.
    template <class T> T at(int i) const { return static_cast<const T *>(x.data)[i]; }
};

} // namespace

// v must be representable in the type from, since bytes_of casts it; expect is the result read
// back as a double.
struct datum_case { int from; double v; int to; double expect; };

TEST(Convert, EdgeValuesOfEveryRule)
{
    const int I8 = QUV_TYPE_INT8, U8 = QUV_TYPE_UINT8, I16 = QUV_TYPE_INT16,
              U16 = QUV_TYPE_UINT16, I32 = QUV_TYPE_INT32, U32 = QUV_TYPE_UINT32,
              F = QUV_TYPE_FLOAT, D = QUV_TYPE_DOUBLE;
    // Expected for an INT32 target when the value is NaN or does not fit once truncated. Its low 8
    // and 16 bits are zero, which is why NaN to INT8 or INT16 gives 0.
    const double lo32 = -2147483648.0;
    // Worked values: 300 is 0x012C, whose low byte is 44; 70000 - 65536 = 4464; 5e9 - 4294967296 =
    // 705032704; 200.7 truncates to 200, which reads as 200 - 256 = -56 in INT8. Narrowing to
    // float rounds ties to even: 16777219 lies midway between 16777218 and 16777220 and goes to
    // the latter, and 1 + 2^-24 falls back to 1.
    const datum_case cases[] = {
        // same width, other signedness: the pattern
        {U8, 200, I8, -56}, {I8, -1, U8, 255}, {I16, -1, U16, 65535}, {U16, 65535, I16, -1},
        {I32, -1, U32, 4294967295.0}, {U32, 4294967295.0, I32, -1},
        // wider: the source's signedness decides
        {I8, -1, U16, 65535}, {I8, -1, U32, 4294967295.0}, {I8, -128, I32, -128},
        {I16, -2, U32, 4294967294.0}, {U8, 255, I16, 255}, {U16, 65535, I32, 65535},
        // narrower: low bits, but UINT16 to UINT8 saturates
        {I16, 300, U8, 44}, {I32, 70000, I16, 4464}, {I16, 256, U8, 0}, {U16, 256, U8, 255},
        {U16, 300, U8, 255}, {U16, 255, U8, 255}, {U16, 300, I8, 44}, {I32, -1, U8, 255},
        {U32, 4294967295.0, U16, 65535}, {I16, -1, I8, -1},
        // round half up and clamp
        {D, -0.5, U8, 0}, {D, 0.49, U8, 0}, {D, 0.5, U8, 1}, {D, 254.49, U8, 254},
        {D, 254.5, U8, 255}, {D, 1000, U8, 255}, {D, nan_, U8, 0}, {D, inf_, U8, 255},
        {D, -inf_, U8, 0}, {F, -0.4, U16, 0}, {F, 70000, U16, 65535}, {F, 65534.49, U16, 65534},
        {D, 65534.5, U16, 65535}, {F, nan_, U16, 0}, {F, -0.0, U8, 0},
        // truncate to 32 bits, then keep the low bits
        {F, 32768, I16, -32768}, {F, 3e9, I32, lo32}, {D, 200.7, I8, -56}, {D, 40000, I16, -25536},
        {D, nan_, I8, 0}, {D, nan_, I16, 0}, {D, nan_, I32, lo32}, {F, -3.7, I32, -3},
        {D, -2147483648.9, I32, lo32}, {D, 2147483647.9, I32, 2147483647},
        {D, 2147483648.0, I32, lo32}, {D, -2147483649.0, I32, lo32}, {D, -inf_, I32, lo32},
        {D, 1e300, I8, 0}, {D, -200.7, I8, 56}, {F, -0.0, I16, 0},
        // truncate to 64 bits, then keep the low 32
        {D, -1.5, U32, 4294967295.0}, {D, 5e9, U32, 705032704}, {D, nan_, U32, 0},
        {D, 1e19, U32, 0}, {D, -9223372036854775808.0, U32, 0}, {D, 4294967297.5, U32, 1},
        {F, 3e9, U32, 3000000000.0}, {F, inf_, U32, 0},
        // integers to floating point
        {I8, -1, F, -1}, {U8, 255, F, 255}, {I32, 16777217, F, 16777216}, {I32, 16777219, F, 16777220},
        {U32, 4294967295.0, F, 4294967296.0}, {I32, lo32, D, lo32}, {U32, 4294967295.0, D, 4294967295.0},
        {I16, -32768, D, -32768}, {U16, 65535, F, 65535},
        // between the floating types
        {D, 1e40, F, inf_}, {D, -1e40, F, -inf_}, {D, nan_, F, nan_}, {D, 0.1, F, (double)0.1f},
        {D, 1 + std::ldexp(1, -24), F, 1}, {D, 1 + 3 * std::ldexp(1, -24), F, 1 + std::ldexp(1, -22)},
        {F, 0.1f, D, (double)0.1f}, {F, inf_, D, inf_},
    };
    for (const datum_case &c : cases) {
        SCOPED_TRACE(testing::Message() << quv_strtyp(c.from) << " " << c.v << " to " << quv_strtyp(c.to));
        std::vector<unsigned char> src = bytes_of(c.from, c.v);
        // Eight bytes hold the widest basic sample, a double.
        unsigned char one[8] = {0};
        // Arguments run destination before source, for the types as well as for the pointers.
        convert_datum(one, src.data(), c.to, c.from);
        // the bulk path, through a buffer of its own
        void *buf = xmalloc(src.size());
        memcpy(buf, src.data(), src.size());
        // On success the input buffer passes to convert_data and only the returned pointer is
        // freed here; after a failure the caller still owns the input, as PairsOutsideTheTableFail
        // checks.
        void *bulk = convert_data(buf, 1, c.to, c.from);
        double got[2] = {value_of(c.to, one), value_of(c.to, bulk)};
        xfree(bulk);
        for (double g : got) {
            // NaN compares unequal to itself, so it needs its own test.
            if (std::isnan(c.expect))
                EXPECT_TRUE(std::isnan(g)) << g;
            else
                EXPECT_EQ(g, c.expect);
        }
    }
}

// Random and special samples of a basic type.
static std::vector<unsigned char> random_samples(int type, int n, std::mt19937_64 &rng)
{
    size_t width = quv_type_size(type);
    std::vector<unsigned char> b(n * width);
    const double specials[] = {nan_, -nan_, inf_, -inf_, 0.0, -0.0, 0.5, -0.5, 254.5, 255.5,
                               65534.5, 65535.5, 2147483647.5, 2147483648.0, -2147483648.5,
                               -2147483649.0, 9223372036854775807.0, -9223372036854775808.0,
                               1e19, -1e19, 1e300, -1e300, 3.4028235e38, 1e-310, 16777217.0};
    // Integer types skip this draw and always get raw bit patterns. For the floating types two
    // picks in six are raw bits and the other four aim at chosen ranges.
    std::uniform_int_distribution<int> pick(0, 5);
    // range goes past both ends of the 32-bit types; small straddles the limits where UINT8 and
    // UINT16 clamp.
    std::uniform_real_distribution<double> range(-5e9, 5e9), small(-300, 70000);
    for (int i = 0; i < n; i++) {
        unsigned char *p = b.data() + i * width;
        uint64_t bits = rng();
        int how = type == QUV_TYPE_FLOAT || type == QUV_TYPE_DOUBLE ? pick(rng) : 0;
        double v = 0;
        switch (how) {
        // continue moves on to the next sample, past the store below, which would otherwise
        // overwrite the pattern with v = 0.
        case 0: case 1: memcpy(p, &bits, width); continue; // any pattern, NaN payloads included
        case 2: v = specials[bits % (sizeof specials / sizeof *specials)]; break;
        case 3: v = range(rng); break;
        case 4: v = small(rng); break;
        // bits >> 11 leaves 53 bits, which a double holds exactly. The exponent runs from -123 to
        // 16, so magnitudes stay below 2^69 and reach well past the 64-bit integer range as well
        // as far below 1.
        default: v = std::ldexp((double)(bits >> 11), (int)(bits % 140) - 70 - 53) * ((bits & 1) ? -1 : 1);
        }
        // Narrowing changes some specials: 1e300 becomes infinity and 1e-310 becomes 0. Integer
        // types never get here, so the other branch can copy eight bytes.
        if (type == QUV_TYPE_FLOAT) {
            float f = (float)v;
            memcpy(p, &f, 4);
        } else {
            memcpy(p, &v, 8);
        }
    }
    return b;
}

TEST(Convert, BulkMatchesPerSampleForEveryPair)
{
    // The fixed seed makes a failure repeatable. One generator serves all pairs, so a pair's
    // samples depend on the pairs before it.
    std::mt19937_64 rng(20240611);
    const int n = 4099; // not a multiple of any vector width
    int pairs = 0;
    for (int from = QUV_TYPE_INT8; from <= QUV_TYPE_DOUBLE; from++)
        for (int to = QUV_TYPE_INT8; to <= QUV_TYPE_DOUBLE; to++) {
            // A type to itself is not a valid pair; convert_data refuses it with "bad conversion
            // from 2 to 2" for UINT8.
            if (from == to)
                continue;
            SCOPED_TRACE(testing::Message() << quv_strtyp(from) << " to " << quv_strtyp(to));
            pairs++;
            std::vector<unsigned char> src = random_samples(from, n, rng);
            size_t sw = quv_type_size(from), dw = quv_type_size(to);
            std::vector<unsigned char> expect(n * dw);
            for (int i = 0; i < n; i++)
                convert_datum(&expect[i * dw], &src[i * sw], to, from);
            void *buf = xmalloc(src.size());
            memcpy(buf, src.data(), src.size());
            void *bulk = convert_data(buf, n, to, from);
            // Stays -1 when all samples agree. Comparing bytes makes NaN payloads and the sign of
            // zero count, and stopping at the first mismatch gives one failure per pair instead of
            // thousands.
            int first_difference = -1;
            for (int i = 0; i < n && first_difference < 0; i++)
                if (memcmp(&expect[i * dw], (unsigned char *)bulk + i * dw, dw))
                    first_difference = i;
            xfree(bulk);
            EXPECT_EQ(first_difference, -1);
        }
    // 8 source types times 7 other targets; a changed type numbering that altered the loop's range
    // would show here.
    EXPECT_EQ(pairs, 56);
}

TEST(Convert, PairsOutsideTheTableFail)
{
    struct bad_case { int from, to; const char *message; };
    // The numbers in the messages are the type codes as passed in, source first.
    const bad_case cases[] = {
        {QUV_TYPE_LONGDOUBLE, QUV_TYPE_FLOAT, "bad conversion from 9 to 7"},
        {QUV_TYPE_FLOAT, QUV_TYPE_LONGDOUBLE, "bad conversion from 7 to 9"},
        {QUV_TYPE_INT64, QUV_TYPE_DOUBLE, "bad conversion from 10 to 8"},
        {QUV_TYPE_HALF, QUV_TYPE_FLOAT, "bad conversion from 12 to 7"},
        {QUV_TYPE_UINT8, QUV_TYPE_LONG, "bad conversion from 2 to 19"},
        {QUV_TYPE_LONGLONG, QUV_TYPE_UINT8, "bad conversion from 20 to 2"},
        {QUV_TYPE_UINT8, QUV_TYPE_UINT8, "bad conversion from 2 to 2"},
        // packed types have no width: the source is asked first
        {QUV_TYPE_UINT2, QUV_TYPE_UINT1, "unrecognized type 14"},
        {QUV_TYPE_UINT8, QUV_TYPE_UINT4, "unrecognized type 15"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.message);
        void *src = xmalloc(64);
        // A known fill, so that the last byte can show whether the refused call wrote to the
        // buffer.
        memset(src, 7, 64);
        // The "): " before and the blank line after pin the whole message; without the ending,
        // "from 2 to 2" would also match "from 2 to 20".
        EXPECT_THAT(failure_of([&] { convert_data(src, 4, c.to, c.from); }),
                    HasSubstr(std::string("): ") + c.message + "\n\n"));
        EXPECT_EQ(((unsigned char *)src)[63], 7); // still ours: not freed, not touched
        xfree(src);
    }
    // The pair is valid here, so the call gets as far as allocating its output: a count of 0 asks
    // for zero bytes and -1 for an impossibly large size. One src serves both calls because a
    // failure leaves it with the caller.
    void *src = xmalloc(4);
    EXPECT_THAT(failure_of([&] { convert_data(src, 0, QUV_TYPE_FLOAT, QUV_TYPE_UINT8); }),
                HasSubstr("xmalloc: zero size"));
    EXPECT_THAT(failure_of([&] { convert_data(src, -1, QUV_TYPE_FLOAT, QUV_TYPE_UINT8); }),
                HasSubstr("xmalloc: out of memory when requesting"));
    xfree(src);
    unsigned char out[16];
    // convert_datum takes no alias types: CHAR is refused here, although quv_convert_samples
    // accepts it by its normal form.
    EXPECT_THAT(failure_of([&] { convert_datum(out, out, QUV_TYPE_FLOAT, QUV_TYPE_CHAR); }),
                HasSubstr("bad conversion from 16 to 7"));
}

TEST(ConvertImage, SameTypeAfterNormalizingIsUntouched)
{
    const uint8_t px[] = {1, 2, 3, 4};
    test_image a(2, 2, QUV_TYPE_CHAR, 1, px);
    void *before = a.x.data;
    // CHAR normalizes to UINT8, so nothing is left to convert and the record even keeps the CHAR
    // code instead of taking the requested one.
    quv_convert_samples(&a.x, QUV_TYPE_UINT8);
    EXPECT_EQ(a.x.data, before);
    EXPECT_EQ(a.x.type, QUV_TYPE_CHAR);

    const uint32_t big[] = {7};
    test_image b(1, 1, QUV_TYPE_UINT32, 1, big);
    before = b.x.data;
    // INT normalizes to UINT32, not INT32, so this is also a request for the same type.
    quv_convert_samples(&b.x, QUV_TYPE_INT);
    EXPECT_EQ(b.x.data, before);
    EXPECT_EQ(b.x.type, QUV_TYPE_UINT32);
}

TEST(ConvertImage, AliasTypesConvertByTheirNormalForm)
{
    const float f[] = {-3.7f, 2.5f, NAN};
    test_image a(3, 1, QUV_TYPE_FLOAT, 1, f);
    quv_convert_samples(&a.x, QUV_TYPE_INT);
    EXPECT_EQ(a.x.type, QUV_TYPE_INT); // as requested, not normalized
    EXPECT_EQ(a.at<int32_t>(0), -3);
    EXPECT_EQ(a.at<int32_t>(1), 2);
    // INT follows the UINT32 rule, truncating to 64 bits and keeping the low 32, so NaN gives 0;
    // an INT32 target would give -2147483648. The same rule stores -3.7 as 4294967293, which reads
    // back as -3 above.
    EXPECT_EQ(a.at<int32_t>(2), 0);

    const int32_t minus_one[] = {-1, 5};
    // One pixel with two channels: the conversion has to cover w * h * d samples, not just w * h.
    test_image b(1, 1, QUV_TYPE_INT, 2, minus_one);
    quv_convert_samples(&b.x, QUV_TYPE_DOUBLE);
    EXPECT_EQ(b.x.type, QUV_TYPE_DOUBLE);
    EXPECT_EQ(b.at<double>(0), 4294967295.0); // INT counts as unsigned
    EXPECT_EQ(b.at<double>(1), 5.0);

    const int16_t s[] = {-1, 300};
    test_image c(2, 1, QUV_TYPE_SHORT, 1, s);
    quv_convert_samples(&c.x, QUV_TYPE_CHAR);
    EXPECT_EQ(c.x.type, QUV_TYPE_CHAR);
    EXPECT_EQ(c.at<uint8_t>(0), 255);
    // SHORT is signed, so the low bits of 300 are kept. Treated as UINT16 it would saturate to
    // 255.
    EXPECT_EQ(c.at<uint8_t>(1), 44);
}

TEST(ConvertImage, FailureLeavesTheRecord)
{
    const float f[] = {1.5f, 2.5f};
    test_image a(2, 1, QUV_TYPE_FLOAT, 1, f);
    void *before = a.x.data;
    EXPECT_THAT(failure_of([&] { quv_convert_samples(&a.x, QUV_TYPE_LONGDOUBLE); }),
                HasSubstr("bad conversion from 7 to 9"));
    // A packed target fails on its missing width, not on the pair, and the second failure in a row
    // still finds the record intact.
    EXPECT_THAT(failure_of([&] { quv_convert_samples(&a.x, QUV_TYPE_UINT1); }),
                HasSubstr("unrecognized type 13"));
    EXPECT_EQ(a.x.data, before);
    EXPECT_EQ(a.x.type, QUV_TYPE_FLOAT);
    EXPECT_EQ(a.at<float>(1), 2.5f);
}

TEST(Channels, LumaIsTruncatedForIntegersAndRoundedForFloats)
{
    const uint8_t rgb8[] = {255, 255, 255, 128, 128, 128, 1, 1, 1, 0, 0, 255};
    test_image a(4, 1, QUV_TYPE_UINT8, 3, rgb8);
    quv_hacky_uncolorize(&a.x);
    EXPECT_EQ(a.x.pixel_dimension, 1);
    EXPECT_EQ(a.x.type, QUV_TYPE_UINT8);
    EXPECT_EQ(a.at<uint8_t>(0), 255);
    // In double arithmetic 0.299 * 128 + 0.587 * 128 + 0.114 * 128 comes out slightly under 128,
    // and truncation drops it to 127. Rounding in the code would break this value and the 0 for
    // pixel (1, 1, 1).
    EXPECT_EQ(a.at<uint8_t>(1), 127); // the weighted sum falls just below 128
    EXPECT_EQ(a.at<uint8_t>(2), 0);
    EXPECT_EQ(a.at<uint8_t>(3), 29); // 0.114 * 255 = 29.07

    const uint16_t rgb16[] = {65535, 65535, 65535};
    test_image b(1, 1, QUV_TYPE_UINT16, 3, rgb16);
    quv_hacky_uncolorize(&b.x);
    EXPECT_EQ(b.at<uint16_t>(0), 65534);

    const float rgbf[] = {1, 2, 3, 1e30f, 1e30f, 1e30f};
    test_image c(2, 1, QUV_TYPE_FLOAT, 3, rgbf);
    quv_hacky_uncolorize(&c.x);
    // Written with the same grouping in double and a single cast at the end, because exact
    // equality depends on the order of the additions.
    EXPECT_EQ(c.at<float>(0), (float)((0.299 * 1 + 0.587 * 2) + 0.114 * 3));
    EXPECT_EQ(c.at<float>(1), (float)((0.299 * 1e30f + 0.587 * 1e30f) + 0.114 * 1e30f));

    const uint8_t rgba[] = {128, 128, 128, 200, 255, 255, 255, 0};
    // Unlike convert_datum, this operation accepts the CHAR alias and leaves the type code as it
    // was.
    test_image d(2, 1, QUV_TYPE_CHAR, 4, rgba);
    quv_hacky_uncolorizea(&d.x);
    EXPECT_EQ(d.x.pixel_dimension, 1);
    EXPECT_EQ(d.x.type, QUV_TYPE_CHAR);
    EXPECT_EQ(d.at<uint8_t>(0), 127); // alpha plays no part
    EXPECT_EQ(d.at<uint8_t>(1), 255);

    const float rgbaf[] = {10, 20, 30, -1};
    test_image e(1, 1, QUV_TYPE_FLOAT, 4, rgbaf);
    quv_hacky_uncolorizea(&e.x);
    EXPECT_EQ(e.at<float>(0), (float)((0.299 * 10 + 0.587 * 20) + 0.114 * 30));
}

TEST(Channels, RefusalsLeaveTheRecord)
{
    const double samples[12] = {0};
    // op is a plain function pointer; the lambdas that fix the channel argument of
    // quv_hacky_colorize convert to it because they capture nothing.
    struct refusal { int type, d; void (*op)(quv_image *); const char *message; };
    // Supported types differ between the two: UINT16 works with quv_hacky_uncolorize but is
    // refused by quv_hacky_uncolorizea. The UINT8 rows for quv_hacky_uncolorize use a type it
    // supports, so only the channel count can cause the refusal.
    const refusal cases[] = {
        {QUV_TYPE_DOUBLE, 3, quv_hacky_uncolorize, "uncolorize type not supported"},
        {QUV_TYPE_INT16, 3, quv_hacky_uncolorize, "uncolorize type not supported"},
        {QUV_TYPE_UINT16, 4, quv_hacky_uncolorizea, "uncolorizea type not supported"},
        {QUV_TYPE_DOUBLE, 4, quv_hacky_uncolorizea, "uncolorizea type not supported"},
        {QUV_TYPE_UINT8, 4, quv_hacky_uncolorize, "please, do not uncolorize non-color stuff"},
        {QUV_TYPE_UINT8, 1, quv_hacky_uncolorize, "please, do not uncolorize non-color stuff"},
        {QUV_TYPE_UINT8, 3, quv_hacky_uncolorizea, "please, do not uncolorizea non-colora stuff"},
        {QUV_TYPE_FLOAT, 3, [](quv_image *x) { quv_hacky_colorize(x, 3); },
         "please, do not colorize color stuff"},
        {QUV_TYPE_FLOAT, 2, [](quv_image *x) { quv_hacky_colorize(x, 3); },
         "please, do not colorize color stuff"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.message);
        test_image a(1, 1, c.type, c.d, samples);
        void *before = a.x.data;
        EXPECT_THAT(failure_of([&] { c.op(&a.x); }), HasSubstr(std::string("): ") + c.message + "\n\n"));
        EXPECT_EQ(a.x.data, before);
        EXPECT_EQ(a.x.pixel_dimension, c.d);
        EXPECT_EQ(a.x.type, c.type);
    }
}

TEST(Channels, ColorizeReplicatesWholeSamples)
{
    // 0x1234 has two different bytes, so replicating bytes instead of whole samples would show.
    const uint16_t grey[] = {1, 0x1234};
    test_image a(2, 1, QUV_TYPE_UINT16, 1, grey);
    quv_hacky_colorize(&a.x, 3);
    EXPECT_EQ(a.x.pixel_dimension, 3);
    EXPECT_EQ(a.x.type, QUV_TYPE_UINT16);
    const uint16_t expect[] = {1, 1, 1, 0x1234, 0x1234, 0x1234};
    EXPECT_EQ(0, memcmp(a.x.data, expect, sizeof expect));

    const double g[] = {-2.5, 1e300, 7};
    test_image b(1, 3, QUV_TYPE_DOUBLE, 1, g);
    quv_hacky_colorize(&b.x, 2);
    const double expect2[] = {-2.5, -2.5, 1e300, 1e300, 7, 7};
    EXPECT_EQ(0, memcmp(b.x.data, expect2, sizeof expect2));

    // Only the first four bytes of g are copied, and their value as a float does not matter. Zero
    // channels make the new size zero, which xmalloc refuses before the record is changed.
    test_image c(1, 1, QUV_TYPE_FLOAT, 1, g);
    EXPECT_THAT(failure_of([&] { quv_hacky_colorize(&c.x, 0); }), HasSubstr("xmalloc: zero size"));
    EXPECT_EQ(c.x.pixel_dimension, 1);
}

TEST(Unpack, MostSignificantSampleFirst)
{
    // Sized for the bit case; couples fill four entries and nibbles two, so the later checks read
    // only that many. 0xB4 is 10110100, which splits into 10 11 01 00 and into 1011 0100.
    uint8_t out[8];
    unpack_bits_to_bytes(out, 0xB4);
    EXPECT_THAT(std::vector<uint8_t>(out, out + 8), testing::ElementsAre(1, 0, 1, 1, 0, 1, 0, 0));
    unpack_couples_to_bytes(out, 0xB4);
    EXPECT_THAT(std::vector<uint8_t>(out, out + 4), testing::ElementsAre(2, 3, 1, 0));
    unpack_nibbles_to_bytes(out, 0xB4);
    EXPECT_THAT(std::vector<uint8_t>(out, out + 2), testing::ElementsAre(11, 4));

    const uint8_t row[] = {0xB4, 0x1F};
    struct run { int bits; std::vector<uint8_t> expect; };
    const run runs[] = {
        {1, {1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {2, {2, 3, 1, 0, 0, 1, 3, 3}},
        {4, {11, 4, 1, 15}},
    };
    for (const run &r : runs) {
        SCOPED_TRACE(r.bits);
        // One extra entry holds 99, which no unpacked sample can equal since four bits reach only
        // 15.
        std::vector<uint8_t> got(r.expect.size() + 1, 99);
        unpack_to_bytes_here(got.data(), row, 2, r.bits);
        EXPECT_EQ(got.back(), 99); // nothing past n * 8 / bits
        got.pop_back();
        EXPECT_EQ(got, r.expect);
    }
}
