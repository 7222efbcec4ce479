// RIM, PFM, FLO, JUV, LUM, BMP, ASC, CSV and DLM: files built here byte by
// byte from their layouts, the readers' codes and messages, hostile sizes,
// the writers' exact bytes, and every writer read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Copies the bits of each float into a uint32_t with memcpy, because reading a float through an
// integer pointer breaks the aliasing rules. be32 then lays the most significant byte first, so
// 1.0f (bits 0x3f800000) becomes 3f 80 00 00 whatever order the machine uses.
std::string floats_be(std::initializer_list<float> v)
{
    std::string s;
    for (float f : v) {
        uint32_t u;
        memcpy(&u, &f, 4);
        s += be32(u);
    }
    return s;
}

// Gives the float this machine sees in four bytes, so the result depends on the host: 3f 80 00 00
// is 1.0 on a big-endian machine and about 4.6e-41 on a little-endian one. Pass four bytes, since
// memcpy takes four without looking at the length.
float float_of_bytes(std::initializer_list<int> b)
{
    std::string s = bytes_of(b);
    float f;
    memcpy(&f, s.data(), 4);
    return f;
}

// Only lengthens: a string of n bytes or more comes back as it was, not cut. The JUV tests use it
// to bring a short header text up to its 255-byte block, where one byte too few or too many would
// shift the planes that follow.
std::string pad_to(std::string s, size_t n, char c = ' ')
{
    if (s.size() < n)
        s.resize(n, c);
    return s;
}

// What a writer put into a fresh file, and what it printed.
template <class Writer>
std::string written_by(Writer write, quv_image *x, const std::string &suffix, std::string *err = nullptr)
{
    // A named local keeps the file in place until contents() has read it for the return value. A
    // temporary would take the file away at the end of its own statement, which other tests here
    // use on purpose to get a free name.
    temp_file out = temp_file::for_output(suffix);
    // gtest holds one stderr capture at a time, so the text is fetched even when err is null;
    // otherwise the next CaptureStderr would abort. Tests of writers that are expected to throw do
    // not come through here: they capture and call the writer themselves.
    CaptureStderr();
    write(out.path(), x);
    std::string e = GetCapturedStderr();
    if (err)
        *err = e;
    return out.contents();
}

} // namespace

// ---------------------------------------------------------------------------
// RIM

TEST(RimRead, Layouts)
{
    // One row is a whole file and the record it must give. In the ccimage rows the header takes
    // planes, rows, columns, while w, h and pd are in the record's order, so 3, 1, 2 there is
    // expected as 2, 1, 3 here.
    struct rim_case {
        const char *what;
        std::string bytes;
        int w, h, pd, type;
        std::vector<float> samples; // as floats, whatever the type
    };
    // Expected value for the IR row whose bytes are 3f 80 00 00. IR floats are taken in machine
    // order, so it is worked out on the host; the RI row has the same four bytes and must give
    // 1.0, because there they are swapped.
    const float one_in_machine_order = float_of_bytes({0x3f, 0x80, 0x00, 0x00});
    // Ccimages store one plane after another and the reader interleaves them. In the WE row
    // "abcdef" is the planes ab, cd and ef, so the first pixel is a, c, e and the second b, d, f.
    // The width 300 is 0x012c, which needs both header bytes: swapped, it would read as 0x2c01, or
    // 11265.
    const rim_case cases[] = {
        {"MI: big-endian header, bytes", rim_header("MI", 0, 3, 2, true) + bytes_of({1, 2, 3, 4, 5, 255}),
         3, 2, 1, QUV_TYPE_UINT8, {1, 2, 3, 4, 5, 255}},
        {"IM: little-endian header", rim_header("IM", 0, 3, 2, false) + bytes_of({1, 2, 3, 4, 5, 255}),
         3, 2, 1, QUV_TYPE_UINT8, {1, 2, 3, 4, 5, 255}},
        {"MI with a comment", rim_header("MI", 5, 2, 1, true) + "hello" + bytes_of({7, 8}),
         2, 1, 1, QUV_TYPE_UINT8, {7, 8}},
        {"MI, sizes past 255", rim_header("MI", 0, 300, 1, true) + std::string(300, '\x09'),
         300, 1, 1, QUV_TYPE_UINT8, {9, 9}},
        {"IR: big-endian header, machine-order floats",
         rim_header("IR", 2, 2, 1, true) + "cc" + floats_of({1.5f, -2}), 2, 1, 1, QUV_TYPE_FLOAT, {1.5f, -2}},
        {"RI: little-endian header, swapped floats",
         rim_header("RI", 0, 2, 1, false) + bytes_of({0x3f, 0x80, 0, 0}) + floats_be({-7.25f}),
         2, 1, 1, QUV_TYPE_FLOAT, {1.0f, -7.25f}},
        {"IR takes the same bytes in machine order",
         rim_header("IR", 0, 1, 1, true) + bytes_of({0x3f, 0x80, 0, 0}), 1, 1, 1, QUV_TYPE_FLOAT,
         {one_in_machine_order}},
        {"WE ccimage of bytes: planes interleaved",
         cc_header("WE", "IV", 3, 1, 2, 0x8001) + "abcdef", 2, 1, 3, QUV_TYPE_UINT8,
         {'a', 'c', 'e', 'b', 'd', 'f'}},
        {"VI ccimage of floats, big-endian fields",
         cc_header("VI", "WE", 2, 2, 3, 0xC004) + floats_of({0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}),
         3, 2, 2, QUV_TYPE_FLOAT, {0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15}},
        {"second magic EW", cc_header("WE", "EW", 1, 1, 1, 0x8001) + "z", 1, 1, 1, QUV_TYPE_UINT8, {'z'}},
        {"second magic VI", cc_header("VI", "VI", 1, 1, 1, 0x8001) + "y", 1, 1, 1, QUV_TYPE_UINT8, {'y'}},
    };
    for (const rim_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        // Stops the test on failure, because the sample loop below reads through the record's data
        // and a failed read may leave none there.
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.x.dimension, 2);
        EXPECT_EQ(r.x.sizes[0], c.w);
        EXPECT_EQ(r.x.sizes[1], c.h);
        EXPECT_EQ(r.x.pixel_dimension, c.pd);
        EXPECT_EQ(r.x.type, c.type);
        EXPECT_EQ(r.x.tag, -42); // wrapped around its buffer
        EXPECT_FALSE(r.x.contiguous_data);
        // Walks the listed samples, not the image: the row 300 pixels wide lists two values, so
        // just its first two pixels are compared. Bytes are widened to float, which is exact for 0
        // to 255.
        for (size_t i = 0; i < c.samples.size(); i++) {
            float got = c.type == QUV_TYPE_UINT8 ? r.at<uint8_t>(i) : r.at<float>(i);
            EXPECT_PRED2(same_float, got, c.samples[i]) << "sample " << i;
        }
    }
}

TEST(RimRead, FailuresAndTheirMessages)
{
    struct fail_case { const char *what; std::string bytes; const char *message; };
    // Short data is counted in whole samples: five floats and "ab" are 22 bytes, reported as 5 of
    // 6. A bad second magic is printed as a 16-bit number in the order used for shorts, so "XY"
    // (58 59) shows as 5859 after WE and 5958 after VI, the opposite of the order of those
    // headers' 32-bit fields. A form of -1 is printed as unsigned hex.
    const fail_case cases[] = {
        {"short floats", rim_header("IR", 0, 3, 2, true) + floats_of({1, 2, 3, 4, 5}) + "ab",
         "): could not read entire RIM file:\nexpected 6 floats, but got only 5\n\n"},
        {"short bytes", rim_header("MI", 0, 3, 2, true) + "abcd",
         "): could not read entire RIM file:\nexpected 6 chars, but got only 4\n\n"},
        {"end inside the fields", "MI" + be16(0) + be16(3), "input file ended before expected"},
        {"end inside the comment", rim_header("MI", 40, 1, 1, true) + "short", "input file ended before expected"},
        {"second magic XY, little-endian", cc_header("VI", "XY", 1, 1, 1, 0x8001) + "a", "): bad ccimage header 5958\n"},
        {"second magic XY, big-endian", cc_header("WE", "XY", 1, 1, 1, 0x8001) + "a", "): bad ccimage header 5859\n"},
        {"a form past the byte form", cc_header("WE", "IV", 1, 1, 1, 0x8002) + "a", "): unsupported PM_form 8002\n"},
        {"a negative form", cc_header("WE", "IV", 1, 1, 1, -1), "): unsupported PM_form ffffffff\n"},
        {"short ccimage", cc_header("WE", "IV", 3, 1, 2, 0x8001) + "abcde",
         "): rim reader failed at reading 6 samples (got only 5)\n\n\n"},
        {"short ccimage floats", cc_header("WE", "IV", 1, 1, 2, 0xC004) + floats_of({1}) + "x",
         "rim reader failed at reading 2 samples (got only 1)\n"},
        {"end inside the ccimage fields", "WEIV" + le32(1) + le32(1), "input file ended before expected"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// The rows carry headers without samples, so the size has to be judged before data is read;
// otherwise a complaint about short data would come first.
TEST(RimRead, HostileSizes)
{
    struct size_case { const char *what; std::string bytes; const char *message; };
    // 46341 is the smallest side whose square passes 2147483647. 40000 squared is 1.6e9 samples,
    // within the limit, but four bytes for each make 6.4e9, so samples and bytes are checked
    // separately. Signs need their own check: -1 * -1 * 3 is a plausible 3. 65536 cubed is 2^48,
    // which would wrap to 0 in 32 bits and look like an empty image. In the last row both the form
    // and the sizes are bad, and the form's message must win.
    const size_case cases[] = {
        {"zero width", rim_header("MI", 0, 0, 5, true), "): xmalloc: zero size\n"},
        {"zero height, floats", rim_header("RI", 0, 5, 0, false), "): xmalloc: zero size\n"},
        {"65535 squared bytes", rim_header("MI", 0, 65535, 65535, true),
         "rim cimage: 4294836225 samples, more than the limit of 2147483647"},
        {"46341 squared floats", rim_header("IR", 0, 46341, 46341, true),
         "rim fimage: 2147488281 samples, more than the limit"},
        {"float bytes past 32 bits", rim_header("IR", 0, 40000, 40000, true),
         "rim fimage: 6400000000 bytes, more than the limit of 2147483647"},
        {"ccimage zero planes", cc_header("WE", "IV", 0, 1, 1, 0x8001), "): xmalloc: zero size\n"},
        {"ccimage two negative sizes", cc_header("WE", "IV", -1, -1, 3, 0x8001),
         "rim ccimage: negative size"},
        {"ccimage one negative size", cc_header("VI", "IV", 1, -1, 3, 0x8001),
         "xmalloc: out of memory when requesting"},
        {"ccimage past 32 bits", cc_header("WE", "IV", 65536, 65536, 65536, 0x8001),
         "samples, more than the limit of 2147483647"},
        {"ccimage float bytes past 32 bits", cc_header("WE", "IV", 1, 32768, 32768, 0xC004),
         "rim ccimage: 4294967296 bytes, more than the limit"},
        {"the form is judged before the size", cc_header("WE", "IV", -1, -1, 3, 0x1234),
         "unsupported PM_form 1234"},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(RimRead, HeaderNumbersTakeTheFlagInOppositeSenses)
{
    // Twelve bytes for two shorts and two ints, read in sequence from one stream: 12 34 twice,
    // then 01 02 03 84 twice. The pairs are equal so that only the byte order can change the
    // result.
    temp_file t(bytes_of({0x12, 0x34, 0x12, 0x34, 0x01, 0x02, 0x03, 0x84, 0x01, 0x02, 0x03, 0x84}));
    quv::stream_guard f(xfopen(t.path(), "r"));
    // RIM's flag: unset, big-endian shorts and little-endian ints; set, the reverse
    EXPECT_EQ(get_u16(f.get(), byte_order::big), 0x1234);
    EXPECT_EQ(get_u16(f.get(), byte_order::little), 0x3412);
    // The last byte, 84, becomes the top one and sets the sign bit, so the result is a negative
    // int; hence the cast on the expected side.
    EXPECT_EQ(get_i32(f.get(), byte_order::little), (int)0x84030201); // signed
    EXPECT_EQ(get_i32(f.get(), byte_order::big), 0x01020384);
    CaptureStderr();
    // The four reads above used up the file, so this one meets the end. It has to come last, as
    // the stream is gone afterwards.
    EXPECT_THROW(get_u16(f.get(), byte_order::big), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("input file ended before expected"));
    EXPECT_EQ(f.get(), nullptr); // closed once, by the byte reader
}

// ---------------------------------------------------------------------------
// PFM, FLO, JUV, LUM, BMP

TEST(PfmRead, HeaderVariants)
{
    // a positive scale says big-endian samples, a negative one little-endian
    struct pfm_case { const char *what; std::string header; int w, h, pd; bool big; };
    // Only the sign of the scale counts. "0.003e2" is 0.3, yet the samples are expected unscaled.
    // The header tokens may be parted by spaces, tabs, returns or newlines, and a single white
    // byte after the scale ends the header; the next byte is already data.
    const pfm_case cases[] = {
        {"as written", "Pf\n3 2\n-1\n", 3, 2, 1, false},
        {"a positive scale", "Pf\n3 2\n1\n", 3, 2, 1, true},
        {"any positive scale", "Pf\n3 2\n0.003e2\n", 3, 2, 1, true},
        {"one line", "Pf 3 2 -1 ", 3, 2, 1, false},
        {"tabs and returns", "Pf\t3\r\n2\t-1\r", 3, 2, 1, false},
        {"three channels", "PF\n2 1\n-1\n", 2, 1, 3, false},
    };
    for (const pfm_case &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = c.w * c.h * c.pd;
        std::string data;
        // The samples run -2, -0.5, 1, 2.5, 4, 5.5, all exact in binary, so they can be compared
        // for equality. Their bytes are laid out in the order the row declares, not in the
        // machine's, so a row means the same file on any host.
        for (int i = 0; i < n; i++) {
            float v = (float)(i * 1.5 - 2);
            uint32_t u;
            memcpy(&u, &v, 4);
            data += c.big ? be32(u) : le32(u);
        }
        bytes_read r(c.header + data);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.x.dimension, 2);
        EXPECT_EQ(r.x.sizes[0], c.w);
        EXPECT_EQ(r.x.sizes[1], c.h);
        EXPECT_EQ(r.x.pixel_dimension, c.pd);
        EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
        for (int i = 0; i < n; i++) // top row first, in the scale's byte order
            EXPECT_EQ(r.at<float>(i), (float)(i * 1.5 - 2)) << i;
    }
}

// The readers report trouble in two ways. Malformed or short content gives a negative code and
// prints nothing, as here; impossible sizes, or an end inside the header, give code 1 with a
// message, as in FailuresAndHostileSizes.
TEST(FloatFieldReads, CodesOfMalformedFiles)
{
    struct code_case { const char *what; std::string bytes; int code; };
    // Each file is wrong in one respect. The first PFM row has the 72 bytes that 3 x 2 pixels of 3
    // floats need, so only the missing space can be blamed. The 23 bytes are one short of 3 * 2 *
    // 4. A JUV plane of 2 x 1 is two floats: one float cuts the first plane and three cut the
    // second, with the same code -2.
    const code_case cases[] = {
        {"PFM: no space after the magic", "PF3 2\n-1\n" + std::string(72, 'a'), -1},
        {"PFM: no height", "Pf\n3 x\n-1\n", -2},
        {"PFM: no scale", "Pf\n3 2\nz\n", -2},
        {"PFM: the end instead of the scale", "Pf\n3 2\n", -2},
        {"PFM: data right after the scale", "Pf\n1 1\n-1" + floats_of({0.5f}), -3},
        {"PFM: one byte short", "Pf\n3 2\n-1\n" + std::string(23, 'a'), -4},
        {"FLO: short field", "PIEH" + le32(2) + le32(1) + floats_of({1, 2, 3}), -1},
        {"JUV: no dimy", pad_to("#UV {\n dimx 2\n}\n", 255), -1},
        {"JUV: a word in place of dimx", pad_to("#UV {\n dimz 2 dimy 1\n}\n", 255), -1},
        {"JUV: short first plane", pad_to("#UV {\n dimx 2 dimy 1\n}\n", 255) + floats_of({1}), -2},
        {"JUV: short second plane", pad_to("#UV {\n dimx 2 dimy 1\n}\n", 255) + floats_of({1, 2, 3}), -2},
        {"LUM: short data", lum_float_file(2, 1, floats_be({1})), -1},
        {"LUM 12-bit: short data", lum12_file(2, 1, bytes_of({1, 2, 3})), -1},
    };
    for (const code_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, ""); // a code comes without a message
        // The reader gives back a code without having put a dimension or a buffer in the record,
        // so a caller has nothing to free after such a failure.
        EXPECT_EQ(r.x.dimension, 0x5a5a5a5a);
        EXPECT_EQ(r.x.data, nullptr);
    }
}

TEST(FloatFieldReads, FloPairsInFileOrder)
{
    bytes_read r("PIEH" + le32(2) + le32(1) + floats_of({1.5f, -2, 3, 4e-3f}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.x.sizes[0], 2);
    EXPECT_EQ(r.x.sizes[1], 1);
    EXPECT_EQ(r.x.pixel_dimension, 2);
    EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
    const float want[] = {1.5f, -2, 3, 4e-3f};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r.at<float>(i), want[i]);
}

TEST(FloatFieldReads, JuvPlanesBecomePairs)
{
    struct juv_case { const char *what; std::string block; };
    // The block is 255 spaces with the text laid over its start. sizeof counts the terminating
    // zero, so 24 bytes are copied: 23 of text and the zero, followed by 231 spaces. The reader
    // must accept the numbers although a zero byte stands in the middle of the block.
    std::string written(255, ' ');
    const char text[] = "#UV {\n dimx 2 dimy 1\n}\n";
    memcpy(&written[0], text, sizeof text); // the text and its zero byte
    const juv_case cases[] = {
        {"as the writer lays it out", written},
        {"no white space where the pattern has some", pad_to("#UV{\ndimx 2 dimy 1}", 255)},
        {"anything after the numbers", pad_to("#UV {\n dimx 2 dimy 1 and more", 255, 'q')},
    };
    for (const juv_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table itself: pad_to leaves a longer text as it is, and a block of another
        // length would move the planes and fail further on with a misleading result.
        ASSERT_EQ(c.block.size(), 255u);
        bytes_read r(c.block + floats_of({1, 2}) + floats_of({-3, -4}));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.x.sizes[0], 2);
        EXPECT_EQ(r.x.sizes[1], 1);
        EXPECT_EQ(r.x.pixel_dimension, 2);
        // The first plane holds 1, 2 and the second -3, -4. Pixel i takes value i of both planes,
        // giving the pairs (1, -3) and (2, -4).
        const float want[] = {1, -3, 2, -4};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r.at<float>(i), want[i]);
    }
}

// The float layout is big-endian on disk and gives float samples; the 12-bit layout is
// little-endian shorts and gives uint16 samples. The reader tells them apart from the file alone.
TEST(LumRead, BothLayouts)
{
    bytes_read f(lum_float_file(3, 1, bytes_of({0x3f, 0x80, 0, 0}) + floats_be({-2.5f, 1e20f})));
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.x.sizes[0], 3);
    EXPECT_EQ(f.x.sizes[1], 1);
    EXPECT_EQ(f.x.pixel_dimension, 1);
    EXPECT_EQ(f.x.type, QUV_TYPE_FLOAT);
    EXPECT_EQ(f.at<float>(0), 1.0f);
    EXPECT_EQ(f.at<float>(1), -2.5f);
    EXPECT_EQ(f.at<float>(2), 1e20f);

    // bytes 0, 1, 4 and 5 are not read: the sizes are the big-endian
    // pairs at bytes 2 and 6 alone
    std::string wide = lum_float_file(256, 1, std::string(256 * 4, '\0'));
    // Non-zero bytes in front of both sizes. Were bytes 0 to 3 taken as one big-endian int, the
    // 'x' (0x78) would make the width more than two thousand million and the file would be
    // refused. The width 256 also needs the high byte of its own pair.
    wide[0] = 'x';
    wide[4] = 'y';
    bytes_read g(wide);
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(g.x.sizes[0], 256);

    // 0xabcd is 43981, well past the 4095 that 12 bits can hold, and must come back unchanged: the
    // reader neither masks nor clamps the samples.
    bytes_read t(lum12_file(2, 2, le16(4095) + le16(0) + le16(0xabcd) + le16(1)));
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.x.sizes[0], 2);
    EXPECT_EQ(t.x.sizes[1], 2);
    EXPECT_EQ(t.x.pixel_dimension, 1);
    EXPECT_EQ(t.x.type, QUV_TYPE_UINT16);
    const uint16_t want[] = {4095, 0, 0xabcd, 1}; // as stored, not swapped
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(t.at<uint16_t>(i), want[i]);
}

TEST(FloatFieldReads, FailuresAndHostileSizes)
{
    struct size_case { const char *what; std::string bytes; const char *message; };
    // The rows sit on each side of the two limits. 30000 x 30000 gray is 9e8 samples but 3.6e9
    // bytes; with three channels the samples alone are 2.7e9. 16384 x 16384 pairs take exactly
    // 2^31 bytes, one past the limit. The smallest int times 1 times 2 is -2^32, which 32 bits
    // would turn into 0, so the "out of memory" text shows a wider product. 4294967297 is 2^32 + 1
    // and would be cut to 1 if it were not refused as out of range.
    const size_case cases[] = {
        {"PFM: end right after the magic", "Pf", "input file ended before expected"},
        {"PFM: zero width", "Pf\n0 2\n-1\n", "): xmalloc: zero size\n"},
        {"PFM: negative width", "Pf\n-3 2\n-1\n", "xmalloc: out of memory when requesting"},
        {"PFM: two negative sizes", "Pf\n-3 -2\n-1\n", "pfm image: negative size"},
        {"PFM: samples past 2^31", "PF\n30000 30000\n-1\n", "pfm image: 2700000000 samples, more than the limit"},
        {"PFM: bytes past 2^31", "Pf\n30000 30000\n-1\n", "pfm image: 3600000000 bytes, more than the limit"},
        {"PFM: a width past int", "Pf\n99999999999 1\n-1\n", "pfm header size 99999999999 out of range"},
        {"FLO: end inside the sizes", "PIEH" + le32(2) + bytes_of({1}), "input file ended before expected"},
        {"FLO: zero height", "PIEH" + le32(2) + le32(0), "): xmalloc: zero size\n"},
        {"FLO: negative width", "PIEH" + le32(-2) + le32(3), "xmalloc: out of memory when requesting"},
        {"FLO: two negative sizes", "PIEH" + le32(-2) + le32(-3), "flo field: negative size"},
        {"FLO: samples past 2^31", "PIEH" + le32(40000) + le32(40000), "flo field: 3200000000 samples, more than the limit"},
        {"FLO: past 32 bits", "PIEH" + le32(65536) + le32(65536), "samples, more than the limit of 2147483647"},
        {"FLO: bytes past 2^31", "PIEH" + le32(16384) + le32(16384), "flo field: 2147483648 bytes, more than the limit"},
        {"FLO: the smallest int", "PIEH" + le32(INT32_MIN) + le32(1), "xmalloc: out of memory when requesting"},
        {"JUV: header block cut", "#UV {\n dimx 2 dimy 1\n}\n", "input file ended before expected"},
        {"JUV: zero size", pad_to("#UV {\n dimx 0 dimy 1\n}\n", 255), "): xmalloc: zero size\n"},
        {"JUV: two negative sizes", pad_to("#UV {\n dimx -2 dimy -1\n}\n", 255), "juv field: negative size"},
        {"JUV: bytes past 2^31", pad_to("#UV {\n dimx 16384 dimy 16384\n}\n", 255),
         "juv field: 2147483648 bytes, more than the limit"},
        {"JUV: a size past int", pad_to("#UV {\n dimx 1 dimy 4294967297\n}\n", 255), "juv header size 4294967297 out of range"},
        {"LUM: end before the float data", lum_float_file(1, 1, "").substr(0, 3000), "input file ended before expected"},
        {"LUM: end before the 12-bit data", lum12_file(1, 1, "").substr(0, 11967), "input file ended before expected"},
        {"LUM: zero width", lum_float_file(0, 3, ""), "): xmalloc: zero size\n"},
        {"LUM: 65535 squared floats", lum_float_file(65535, 65535, ""), "lum image: 4294836225 samples, more than the limit"},
        {"LUM 12-bit: two negative sizes", lum12_file(-5, -5, ""), "lum image: negative size"},
        {"LUM 12-bit: a negative size", lum12_file(-5, 5, ""), "xmalloc: out of memory when requesting"},
        {"LUM 12-bit: bytes past 2^31", lum12_file(32768, 32768, ""), "lum image: 2147483648 bytes, more than the limit"},
        {"BMP", "BM" + std::string(12, '\0') + "rest", "): BMP reader not yet finished\n\n"},
        {"BMP of 14 bytes", "BM" + std::string(12, '\0'), "): BMP reader not yet finished\n\n"},
        {"BMP of 13 bytes", "BM" + std::string(11, '\0'), "input file ended before expected"},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// The count is in elements, not bytes. Two 4-byte elements cover the whole array; two 2-byte
// elements cover its first half, so 8 7 6 5 stays as the first call left it. The calls build on
// each other's result, so their order matters. A zero or negative count changes nothing.
TEST(ByteOrder, SwitchInPlace)
{
    unsigned char a[] = {1, 2, 3, 4, 5, 6, 7, 8};
    switch_4endianness(a, 2);
    EXPECT_EQ(std::string((char *)a, 8), bytes_of({4, 3, 2, 1, 8, 7, 6, 5}));
    switch_2endianness(a, 2);
    EXPECT_EQ(std::string((char *)a, 8), bytes_of({3, 4, 1, 2, 8, 7, 6, 5}));
    switch_2endianness(a, 0);
    switch_4endianness(a, -1);
    EXPECT_EQ(std::string((char *)a, 8), bytes_of({3, 4, 1, 2, 8, 7, 6, 5}));
}

// ---------------------------------------------------------------------------
// ASC, CSV, DLM

TEST(AscRead, PlanesBecomePixels)
{
    struct asc_case { const char *what; std::string text; int w, h, d; std::vector<float> samples; };
    // The header's first, second and fourth numbers are width, height and channels. Values come
    // plane by plane: 1 2, 3 4, 5 6 make the pixels 1, 3, 5 and 2, 4, 6. "0.100000001" must give
    // exactly 0.1f, and "-0" is checked against 0, so the comparison has to treat the two zeros as
    // equal.
    const asc_case cases[] = {
        {"three channels", "2 1 1 3\n1 2 3 4 5 6", 2, 1, 3, {1, 3, 5, 2, 4, 6}},
        {"any white space between numbers", "2 1 1 3\n1\t2\n\n3 4\r\n5\v6\n", 2, 1, 3, {1, 3, 5, 2, 4, 6}},
        {"one channel, as written", "3 2 1 1\n0.100000001\n-2\n3e1\nnan\ninf\n-0\n", 3, 2, 1,
         {0.1f, -2, 30, NAN, INFINITY, 0}},
        {"a first line past eight bytes", "10 1 1 1\n1 2 3 4 5 6 7 8 9 10", 10, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"numbers of the first line split by tabs", "1\t1\t1\t2\n7 8", 1, 1, 2, {7, 8}},
    };
    for (const asc_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.text);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.x.dimension, 2);
        EXPECT_EQ(r.x.sizes[0], c.w);
        EXPECT_EQ(r.x.sizes[1], c.h);
        EXPECT_EQ(r.x.pixel_dimension, c.d);
        EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
        // The comparison goes through same_float because a row holds a NaN, which is unequal to
        // itself and would fail under EXPECT_EQ.
        for (size_t i = 0; i < c.samples.size(); i++)
            EXPECT_PRED2(same_float, r.at<float>(i), c.samples[i]) << i;
    }
}

TEST(AscRead, FailuresAndHostileHeaders)
{
    struct fail_case { const char *what; std::string text; const char *message; };
    // In the cut header the first eight bytes are "1\n1 1 12", four complete numbers by the look
    // of them; accepted, they would give 12 channels where the file says 125. Sizes -2 and -1 with
    // 3 channels multiply to a harmless-looking 6, hence the separate sign check. 32768 x 16384
    // floats take 2^31 bytes, one past the limit. Where numbers are missing, the message gives the
    // total wanted, not how many were read.
    const fail_case cases[] = {
        {"too few numbers: the total is shown", "2 1 1 3\n1 2 3 4 5", "no s'han pogut llegir 6 numerets del fitxer &"},
        {"a word among the numbers", "2 1 1 1\n1 x", "no s'han pogut llegir 2 numerets del fitxer &"},
        {"a first line longer than the header", "1 1 1 1" + std::string(300, ' ') + "\n5\n",
         "): asc first line longer than the 256 bytes of the header\n"},
        {"a header cut inside its fourth number", "1\n1 1 125\n",
         "): asc header of 8 bytes does not end with a newline\n"},
        {"zero width", "0 1 1 1\n", "): xmalloc: zero size\n"},
        {"zero channels", "1 1 1 0\n", "): xmalloc: zero size\n"},
        {"negative channels", "1 1 1 -3\n", "xmalloc: out of memory when requesting"},
        {"two negative sizes", "-2 -1 1 3\n", "asc image: negative size"},
        {"samples past 2^31", "100000 100000 1 1\n", "asc image: 10000000000 samples, more than the limit"},
        {"bytes past 2^31", "32768 16384 1 1\n", "asc image: 2147483648 bytes, more than the limit"},
        {"a width past int", "99999999999 1 1 1\n", "asc header size 99999999999 out of range"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.text);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(AscRead, HeaderWithoutFourNumbersReturnsOne)
{
    // detection never hands such a header over; the reader still says no
    char header[256] = "3 2\n";
    temp_file rest("1 2 3 4 5 6");
    quv::stream_guard f(xfopen(rest.path(), "r"));
    quv_image x;
    EXPECT_EQ(read_beheaded_asc(&x, f.get(), header, 4), 1);
}

namespace {

// Builds tables long enough for format detection, which needs more bytes than a line or two of
// text has. A count of zero or less gives an empty string.
std::string repeated(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

} // namespace

// The height is the number of newlines and the width is commas plus newlines divided by that
// number, rounded down. "1,2,3\n4,5,6" has four commas and one newline: 5 / 1 gives a single row
// of 5. "1,2,3,4\n5\n" has three and two: 5 / 2 gives 2 x 2. Lines of unequal length are therefore
// no error.
TEST(CsvRead, ShapeFromSeparators)
{
    struct csv_case { const char *what; std::string content; int w, h; std::vector<float> samples; };
    const float nan = NAN, inf = INFINITY;
    // Numbers fill the cells in reading order, whatever line they stand on; those left over are
    // dropped and cells left over are 0. strtod by itself skips newlines as white space, so for "
    // \n5\n" it would find 5 in the first field too; the expected 0 shows that it is kept inside
    // the field. 16777217 is 2^24 + 1, which a float rounds to 16777216. The row with a zero byte
    // gives its length, or the string would end at that byte.
    const csv_case cases[] = {
        {"three numbers a line", repeated("1,2,3\n", 100), 3, 100, {1, 2, 3, 1, 2, 3}},
        {"a last line without newline", "1,2,3\n4,5,6", 5, 1, {1, 2, 3, 4, 5}},
        {"an empty field is skipped, its cell stays 0", "1,,2\n", 3, 1, {1, 2, 0}},
        {"numbers fill across lines", "1,2\n3\n4,5,6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"further fields are ignored", "1,2,3,4\n5\n", 2, 2, {1, 2, 3, 4}},
        {"fewer numbers than cells", "1,2\n\n\n", 1, 3, {1, 2, 0}},
        {"no numbers at all", ",,\n\n", 2, 2, {0, 0, 0, 0}},
        {"special values and words", "nan,inf,-INF,abc\n", 4, 1, {nan, inf, -inf, 0}},
        {"forms of strtod", "0x10, 1e3,\t-2.5e-1,7abc\n", 4, 1, {16, 1000, -0.25f, 7}},
        {"a conversion stays in its field", "  \n5\n", 1, 2, {0, 5}},
        {"a zero byte ends the number, not the field", std::string("1\0002,3\n", 6), 2, 1, {1, 3}},
        {"narrowed to float", "0.1,16777217\n", 2, 1, {0.1f, 16777216}},
        {"last field at the very end", "1,2,3,\n4", 4, 1, {1, 2, 3, 4}},
    };
    for (const csv_case &c : cases) {
        SCOPED_TRACE(c.what);
        // These texts are handed to the CSV reader itself. Several are a few bytes long, and
        // through bytes_read they would fail in detection, as the "1,2,3\n" row of Refusals does.
        csv_read r(c.content);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.x.dimension, 2);
        EXPECT_EQ(r.x.sizes[0], c.w);
        EXPECT_EQ(r.x.sizes[1], c.h);
        EXPECT_EQ(r.x.pixel_dimension, 1);
        EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
        EXPECT_FALSE(r.x.contiguous_data);
        for (size_t i = 0; i < c.samples.size(); i++)
            EXPECT_PRED2(same_float, r.floats()[i], c.samples[i]) << i;
    }
}

TEST(CsvRead, ThroughDetection)
{
    // 600 bytes of the same text as the first row of ShapeFromSeparators, now recognised as CSV
    // from its content. Index 299 is the last of the 3 * 100 cells, so the table was filled to its
    // end.
    bytes_read r(repeated("1,2,3\n", 100));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.x.sizes[0], 3);
    EXPECT_EQ(r.x.sizes[1], 100);
    EXPECT_EQ(r.at<float>(299), 3.0f);
}

TEST(TextTableReads, Refusals)
{
    struct fail_case { const char *what; std::string bytes; const char *message; };
    // The number of newlines divides the field count, so a text without one has no shape and must
    // be refused: 60 times the six bytes "1,2,3," is the 360 in the message. The DLM texts are
    // recognised, then refused because that reader does nothing yet; a leading letter E does not
    // change which format is chosen.
    const fail_case cases[] = {
        {"CSV without a newline", repeated("1,2,3,", 60), "): csv content of 360 bytes has no newline, so no rows\n"},
        {"CSV too short for detection", "1,2,3\n", "input file ended before expected"},
        {"DLM", repeated(" 1 2 3\n", 50), "): dlm reader not implemented, use csv by now\n\n\n"},
        {"DLM beginning with E", "E" + repeated(" 1 2 3\n", 50), "dlm reader not implemented, use csv by now\n"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// ---------------------------------------------------------------------------
// writers: the exact bytes

TEST(SmallWriters, JuvHeaderAndPlanes)
{
    // The mirror of JuvPlanesBecomePairs: the pairs (1, -3) and (2, -4) come out as the planes 1,
    // 2 and -3, -4. Building the string with sizeof takes in the terminating zero, which the
    // writer leaves between the text and the spaces.
    std::vector<float> v = {1, -3, 2, -4};
    quv_image x = record_of(v.data(), QUV_TYPE_FLOAT, 2, 1, 2);
    std::string got = written_by(quv_write_image_as_juv, &x, ".uv");
    const char text[] = "#UV {\n dimx 2 dimy 1\n}\n";
    std::string header(text, sizeof text); // with its zero byte
    header.resize(255, ' ');
    EXPECT_EQ(got, header + floats_of({1, 2}) + floats_of({-3, -4}));

    // Three-digit sizes lengthen the text, but the padding shrinks with it: 28 bytes and 227
    // spaces are still 255, so the planes begin at the same place for any size.
    std::vector<float> big(640 * 480 * 2, 0.5f);
    quv_image y = record_of(big.data(), QUV_TYPE_FLOAT, 640, 480, 2);
    std::string file = written_by(quv_write_image_as_juv, &y, ".uv");
    EXPECT_EQ(file.size(), 255u + 2 * 640 * 480 * 4);
    EXPECT_EQ(file.substr(0, 28), std::string("#UV {\n dimx 640 dimy 480\n}\n", 28)); // 27 bytes and a zero
    EXPECT_EQ(file.substr(28, 227), std::string(227, ' '));
}

TEST(SmallWriters, FloTwentyEightBytes)
{
    // Four bytes of magic, two ints of four and four floats of four make the 28. Pairs go out as
    // they lie in memory, unlike in JUV, which splits them.
    std::vector<float> v = {1.5f, -2, 3, 4};
    quv_image x = record_of(v.data(), QUV_TYPE_FLOAT, 2, 1, 2);
    EXPECT_EQ(written_by(quv_write_image_as_flo, &x, ".flo"),
              "PIEH" + le32(2) + le32(1) + floats_of({1.5f, -2, 3, 4}));
}

TEST(SmallWriters, PfmHeaderAndRowsTopFirst)
{
    // Rows keep their order, with 1 2 3 written first; nothing is turned upside down. The channel
    // count picks the magic: "Pf" for one, "PF" for three.
    std::vector<float> gray = {1, 2, 3, 4, 5, 6};
    quv_image x = record_of(gray.data(), QUV_TYPE_FLOAT, 3, 2, 1);
    EXPECT_EQ(written_by(quv_write_image_as_pfm, &x, ".pfm"), "Pf\n3 2\n-1\n" + floats_of({1, 2, 3, 4, 5, 6}));

    std::vector<float> rgb = {0.25f, 0.5f, 0.75f};
    quv_image y = record_of(rgb.data(), QUV_TYPE_FLOAT, 1, 1, 3);
    EXPECT_EQ(written_by(quv_write_image_as_pfm, &y, ".pfm"), "PF\n1 1\n-1\n" + floats_of({0.25f, 0.5f, 0.75f}));
}

TEST(SmallWriters, FloatNetpbmTruncatesWithoutClamping)
{
    // Fractions are cut toward zero, so -0.5 prints as 0 and -3.7 as -3. Values outside 0 to 255
    // are printed although the header still says 255. NaN and both values beyond the int range
    // print as -2147483648; C++ leaves a plain cast of these undefined, so changing the conversion
    // in the writer may change this output.
    std::vector<float> v = {255.9f, -0.5f, -3.7f, 300.2f, NAN, 3e9f, -3e9f, 0, 65535.9f};
    quv_image x = record_of(v.data(), QUV_TYPE_FLOAT, 3, 3, 1);
    EXPECT_EQ(written_by(quv_write_image_as_ppm, &x, ".ppm"),
              "P2\n3 3\n255\n255\n0\n-3\n300\n-2147483648\n-2147483648\n-2147483648\n0\n65535\n");

    std::vector<float> rgb = {1, 2, 3};
    quv_image y = record_of(rgb.data(), QUV_TYPE_FLOAT, 1, 1, 3);
    // the channel count decides, not the name
    EXPECT_EQ(written_by(quv_write_image_as_ppm, &y, ".pgm"), "P3\n1 1\n255\n1\n2\n3\n");
}

TEST(SmallWriters, AscPlanesOfNineDigits)
{
    // The pixels are (1, 0.1, 3) and (4, 5, 1e-300), written as the planes 1 4, 0.1 5 and 3
    // 1e-300. The last value is too small for a float and would print as 0 if doubles were
    // narrowed first.
    std::vector<double> d = {1, 0.1, 3, 4, 5, 1e-300};
    quv_image x = record_of(d.data(), QUV_TYPE_DOUBLE, 2, 1, 3);
    EXPECT_EQ(written_by(quv_write_image_as_asc, &x, ".asc"), "2 1 1 3\n1\n4\n0.1\n5\n3\n1e-300\n");

    // Nine significant digits are enough to tell every float from its neighbours, so 0.1f prints
    // as 0.100000001 and reads back to the same bits. The same nine digits show the double 0.1
    // above as plain 0.1.
    std::vector<float> f = {0.1f, 2, 3.5f};
    quv_image y = record_of(f.data(), QUV_TYPE_FLOAT, 1, 3, 1);
    EXPECT_EQ(written_by(quv_write_image_as_asc, &y, ".asc"), "1 3 1 1\n0.100000001\n2\n3.5\n");
}

TEST(SmallWriters, AscOfAnotherTypeMakesNoFile)
{
    std::vector<uint8_t> v = {1, 2};
    quv_image x = record_of(v.data(), QUV_TYPE_UINT8, 2, 1, 1);
    // The temporary dies at the end of this statement and takes its file along, while the copied
    // name stays usable. The path is then known to be free, so a file found there later could only
    // come from the writer.
    std::string name = temp_file::for_output(".asc").path(); // removed again at once
    // A type other than float or double makes this writer return without an exception and without
    // a file. Other writers here differ: CSV leaves an empty file for int16 samples, and the RIM
    // writers throw.
    quv_write_image_as_asc(name.c_str(), &x);
    EXPECT_FALSE(exists(name));
}

TEST(SmallWriters, CsvCommasAndNewlines)
{
    std::vector<float> f = {0.1f, 2, -3, 4.5f, 1e10f, 6};
    quv_image x = record_of(f.data(), QUV_TYPE_FLOAT, 3, 2, 1);
    EXPECT_EQ(written_by(quv_write_image_as_csv, &x, ".csv"), "0.100000001,2,-3\n4.5,1e+10,6\n");

    std::vector<double> d = {0.1, 1.0 / 3};
    quv_image y = record_of(d.data(), QUV_TYPE_DOUBLE, 1, 2, 1);
    EXPECT_EQ(written_by(quv_write_image_as_csv, &y, ".csv"), "0.1\n0.333333333\n");

    std::vector<uint8_t> b = {0, 255};
    quv_image z = record_of(b.data(), QUV_TYPE_UINT8, 2, 1, 1);
    EXPECT_EQ(written_by(quv_write_image_as_csv, &z, ".csv"), "0,255\n");

    // For float, double and uint8 the samples are written; int16 gives no exception either, so a
    // caller learns of it only from the empty file.
    std::vector<int16_t> s = {1, 2};
    quv_image t = record_of(s.data(), QUV_TYPE_INT16, 2, 1, 1);
    EXPECT_EQ(written_by(quv_write_image_as_csv, &t, ".csv"), ""); // opened, left empty
}

TEST(SmallWriters, RimHeadersOfSixtySixBytes)
{
    // Two letters, three 16-bit numbers and 58 zero bytes make 66. Width and height are the second
    // and third numbers, big-endian for both MI and IR, while the floats after an IR header stay
    // in machine order.
    std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6};
    quv_image x = record_of(b.data(), QUV_TYPE_UINT8, 3, 2, 1);
    EXPECT_EQ(written_by(quv_write_image_as_rim_cimage, &x, ".mw"),
              "MI" + be16(2) + be16(3) + be16(2) + std::string(58, '\0') + bytes_of({1, 2, 3, 4, 5, 6}));

    std::vector<float> f = {1.5f, -2};
    quv_image y = record_of(f.data(), QUV_TYPE_FLOAT, 1, 2, 1);
    EXPECT_EQ(written_by(quv_write_image_as_rim_fimage, &y, ".mw"),
              "IR" + be16(2) + be16(1) + be16(2) + std::string(58, '\0') + floats_of({1.5f, -2}));

    // widths are kept as their low 16 bits
    std::vector<float> wide(70000, 1.0f);
    // 70000 - 65536 is 4464, the width the header ends up with. The samples are not cut to match:
    // the file still holds 70000 floats after its 66 bytes.
    quv_image z = record_of(wide.data(), QUV_TYPE_FLOAT, 70000, 1, 1);
    std::string file = written_by(quv_write_image_as_rim_fimage, &z, ".mw");
    EXPECT_EQ(file.substr(4, 4), be16(4464) + be16(1));
    EXPECT_EQ(file.size(), 66u + 70000 * 4);
}

TEST(SmallWriters, RimRefusalsBeforeOpening)
{
    struct refusal { const char *what; bool floats; int type, dimension, pd; const char *message; };
    // The checks go type, dimension, channels, and the last row, wrong in all three, shows which
    // message comes first. A CHAR record is refused by both writers, so it does not pass for uint8
    // data.
    const refusal cases[] = {
        {"fimage of bytes", true, QUV_TYPE_UINT8, 2, 1, "fimage expects float data"},
        {"fimage of a CHAR record", true, QUV_TYPE_CHAR, 2, 1, "fimage expects float data"},
        {"fimage in 3d", true, QUV_TYPE_FLOAT, 3, 1, "fimage expects 2d image"},
        {"fimage in colour", true, QUV_TYPE_FLOAT, 2, 3, "fimage expects gray image"},
        {"cimage of floats", false, QUV_TYPE_FLOAT, 2, 1, "cimage expects byte data"},
        {"cimage of a CHAR record", false, QUV_TYPE_CHAR, 2, 1, "cimage expects byte data"},
        {"cimage in 3d", false, QUV_TYPE_UINT8, 3, 1, "cimage expects 2d image"},
        {"cimage in colour", false, QUV_TYPE_UINT8, 2, 2, "cimage expects gray image"},
        {"the type is judged first", true, QUV_TYPE_DOUBLE, 3, 3, "fimage expects float data"},
    };
    // One small buffer serves every row whatever type it claims, because the writers refuse before
    // they look at a sample. A row that was meant to succeed would need a buffer of its real size.
    std::vector<float> v(16, 1.0f);
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        quv_image x = record_of(v.data(), c.type, 2, 2, c.pd);
        // record_of builds a two-dimensional record, so the dimension is overwritten afterwards;
        // the third size is set too, so that a 3d record has a value there.
        x.dimension = c.dimension;
        x.sizes[2] = 2;
        std::string name = temp_file::for_output(".mw").path();
        CaptureStderr();
        // The flag picks one of the two writers, which share a signature. The exception has to
        // come with the message already printed, since the text is read from the capture after the
        // throw.
        EXPECT_THROW((c.floats ? quv_write_image_as_rim_fimage : quv_write_image_as_rim_cimage)(name.c_str(), &x),
                     quv::failure);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(std::string("): ") + c.message + "\n\n"));
        EXPECT_FALSE(exists(name)) << "no file is made";
    }
}

TEST(SmallWriters, ShortRimWriteFails)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here (a Linux device)";
    // more than a stream buffer, so the device's refusal shows in the write itself
    std::vector<float> f(1 << 18, 2.0f);
    // 512 x 512 is the 1 << 18 elements allocated: 1 MiB as floats and 256 KiB as the bytes below.
    // With a small image the samples would sit in the stream's buffer and the refusal would appear
    // at the flush instead.
    quv_image x = record_of(f.data(), QUV_TYPE_FLOAT, 512, 512, 1);
    CaptureStderr();
    EXPECT_THROW(quv_write_image_as_rim_fimage("/dev/full", &x), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("could not write \"/dev/full\": No space left on device"));

    std::vector<uint8_t> b(1 << 18, 7);
    quv_image y = record_of(b.data(), QUV_TYPE_UINT8, 512, 512, 1);
    CaptureStderr();
    EXPECT_THROW(quv_write_image_as_rim_cimage("/dev/full", &y), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("could not write \"/dev/full\": No space left on device"));
}

TEST(SmallWriters, UnopenableNameReleasesThePlanes)
{
    // under the sanitizers a leaked plane or stream shows here
    std::vector<float> v(8, 1.0f);
    // Two channels, because JUV and ASC are formats that regroup pixels into planes. Both calls
    // share one capture, as gtest allows no second one at the same time; the text checked
    // afterwards is that of the ASC call.
    quv_image juv = record_of(v.data(), QUV_TYPE_FLOAT, 2, 2, 2);
    quv_image asc = record_of(v.data(), QUV_TYPE_FLOAT, 2, 2, 2);
    CaptureStderr();
    EXPECT_THROW(quv_write_image_as_juv("/nonexistent/dir/a.uv", &juv), quv::failure);
    EXPECT_THROW(quv_write_image_as_asc("/nonexistent/dir/a.asc", &asc), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("can not open file \"/nonexistent/dir/a.asc\" in mode \"wb\""));
}

// ---------------------------------------------------------------------------
// writers: read back

TEST(SmallWriters, EveryWriterReadsBack)
{
    // One row names a writer, the record to give it and the type expected back. Samples are kept
    // as doubles so that one list can serve float, double and byte records; an empty list asks the
    // loop to generate the values.
    struct trip {
        const char *what;
        void (*write)(const char *, quv_image *);
        const char *suffix;
        int type, w, h, d;
        std::vector<double> samples;
        bool bytes_back; // the reader gives bytes, not floats
    };
    // The samples suit what each format can carry: whole numbers for Netpbm, which drops
    // fractions, and 0 to 255 for the RIM bytes. The -0.0 in the JUV row compares equal to 0, so
    // its sign is not tested.
    const trip cases[] = {
        {"JUV", quv_write_image_as_juv, ".uv", QUV_TYPE_FLOAT, 3, 2, 2,
         {1, -1, 2.5, -2.5, 1e-7, 1e7, 4, 5, 6, 7, -0.0, 8}, false},
        {"FLO", quv_write_image_as_flo, ".flo", QUV_TYPE_FLOAT, 2, 3, 2,
         {1, -1, 2.5, -2.5, 1e-7, 1e7, 4, 5, 6, 7, 3.25, 8}, false},
        {"PFM gray", quv_write_image_as_pfm, ".pfm", QUV_TYPE_FLOAT, 3, 2, 1, {0.1, 2, 3, -4, 5e30, 6}, false},
        {"PFM colour", quv_write_image_as_pfm, ".pfm", QUV_TYPE_FLOAT, 2, 1, 3, {1, 2, 3, 4, 5, 6.5}, false},
        {"float Netpbm gray", quv_write_image_as_ppm, ".pgm", QUV_TYPE_FLOAT, 2, 2, 1, {0, 17, 255, 3}, false},
        {"float Netpbm colour", quv_write_image_as_ppm, ".ppm", QUV_TYPE_FLOAT, 1, 2, 3, {0, 1, 2, 250, 251, 252}, false},
        {"ASC of floats", quv_write_image_as_asc, ".asc", QUV_TYPE_FLOAT, 2, 3, 2,
         {0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1e-20}, false},
        {"ASC of doubles", quv_write_image_as_asc, ".asc", QUV_TYPE_DOUBLE, 3, 1, 4,
         {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false},
        {"CSV of floats", quv_write_image_as_csv, ".csv", QUV_TYPE_FLOAT, 4, 20, 1, {}, false},
        {"CSV of doubles", quv_write_image_as_csv, ".csv", QUV_TYPE_DOUBLE, 7, 9, 1, {}, false},
        {"RIM fimage", quv_write_image_as_rim_fimage, ".mw", QUV_TYPE_FLOAT, 3, 2, 1, {0.1, -2, 3, 4, 5, 6}, false},
        {"RIM cimage", quv_write_image_as_rim_cimage, ".mw", QUV_TYPE_UINT8, 3, 2, 1, {0, 1, 2, 128, 254, 255}, true},
    };
    for (const trip &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = c.w * c.h * c.d;
        std::vector<double> want = c.samples;
        // The tables are 4 x 20 and 7 x 9, so 80 and 63 values starting -5, -4.63. Rounding to
        // float here matters for the double table: the nine digits CSV prints are certain to lead
        // back to the same value only if it is a float to begin with.
        for (int i = (int)want.size(); i < n; i++) // the CSV tables: enough text for detection
            want.push_back((float)(i * 0.37 - 5));
        std::vector<float> f(want.begin(), want.end());
        std::vector<double> d(want.begin(), want.end());
        std::vector<uint8_t> b(want.begin(), want.end());
        // The record must point at the vector holding its own type. The three vectors are declared
        // in the loop body and so outlive both the write and the comparison.
        quv_image x = c.type == QUV_TYPE_FLOAT ? record_of(f.data(), c.type, c.w, c.h, c.d)
                    : c.type == QUV_TYPE_DOUBLE ? record_of(d.data(), c.type, c.w, c.h, c.d)
                                                : record_of(b.data(), c.type, c.w, c.h, c.d);
        // Held until the end of the iteration, because the file must still exist when read_image
        // opens it by name.
        temp_file out = temp_file::for_output(c.suffix);
        c.write(out.path(), &x);
        quv_image y;
        CaptureStderr();
        // Just the path is passed, no format, so a pass also means that the file was recognised as
        // what the writer meant it to be.
        int code = read_image(&y, out.path());
        std::string err = GetCapturedStderr();
        ASSERT_EQ(code, 0) << err;
        // Takes over the buffer the reader allocated and releases it when the iteration ends. It
        // stands after the ASSERT because y starts uninitialised: after a failed read its data
        // pointer may be garbage, and freeing that would crash.
        quv::owned<void> data(y.data);
        EXPECT_EQ(y.dimension, 2);
        EXPECT_EQ(y.sizes[0], c.w);
        EXPECT_EQ(y.sizes[1], c.h);
        EXPECT_EQ(y.pixel_dimension, c.d);
        // Double records come back as float: the ASC and CSV readers give one sample type whatever
        // was written.
        EXPECT_EQ(y.type, c.bytes_back ? QUV_TYPE_UINT8 : QUV_TYPE_FLOAT);
        for (int i = 0; i < n; i++) {
            float got = c.bytes_back ? ((const uint8_t *)y.data)[i] : ((const float *)y.data)[i];
            // floats exactly; doubles as their nearest float, which is all a
            // float image can give back
            EXPECT_EQ(got, (float)want[i]) << "sample " << i;
        }
    }
}
