// The public read functions: synthetic names, the shape and channel rules of
// each family, sample types, split and matrix layouts, n-dimensional reads,
// and outputs that a null result leaves alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Small Netpbm files of every shape the rules tell apart (float samples).
struct fixtures {
    // One channel, two rows: the plain scalar case, also used where a scalar is spread over three
    // channels.
    temp_file gray{"P5 2 2 255\n" + bytes_of({10, 20, 30, 200})};
    // Three channels on a single row of two pixels.
    temp_file rgb{"P6 2 1 255\n" + bytes_of({10, 20, 30, 255, 0, 128})};
    // Two channels are neither scalar nor color, so the functions that need one or the other must
    // refuse this file.
    temp_file two{"P9 2 2 2 255\n" + bytes_of({1, 2, 3, 4, 5, 6, 7, 8})};
    // The only fixture one pixel wide; ShapeAndChannelRules relies on that when it checks the
    // width.
    temp_file four{"P9 1 1 4 255\n" + bytes_of({10, 20, 30, 40})};
    // Three axes: two planes of 2 by 1, holding 1, 2 and 3, 4.
    temp_file stack{"Q5 2 1 2 255\n" + bytes_of({1, 2, 3, 4})};

    // Looks a file up by the name used in the test tables. The map holds pointers to this object's
    // own members, and at() throws on a misspelt name instead of handing a null to the reader.
    const char *operator[](const std::string &k) const
    {
        const std::map<std::string, const temp_file *> by_name = {
            {"gray", &gray}, {"rgb", &rgb}, {"two", &two}, {"four", &four}, {"stack", &stack}};
        return by_name.at(k)->path();
    }
};

// Expected gray value of a color pixel. It is compared with exact equality, so the arithmetic must
// stay in double, in this grouping, and be rounded to float only once at the end. For (10, 20, 30)
// it is 2.99 + 11.74 + 3.42, about 18.15.
float luma(double r, double g, double b)
{
    return (float)((0.299 * r + 0.587 * g) + 0.114 * b);
}

// every public 2-D read under one signature; d is left alone by those without it
using reader = std::function<void *(const char *, int *, int *, int *)>;
// The wrapped functions return different pointer types, matrices included, so the lambda casts
// each result to void * to fit them into one map.
#define WITH_D(f) reader([](const char *n, int *w, int *h, int *d) -> void * { return (void *)f(n, w, h, d); })
// The fourth argument is unnamed and never passed on, so the caller's d keeps its starting value.
// ShapeAndChannelRules uses this to tell which functions report channels.
#define NO_D(f) reader([](const char *n, int *w, int *h, int *) -> void * { return (void *)f(n, w, h); })

// Built once, on the first call, and shared afterwards. The keys are the fn names in the rule
// table, so an entry renamed here must be renamed there too.
const std::map<std::string, reader> &readers()
{
    static const std::map<std::string, reader> all = {
        {"float_vec", WITH_D(quv_read_image_float_vec)},
        {"double_vec", WITH_D(quv_read_image_double_vec)},
        {"uint8_vec", WITH_D(quv_read_image_uint8_vec)},
        {"uint16_vec", WITH_D(quv_read_image_uint16_vec)},
        {"float_split", WITH_D(quv_read_image_float_split)},
        {"double_split", WITH_D(quv_read_image_double_split)},
        {"float_rgb", NO_D(quv_read_image_float_rgb)},
        {"uint8_rgb", NO_D(quv_read_image_uint8_rgb)},
        {"uint8_matrix_rgb", NO_D(quv_read_image_uint8_matrix_rgb)},
        {"float_matrix_rgb", NO_D(quv_read_image_float_matrix_rgb)},
        {"uint8_matrix_vec", WITH_D(quv_read_image_uint8_matrix_vec)},
        {"float_matrix_vec", WITH_D(quv_read_image_float_matrix_vec)},
        {"uint8_matrix", NO_D(quv_read_image_uint8_matrix)},
        {"float_matrix", NO_D(quv_read_image_float_matrix)},
        {"float", NO_D(quv_read_image_float)},
        {"double", NO_D(quv_read_image_double)},
        {"int", NO_D(quv_read_image_int)},
        {"uint8", NO_D(quv_read_image_uint8)},
    };
    return all;
}

} // namespace

// Names of the form zero:, one: and constant: produce an image without opening a file. They are
// read as stored first, to see the real sample type, and then once through a typed function.
TEST(TypedRead, SyntheticNames)
{
    // value is what every sample of the image must hold.
    struct name_case { const char *name; int w, h, d, value; };
    // The number of a constant name is cut to an integer and then to a byte: 7.9 gives 7, 300
    // gives 300 - 256 = 44 and -1 gives 255. Text after the comma that is no number leaves one
    // channel, as in "zero:4x3,x".
    const name_case cases[] = {
        {"zero:4x3", 4, 3, 1, 0},
        {"zero:4x3,2", 4, 3, 2, 0},
        {"one:2x2,3", 2, 2, 3, 1},
        {"zero:4x3,x", 4, 3, 1, 0},         // the second pattern matches
        {"constant:7.9:3x2", 3, 2, 1, 7},   // truncated
        {"constant:300:1x1", 1, 1, 1, 44},  // low 8 bits
        {"constant:-1:2x1", 2, 1, 1, 255},
        {"constant:5:3x2,3", 3, 2, 1, 5},   // no channels in a constant name
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        int dimension = 0, sizes[4] = {0}, d = 0, size = 0;
        // Starting from true shows that the call really sets both flags to false.
        bool floating = true, is_signed = true;
        quv_buffer<uint8_t> px((uint8_t *)quv_read_nd_image_as_stored(c.name, &dimension, sizes, &d,
                                                                      &size, &floating, &is_signed));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(dimension, 2);
        EXPECT_EQ(sizes[0], c.w);
        EXPECT_EQ(sizes[1], c.h);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(size, 1); // CHAR: one unsigned byte
        EXPECT_FALSE(floating);
        EXPECT_FALSE(is_signed);
        // Covers each channel of each pixel; "zero:4x3,2" has 4 * 3 * 2 = 24 samples.
        for (int i = 0; i < c.w * c.h * c.d; i++)
            EXPECT_EQ(px[i], c.value) << i;
    }
    int w = 0, h = 0, d = 0;
    quv_buffer<uint8_t> ones(quv_read_image_uint8_vec("one:2x2,3", &w, &h, &d));
    ASSERT_NE(ones.get(), nullptr);
    // 2 * 2 * 3 = 12 samples, compared in one go. The typed read must keep the channels that the
    // name asks for.
    EXPECT_EQ(std::vector<uint8_t>(ones.get(), ones.get() + 12), std::vector<uint8_t>(12, 1));
}

// A name that can't be turned into an image gives null and a message, and leaves the outputs as
// they were.
TEST(TypedRead, BadSyntheticNamesFailWithAMessage)
{
    struct bad_case { const char *name; const char *message; };
    // The prefix is case sensitive, so "Zero:4x3" is tried as a file. A channel count that parses
    // but is below 1 is an error, unlike the unreadable one in "zero:4x3,x". Two negative sizes
    // would multiply to a positive 12 and are refused by name, while a single negative or a zero
    // is stopped by xmalloc.
    const bad_case cases[] = {
        {"zero:4", "bad semantical name \"zero:4\""},
        {"zero:", "bad semantical name \"zero:\""},
        {"constant:abc", "bad semantical name \"constant:abc\""},
        {"constant:3:4", "bad semantical name \"constant:3:4\""},
        {"Zero:4x3", "can not open file \"Zero:4x3\" in mode \"rb\""}, // a file name
        {"zero:4x3,0", "bad channel count 0 in \"zero:4x3,0\""},
        {"zero:4x3,-2", "bad channel count -2"},
        {"zero:-4x-3", "synthetic image: negative size"},
        {"zero:100000x100000", "synthetic image: 10000000000 samples, more than the limit"},
        {"zero:0x3", "): xmalloc: zero size\n"},
        {"one:2x0,3", "): xmalloc: zero size\n"},
        {"zero:-4x3", "xmalloc: out of memory when requesting"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        // -7 can't be a size or a channel count, so finding it afterwards shows that nothing was
        // written.
        int w = -7, h = -7, d = -7;
        CaptureStderr();
        EXPECT_EQ(quv_read_image_uint8_vec(c.name, &w, &h, &d), nullptr);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        EXPECT_EQ(d, -7);
    }
}

// Runs the public 2-D reads on the fixtures and checks which shapes each one takes, refuses with a
// message, or refuses silently.
TEST(TypedRead, ShapeAndChannelRules)
{
    fixtures fx;
    struct rule { const char *fn, *image; int d; const char *message; };
    // d: channels of the result (0: null); message: what the null prints ("" silent)
    const char *colorize = "please, do not colorize color stuff";
    // Similar functions differ, so don't infer one row from another. float_rgb spreads a gray
    // image over three channels while uint8_rgb refuses it; float and uint8 take four channels but
    // double and int don't; uint8_matrix names its reason where float_matrix stays silent. The vec
    // and split reads accept a stack and report one channel.
    const rule rules[] = {
        {"float_vec", "stack", 1, ""},          {"double_vec", "four", 4, ""},
        {"uint8_vec", "two", 2, ""},            {"uint16_vec", "rgb", 3, ""},
        {"float_split", "stack", 1, ""},        {"double_split", "two", 2, ""},

        {"float_rgb", "gray", 3, ""},           {"float_rgb", "rgb", 3, ""},
        {"float_rgb", "two", 0, colorize},      {"float_rgb", "four", 0, colorize},
        {"float_rgb", "stack", 0, ""},

        {"uint8_rgb", "rgb", 3, ""},            {"uint8_rgb", "gray", 0, "non-color image"},
        {"uint8_rgb", "four", 0, "non-color image"},
        {"uint8_rgb", "stack", 0, "non 2d image"},

        {"uint8_matrix_rgb", "gray", 3, ""},    {"uint8_matrix_rgb", "two", 0, colorize},
        {"uint8_matrix_rgb", "stack", 0, ""},   {"float_matrix_rgb", "rgb", 3, ""},
        {"float_matrix_rgb", "four", 0, colorize}, {"float_matrix_rgb", "stack", 0, ""},

        {"uint8_matrix_vec", "four", 4, ""},    {"uint8_matrix_vec", "stack", 0, ""},
        {"float_matrix_vec", "two", 2, ""},     {"float_matrix_vec", "stack", 0, ""},

        {"uint8_matrix", "gray", 1, ""},        {"uint8_matrix", "rgb", 1, ""},
        {"uint8_matrix", "two", 0, "non-scalar image"},
        {"uint8_matrix", "four", 0, "non-scalar image"},
        {"uint8_matrix", "stack", 0, ""},

        {"float_matrix", "rgb", 1, ""},         {"float_matrix", "two", 0, ""},
        {"float_matrix", "four", 0, ""},        {"float_matrix", "stack", 0, ""},

        {"float", "rgb", 1, ""},                {"float", "four", 1, ""},
        {"float", "two", 0, ""},                {"float", "stack", 0, ""},
        {"uint8", "four", 1, ""},               {"uint8", "two", 0, ""},
        {"double", "rgb", 1, ""},               {"double", "four", 0, ""},
        {"int", "rgb", 1, ""},                  {"int", "four", 0, ""},
        {"int", "stack", 0, ""},
    };
    for (const rule &r : rules) {
        SCOPED_TRACE(std::string(r.fn) + " of " + r.image);
        int w = -7, h = -7, d = -7;
        CaptureStderr();
        // fn picks the wrapper and image the file. For functions without a channel output, d stays
        // at -7.
        void *p = readers().at(r.fn)(fx[r.image], &w, &h, &d);
        std::string err = GetCapturedStderr();
        if (r.d == 0) {
            EXPECT_EQ(p, nullptr);
            // An empty message is a claim too: such a refusal must print nothing at all.
            if (*r.message) {
                EXPECT_THAT(err, HasSubstr(r.message));
            } else {
                EXPECT_EQ(err, "");
            }
            EXPECT_EQ(w, -7);
            EXPECT_EQ(h, -7);
            EXPECT_EQ(d, -7);
            // There is no buffer to release and no shape to check after a null result.
            continue;
        }
        ASSERT_NE(p, nullptr) << err;
        // One quv_free is right for the matrix results as well, since their row pointers and
        // pixels share a single block.
        quv_free(p);
        EXPECT_EQ(err, "");
        // The fixtures are two pixels wide except for "four", which is a single pixel.
        EXPECT_EQ(w, r.image == std::string("four") ? 1 : 2);
        EXPECT_GE(h, 1);
        // A d still at -7 means the function has no channel output, so the row's d then only says
        // that a result is expected.
        if (d != -7) { // the functions that report channels
            EXPECT_EQ(d, r.d);
        }
    }
}

TEST(TypedRead, SampleValuesByFamily)
{
    fixtures fx;
    int w, h, d;
    {
        quv_buffer<float> px(quv_read_image_float_rgb(fx["gray"], &w, &h));
        ASSERT_NE(px.get(), nullptr);
        // Each gray value is repeated for the three channels, pixel by pixel.
        const float want[] = {10, 10, 10, 20, 20, 20, 30, 30, 30, 200, 200, 200};
        EXPECT_EQ(std::vector<float>(px.get(), px.get() + 12), std::vector<float>(want, want + 12));
    }
    {
        quv_buffer<float> px(quv_read_image_float(fx["rgb"], &w, &h));
        ASSERT_NE(px.get(), nullptr);
        // The float result keeps the fraction, about 18.15 here, so it must equal the helper
        // exactly.
        EXPECT_EQ(px[0], luma(10, 20, 30));
        EXPECT_EQ(px[1], luma(255, 0, 128));
    }
    {
        quv_buffer<float> px(quv_read_image_float(fx["four"], &w, &h)); // the fourth is dropped
        ASSERT_NE(px.get(), nullptr);
        // Same result as for the first pixel of the three-channel file, so the value 40 has no
        // influence.
        EXPECT_EQ(px[0], luma(10, 20, 30));
    }
    {
        // luma of (1, 1, 1) falls just below 1 and is truncated for bytes
        quv_buffer<uint8_t> px(quv_read_image_uint8("one:2x1,3", &w, &h));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(px[0], 0);
        quv_buffer<uint8_t> pa(quv_read_image_uint8("one:1x1,4", &w, &h));
        ASSERT_NE(pa.get(), nullptr);
        EXPECT_EQ(pa[0], 0);
    }
    {
        quv_buffer<int> px(quv_read_image_int(fx["gray"], &w, &h));
        ASSERT_NE(px.get(), nullptr);
        // Scalar input is converted without any weighting, so the integers arrive unchanged.
        EXPECT_EQ(std::vector<int>(px.get(), px.get() + 4), (std::vector<int>{10, 20, 30, 200}));
        quv_buffer<double> pd(quv_read_image_double(fx["gray"], &w, &h));
        ASSERT_NE(pd.get(), nullptr);
        EXPECT_EQ(pd[3], 200.0);
    }
    {
        quv_buffer<uint8_t> px(quv_read_image_uint8_rgb(fx["rgb"], &w, &h));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(px.get(), px.get() + 6), (std::vector<uint8_t>{10, 20, 30, 255, 0, 128}));
    }
    {
        // Maxval 65535 means two bytes per sample, high byte first: 0xff 0xff is 65535 and 0x01
        // 0x02 is 1 * 256 + 2 = 258.
        temp_file deep("P5 2 1 65535\n" + bytes_of({0xff, 0xff, 0x01, 0x02}));
        quv_buffer<uint16_t> px(quv_read_image_uint16_vec(deep.path(), &w, &h, &d));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(px[0], 65535);
        EXPECT_EQ(px[1], 258);
        quv_buffer<uint8_t> pb(quv_read_image_uint8_vec(deep.path(), &w, &h, &d));
        ASSERT_NE(pb.get(), nullptr);
        // Compare "constant:300:1x1", where the number in the name wraps to 44 instead.
        EXPECT_EQ(pb[0], 255); // float to byte clamps
    }
}

// The 2-D vec reads have no way to report a third axis, so they return the first w * h * d
// samples: 1, 2 of the stored 1, 2, 3, 4.
TEST(TypedRead, VecOfAStackGivesTheFirstPlane)
{
    fixtures fx;
    int w = 0, h = 0, d = 0;
    quv_buffer<float> pf(quv_read_image_float_vec(fx["stack"], &w, &h, &d));
    ASSERT_NE(pf.get(), nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(pf[0], 1.0f);
    EXPECT_EQ(pf[1], 2.0f);
    quv_buffer<double> pd(quv_read_image_double_vec(fx["stack"], &w, &h, &d));
    ASSERT_NE(pd.get(), nullptr);
    EXPECT_EQ(pd[0], 1.0);
    EXPECT_EQ(pd[1], 2.0);
}

TEST(TypedRead, SplitGivesOnePlanePerChannel)
{
    // Two pixels with the channels interleaved, (1, 2) and (3, 4). Split output puts channel 0 of
    // every pixel first and then channel 1: 1, 3, 2, 4.
    temp_file pairs("P9 2 1 2 255\n" + bytes_of({1, 2, 3, 4}));
    int w = 0, h = 0, d = 0;
    quv_buffer<float> pf(quv_read_image_float_split(pairs.path(), &w, &h, &d));
    ASSERT_NE(pf.get(), nullptr);
    EXPECT_EQ(std::vector<float>(pf.get(), pf.get() + 4), (std::vector<float>{1, 3, 2, 4}));
    quv_buffer<double> pd(quv_read_image_double_split(pairs.path(), &w, &h, &d));
    ASSERT_NE(pd.get(), nullptr);
    EXPECT_EQ(std::vector<double>(pd.get(), pd.get() + 4), (std::vector<double>{1, 3, 2, 4}));

    fixtures fx;
    quv_buffer<float> rgb(quv_read_image_float_split(fx["rgb"], &w, &h, &d));
    ASSERT_NE(rgb.get(), nullptr);
    // The pixels (10, 20, 30) and (255, 0, 128) become three planes of two values: 10, 255, then
    // 20, 0, then 30, 128.
    EXPECT_EQ(std::vector<float>(rgb.get(), rgb.get() + 6), (std::vector<float>{10, 255, 20, 0, 30, 128}));
}

// Matrix results are one block: a table of row pointers, then the pixels. The byte distances
// between rows show that the rows are packed without padding.
TEST(TypedRead, MatrixRowsFollowThePointers)
{
    int w = 0, h = 0, d = 0;
    {
        // m is a table of row pointers, and each row is an array of 3-byte pixels, so the indices
        // run m[row][column][channel].
        uint8_t(**m)[3] = quv_read_image_uint8_matrix_rgb("zero:2x2", &w, &h);
        ASSERT_NE(m, nullptr);
        const uint8_t *block = (const uint8_t *)m;
        // The image has two rows, so the table takes two pointers.
        EXPECT_EQ((const uint8_t *)m[0], block + 2 * sizeof(void *)); // pixels right after the pointers
        // Two pixels of three bytes make a row of 6.
        EXPECT_EQ((const uint8_t *)m[1] - (const uint8_t *)m[0], 6);
        EXPECT_EQ(m[1][1][2], 0);
        quv_free(m); // one release for pointers and pixels
    }
    {
        fixtures fx;
        float(**m)[3] = quv_read_image_float_matrix_rgb(fx["gray"], &w, &h);
        ASSERT_NE(m, nullptr);
        // Two pixels of three 4-byte floats: 2 * 3 * 4 = 24 bytes per row.
        EXPECT_EQ((const char *)m[1] - (const char *)m[0], 24);
        // The first pixel of the second row is gray value 30, copied to each channel.
        EXPECT_EQ(m[1][0][2], 30.0f);
        quv_free(m);

        float **v = quv_read_image_float_matrix_vec(fx["two"], &w, &h, &d);
        ASSERT_NE(v, nullptr);
        // Two pixels of two floats: 2 * 2 * 4 = 16 bytes.
        EXPECT_EQ((const char *)v[1] - (const char *)v[0], 16);
        // In the vec form the channels are flattened into the row, so column 1, channel 1 is at 1
        // * 2 + 1 = 3.
        EXPECT_EQ(v[1][3], 8.0f);
        quv_free(v);

        uint8_t **g = quv_read_image_uint8_matrix(fx["gray"], &w, &h);
        ASSERT_NE(g, nullptr);
        // One byte per pixel, so the distance between rows is simply the width.
        EXPECT_EQ(g[1] - g[0], 2);
        EXPECT_EQ(g[1][1], 200);
        quv_free(g);

        uint8_t **b = quv_read_image_uint8_matrix_vec(fx["four"], &w, &h, &d);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(d, 4);
        EXPECT_EQ(b[0][3], 40);
        quv_free(b);

        float **l = quv_read_image_float_matrix(fx["rgb"], &w, &h);
        ASSERT_NE(l, nullptr);
        // The scalar matrix turns color into luma, just as the plain float read does.
        EXPECT_EQ(l[0][1], luma(255, 0, 128));
        quv_free(l);
    }
}

// The last three arguments of the desired form are the sample size in bytes, whether it is
// floating, and whether it is signed. The caller casts the result to the matching type.
TEST(TypedRead, NdAsStoredAndAsDesired)
{
    fixtures fx;
    int dimension = 0, sizes[4] = {0}, d = 0;
    {
        int size = 0;
        bool floating = true, is_signed = true;
        quv_buffer<uint8_t> px((uint8_t *)quv_read_nd_image_as_stored("zero:3x2,2", &dimension, sizes, &d,
                                                                      &size, &floating, &is_signed));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(dimension, 2);
        EXPECT_EQ(sizes[0], 3);
        EXPECT_EQ(sizes[1], 2);
        EXPECT_EQ(d, 2);
        EXPECT_EQ(size, 1);
        EXPECT_FALSE(floating);
        EXPECT_FALSE(is_signed);
    }
    {
        // all axes, all planes
        quv_buffer<uint8_t> px((uint8_t *)quv_read_nd_image_as_desired(fx["stack"], &dimension, sizes, &d,
                                                                       1, false, false));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(dimension, 3);
        EXPECT_EQ(sizes[2], 2);
        // Unlike the 2-D vec reads, both planes are returned, in file order.
        EXPECT_EQ(std::vector<uint8_t>(px.get(), px.get() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    {
        // Size 8 and floating asks for double.
        quv_buffer<double> px((double *)quv_read_nd_image_as_desired(fx["stack"], &dimension, sizes, &d,
                                                                     8, true, false));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(px[3], 4.0);
    }
    {
        // Text samples can be negative, fractional or beyond 16 bits whatever the maxval, which is
        // what the int16_t conversion needs as input.
        temp_file neg("P2 2 1 0\n-3.7 70000");
        quv_buffer<int16_t> px((int16_t *)quv_read_nd_image_as_desired(neg.path(), &dimension, sizes, &d,
                                                                       2, false, true));
        ASSERT_NE(px.get(), nullptr);
        EXPECT_EQ(px[0], -3);    // truncated
        // 70000 - 65536 = 4464: the integer conversion wraps here and does not clamp.
        EXPECT_EQ(px[1], 4464);  // low 16 bits
    }
}

// A null result must leave each output untouched, whether the failure comes before the read,
// inside the reader or after a successful read.
TEST(TypedRead, NullResultsLeaveOutputsAlone)
{
    fixtures fx;
    // The width is unreadable, so the reader returns its own code, and that prints nothing.
    temp_file coded("P5 x");
    // call fits reads with different outputs into four ints; a read with fewer leaves the rest
    // unnamed and unused.
    struct null_case { const char *what; std::function<void *(int *, int *, int *, int *)> call; const char *message; };
    // outputs: dimension, sizes[0], d, sample size (or w, h, d for the 2-D reads)
    const null_case cases[] = {
        {"missing file", [](int *w, int *h, int *d, int *) { return (void *)quv_read_image_float_vec("/nonexistent/q.pgm", w, h, d); },
         "can not open file \"/nonexistent/q.pgm\" in mode \"rb\""},
        {"a reader's own code", [&](int *w, int *h, int *d, int *) { return (void *)quv_read_image_double_vec(coded.path(), w, h, d); }, ""},
        {"after the read: non-color", [&](int *w, int *h, int *, int *) { return (void *)quv_read_image_uint8_rgb(fx["gray"], w, h); },
         "non-color image"},
        {"after the read: colorize", [&](int *w, int *h, int *, int *) { return (void *)quv_read_image_float_matrix_rgb(fx["two"], w, h); },
         "please, do not colorize color stuff"},
        {"nd: bad description", [&](int *dim, int *s0, int *d, int *) {
             // The n-dimensional reads need an array for the sizes. Its first entry is seeded from
             // the caller's value and copied back after the call, so a stray write to sizes[0]
             // shows up in the common check below.
             int sizes[4] = {*s0, -7, -7, -7};
             void *p = quv_read_nd_image_as_desired(fx["gray"], dim, sizes, d, 4, true, true);
             *s0 = sizes[0];
             return p;
         }, "signed floats are a no-no!"},
        {"nd: bad integral size", [&](int *dim, int *s0, int *d, int *) {
             // Same copy in and out as above, now with a sample size of 3 bytes, which no integer
             // type has.
             int sizes[4] = {*s0, -7, -7, -7};
             void *p = quv_read_nd_image_as_desired(fx["gray"], dim, sizes, d, 3, false, false);
             *s0 = sizes[0];
             return p;
         }, "bad integral size 3"},
        {"nd: no conversion to half", [&](int *dim, int *s0, int *d, int *) {
             // Here the request, a floating sample of two bytes, is refused for lack of a
             // conversion and not as a bad description.
             int sizes[4] = {*s0, -7, -7, -7};
             void *p = quv_read_nd_image_as_desired(fx["gray"], dim, sizes, d, 2, true, false);
             *s0 = sizes[0];
             return p;
         }, "bad conversion from 7 to 12"},
        {"nd as stored: missing file", [&](int *dim, int *s0, int *d, int *size) {
             int sizes[4] = {*s0, -7, -7, -7};
             // The flags start at different values, so writing the same value to both would be
             // noticed. They are checked inside the lambda because call has no place to pass them
             // out.
             bool floating = false, is_signed = true;
             void *p = quv_read_nd_image_as_stored("/nonexistent/q.pgm", dim, sizes, d, size, &floating, &is_signed);
             *s0 = sizes[0];
             EXPECT_FALSE(floating);
             EXPECT_TRUE(is_signed);
             return p;
         }, "can not open file"},
    };
    for (const null_case &c : cases) {
        SCOPED_TRACE(c.what);
        // For the 2-D reads a and b are the width and height; for the n-dimensional ones they are
        // the axis count and the first size.
        int a = -7, b = -7, d = -7, size = -7;
        CaptureStderr();
        // The capture has to be open before the call, since the message is printed during it.
        EXPECT_EQ(c.call(&a, &b, &d, &size), nullptr);
        std::string err = GetCapturedStderr();
        if (*c.message) {
            EXPECT_THAT(err, HasSubstr(c.message));
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(a, -7);
        EXPECT_EQ(b, -7);
        EXPECT_EQ(d, -7);
        EXPECT_EQ(size, -7);
    }
}

// Releasing null is reported on stderr, but control returns to the caller, so it is not a fatal
// error.
TEST(TypedRead, FreeOfNullReportsAndReturns)
{
    CaptureStderr();
    quv_free(nullptr);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("thou shalt not free a null pointer!"));
}
