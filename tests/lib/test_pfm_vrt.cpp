// PFM byte order by the sign of the scale, and VRT sources named by
// absolute paths: files built here byte by byte, read back to the exact
// bits of every sample.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// ---------------------------------------------------------------------------
// PFM

uint32_t bits_of(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

bool stores_little_endian()
{
    return floats_of({1.0f}) == bytes_of({0, 0, 128, 63});
}

// Sample bits that a missed or a needless swap changes: quiet and signalling
// NaNs with payloads, -0, the smallest subnormal, infinities and plain
// numbers, none of them a byte palindrome.
const std::vector<uint32_t> grey_bits = {0x3fc00000, 0x80000000, 0x7fc01234, // 1.5, -0, NaN
                                         0x00000001, 0xff800000, 0xc1200000}; // 2^-149, -inf, -10
const std::vector<uint32_t> colour_bits = {0x7fa00005, 0x3e800000, 0x80000000,  // NaN, 0.25, -0
                                           0x447a0000, 0xffc00001, 0x7f7fffff}; // 1000, -NaN, max

std::string pfm(char kind, int w, int h, const std::string &scale, const std::vector<uint32_t> &bits,
                bool big)
{
    std::string s = std::string("P") + kind + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                    scale + "\n";
    for (uint32_t u : bits)
        s += big ? be32(u) : le32(u);
    return s;
}

struct scale_case {
    const char *scale;
    bool big; // the byte order the samples are stored in
};

// Positive: big-endian.  Negative: little-endian.  0 of either sign and NaN
// of either sign carry no order and are taken as little-endian.
const scale_case scales[] = {
    {"1", true},     {"1.0", true},     {"2.5e3", true}, {"inf", true},
    {"-1", false},   {"-1.000000", false}, {"-0.003", false}, {"-inf", false},
    {"0", false},    {"-0", false},     {"0.0", false},  {"nan", false}, {"-nan", false},
};

TEST(PfmByteOrder, TheScalesSignGivesTheOrder)
{
    const struct { char kind; int w, h, pd; const std::vector<uint32_t> &bits; } images[] = {
        {'f', 3, 2, 1, grey_bits},
        {'F', 2, 1, 3, colour_bits},
    };
    for (const auto &im : images)
        for (const scale_case &c : scales) {
            SCOPED_TRACE(std::string("P") + im.kind + " scale " + c.scale);
            const std::string file = pfm(im.kind, im.w, im.h, c.scale, im.bits, c.big);

            bytes_read r(file); // the internal read
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.x.dimension, 2);
            EXPECT_EQ(r.w(), im.w);
            EXPECT_EQ(r.h(), im.h);
            EXPECT_EQ(r.x.pixel_dimension, im.pd);
            EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
            ASSERT_EQ(r.samples(), im.bits.size());
            for (size_t i = 0; i < im.bits.size(); i++) // top row first
                EXPECT_EQ(bits_of(r.at<float>(i)), im.bits[i]) << i;

            temp_file t(file); // the public read
            int w = 0, h = 0, d = 0;
            CaptureStderr();
            quv_buffer<float> px(quv_read_image_float_vec(t.path(), &w, &h, &d));
            EXPECT_EQ(GetCapturedStderr(), "");
            ASSERT_NE(px.get(), nullptr);
            EXPECT_EQ(w, im.w);
            EXPECT_EQ(h, im.h);
            EXPECT_EQ(d, im.pd);
            for (size_t i = 0; i < im.bits.size(); i++)
                EXPECT_EQ(bits_of(px[i]), im.bits[i]) << i;
        }
}

// The writer's files: its scale says the machine's order, and they read
// back to the same bits.
TEST(PfmByteOrder, WrittenFilesReadBack)
{
    const bool little = stores_little_endian();
    const struct { int w, h, pd; const std::vector<uint32_t> &bits; const char *magic; } images[] = {
        {3, 2, 1, grey_bits, "Pf\n3 2\n"},
        {2, 1, 3, colour_bits, "PF\n2 1\n"},
    };
    for (const auto &im : images) {
        SCOPED_TRACE(im.magic);
        std::vector<float> v(im.bits.size());
        memcpy(v.data(), im.bits.data(), 4 * v.size());
        temp_file out = temp_file::for_output(".pfm");
        CaptureStderr();
        quv_write_image_float_vec(out.path(), v.data(), im.w, im.h, im.pd);
        EXPECT_EQ(GetCapturedStderr(), "");
        std::string samples((const char *)v.data(), 4 * v.size());
        EXPECT_EQ(out.contents(), im.magic + std::string(little ? "-1\n" : "1\n") + samples);

        image_read r(out.path());
        ASSERT_EQ(r.code, 0) << r.err;
        for (size_t i = 0; i < im.bits.size(); i++)
            EXPECT_EQ(bits_of(r.at<float>(i)), im.bits[i]) << i;
    }
}

// The scale's sign changes nothing of the header's other checks.
TEST(PfmByteOrder, ShortDataInEitherOrder)
{
    for (const char *scale : {"1", "-1", "0", "nan"}) {
        SCOPED_TRACE(scale);
        std::string file = pfm('f', 3, 2, scale, grey_bits, true);
        file.pop_back();
        bytes_read r(file);
        EXPECT_EQ(r.code, -4);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.x.data, nullptr);
    }
}

// ---------------------------------------------------------------------------
// VRT

std::string pgm(int w, const std::string &samples)
{
    return "P5 " + std::to_string(w) + " 1 255\n" + samples;
}


TEST(VrtAbsoluteSources, NamesFromAnyFolder)
{
    // the same names in both folders, with other samples: which file was
    // read shows in the result
    scratch_dir tiles, mosaics;
    tiles.put("a.pgm", pgm(2, bytes_of({10, 11})));
    tiles.put("b.pgm", pgm(1, bytes_of({12})));
    tiles.put("inner.vrt", vrt(2, 1, vrt_source("b.pgm", 0, 0, 1, 1, "1") + vrt_source("b.pgm", 1, 0, 1, 1, "1")));
    mosaics.put("a.pgm", pgm(2, bytes_of({20, 21})));
    mosaics.put("b.pgm", pgm(1, bytes_of({22})));
    const struct { const char *what; std::string body; std::vector<float> expected; } cases[] = {
        {"absolute, as gdalbuildvrt writes it", vrt_source(tiles / "a.pgm", 0, 0, 2, 1, "0"), {10, 11, 0}},
        {"absolute, marked relative", vrt_source(tiles / "a.pgm", 1, 0, 2, 1, "1"), {0, 10, 11}},
        {"absolute with a doubled slash", vrt_source("/" + tiles / "b.pgm", 2, 0, 1, 1, "0"), {0, 0, 12}},
        {"relative: the mosaic's folder", vrt_source("a.pgm", 0, 0, 2, 1, "1"), {20, 21, 0}},
        {"relative, relativeToVRT 0: the mosaic's folder still", vrt_source("b.pgm", 1, 0, 1, 1, "0"), {0, 22, 0}},
        {"both kinds in one mosaic", vrt_source(tiles / "a.pgm", 0, 0, 2, 1, "0") + vrt_source("b.pgm", 2, 0, 1, 1, "1"),
         {10, 11, 22}},
        // a nested mosaic's relative names are its own folder's
        {"absolute name of a mosaic", vrt_source(tiles / "inner.vrt", 1, 0, 2, 1, "0"), {0, 12, 12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mosaic m(mosaics.put("m.vrt", vrt(3, 1, c.body)));
        ASSERT_NE(m.px, nullptr) << m.err;
        EXPECT_EQ(m.w, 3);
        EXPECT_EQ(m.h, 1);
        EXPECT_EQ(m.samples(), c.expected);
        EXPECT_EQ(m.err, "");
    }
}

TEST(VrtAbsoluteSources, RefusalsNameThePathAsGiven)
{
    scratch_dir tiles, mosaics;
    const std::string missing = tiles / "missing.pgm";
    mosaic gone(mosaics.put("m.vrt", vrt(2, 1, vrt_source(missing, 0, 0, 2, 1, "0"))));
    EXPECT_EQ(gone.px, nullptr);
    EXPECT_THAT(gone.err, HasSubstr("VRT source \"" + missing + "\" could not be read as a one-channel image"));
    EXPECT_THAT(gone.err, testing::Not(HasSubstr(mosaics / "")));

    // a mosaic that names itself by its absolute path meets the nesting limit
    const std::string self = tiles / "self.vrt";
    tiles.put("self.vrt", vrt(2, 1, vrt_source(self, 0, 0, 2, 1, "0")));
    mosaic looped(self);
    EXPECT_EQ(looped.px, nullptr);
    EXPECT_THAT(looped.err, HasSubstr("is nested deeper than 16 mosaics (does a mosaic name itself?)"));
    EXPECT_THAT(looped.err, HasSubstr("VRT source \"" + self + "\""));

    // and the depth is given back
    tiles.put("a.pgm", pgm(2, bytes_of({7, 9})));
    mosaic sound(mosaics.put("ok.vrt", vrt(2, 1, vrt_source(tiles / "a.pgm", 0, 0, 2, 1, "0"))));
    ASSERT_NE(sound.px, nullptr) << sound.err;
    EXPECT_EQ(sound.samples(), (std::vector<float>{7, 9}));
}

} // namespace
