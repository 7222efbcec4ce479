// Netpbm-family and PCM files: header variants, the readers' own codes,
// their messages, maxval rules, stacks of images and hostile sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each row is a complete file that has to read with code 0 and nothing on stderr. The expected
// shape and samples stand in the row itself, so a new header variant needs only a new row.
TEST(NetpbmRead, HeaderVariants)
{
    // dimension counts the axes and pd the values per pixel. depth is compared only when dimension
    // is 3, so flat rows carry a filler 1 there. samples lists the channels in file order.
    struct read_case {
        const char *what;
        std::string bytes;
        int dimension, w, h, depth, pd;
        std::vector<float> samples;
    };
    // A NaN is unequal to itself, so the row that expects one can't be checked with EXPECT_EQ;
    // samples go through the same_float predicate instead.
    const float nan = NAN;
    // In the binary rows maxval only selects the sample width: up to 255, zero and negatives
    // included, it is one byte; from 256 it is a high byte and then a low one, so {1, 2} reads as
    // 1 * 256 + 2 = 258. Exactly one whitespace byte is consumed after maxval, which is why a
    // following space or newline becomes sample 32 or 10. The magic needs no blank after it: "P53
    // 1 255" is P5 with width 3. A stack of depth 1 drops to two axes.
    const read_case cases[] = {
        {"P5, a field per line", "P5\n3\n2\n255\n" + bytes_of({0, 1, 2, 100, 200, 255}),
         2, 3, 2, 1, 1, {0, 1, 2, 100, 200, 255}},
        {"maxval 256: big-endian pairs", "P5 3 2 256\n" + bytes_of({1, 2, 0, 0, 255, 255, 0, 7, 1, 0, 0, 1}),
         2, 3, 2, 1, 1, {258, 0, 65535, 7, 256, 1}},
        {"maxval 65535 still two bytes", "P5 1 1 65535\n" + bytes_of({0xff, 0xfe}), 2, 1, 1, 1, 1, {65534}},
        {"maxval 0: one byte", "P5 2 1 0\n" + bytes_of({9, 250}), 2, 2, 1, 1, 1, {9, 250}},
        {"negative maxval: one byte", "P5 2 1 -300\n" + bytes_of({9, 250}), 2, 2, 1, 1, 1, {9, 250}},
        {"no scaling, no check against maxval", "P5 1 1 7\n" + bytes_of({200}), 2, 1, 1, 1, 1, {200}},
        {"P6 on one line", "P6 2 1 255 " + bytes_of({1, 2, 3, 4, 5, 6}), 2, 2, 1, 1, 3, {1, 2, 3, 4, 5, 6}},
        {"P2 texts", "P2 2 2 9\n1.5 -2\n3e1 nan", 2, 2, 2, 1, 1, {1.5f, -2, 30, nan}},
        {"P2 ignores a huge maxval", "P2 1 1 65536\n70000", 2, 1, 1, 1, 1, {70000}},
        {"P3 texts make three channels", "P3 1 1 255\n1 2 3\n", 2, 1, 1, 1, 3, {1, 2, 3}},
        {"P1 is bytes, not bits", "P1 2 1 1\n10", 2, 2, 1, 1, 1, {'1', '0'}},
        {"P4 is bytes", "P4 1 1 255\n" + bytes_of({77}), 2, 1, 1, 1, 1, {77}},
        {"P8 is bytes", "P8 1 1 255\n" + bytes_of({78}), 2, 1, 1, 1, 1, {78}},
        {"comments after magic and width", "P5\n# one\n3\n# two\n# three\n2 255\n" + bytes_of({1, 2, 3, 4, 5, 6}),
         2, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6}},
        {"empty gap after the magic", "P53 1 255\n" + bytes_of({4, 5, 6}), 2, 3, 1, 1, 1, {4, 5, 6}},
        {"signed sizes", "P5 +2 +1 255\n" + bytes_of({4, 5}), 2, 2, 1, 1, 1, {4, 5}},
        {"tab after maxval", "P5 1 1 255\t" + bytes_of({' '}), 2, 1, 1, 1, 1, {32}},
        {"carriage return after maxval", "P5 1 1 255\r" + bytes_of({'\n'}), 2, 1, 1, 1, 1, {10}},
        {"vertical tab after maxval", "P5 1 1 255\v" + bytes_of({1}), 2, 1, 1, 1, 1, {1}},
        {"form feed after maxval", "P5 1 1 255\f" + bytes_of({1}), 2, 1, 1, 1, 1, {1}},
        {"P9 with four channels", "P9 2 1 4 255\n" + bytes_of({1, 2, 3, 4, 5, 6, 7, 8}),
         2, 2, 1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"P7 with four channels, as text", "P7 2 1 4 255\n1 2 3 4 5 6 7 8\n",
         2, 2, 1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"comment after the pixel dimension", "P9 1 1 2\n# c\n255\n" + bytes_of({1, 2}), 2, 1, 1, 1, 2, {1, 2}},
        {"Q5 stack", "Q5 2 1 3 255\n" + bytes_of({1, 2, 3, 4, 5, 6}), 3, 2, 1, 3, 1, {1, 2, 3, 4, 5, 6}},
        {"Q5 of depth 1 is flat", "Q5 2 1 1 255\n" + bytes_of({1, 2}), 2, 2, 1, 1, 1, {1, 2}},
        {"Q9: comment after the depth", "Q9 1 1 2\n# c\n2 255\n" + bytes_of({1, 2, 3, 4}),
         3, 1, 1, 2, 2, {1, 2, 3, 4}},
        {"Q2 text stack", "Q2 1 1 2 0\n5 6", 3, 1, 1, 2, 1, {5, 6}},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        // ASSERT leaves the whole test at the first failing row, because the shape and samples
        // below mean nothing after a failed read.
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.x.dimension, c.dimension);
        EXPECT_EQ(r.x.sizes[0], c.w);
        EXPECT_EQ(r.x.sizes[1], c.h);
        if (c.dimension == 3) {
            EXPECT_EQ(r.x.sizes[2], c.depth);
        }
        EXPECT_EQ(r.x.pixel_dimension, c.pd);
        EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
        EXPECT_FALSE(r.x.contiguous_data);
        for (size_t i = 0; i < c.samples.size(); i++)
            EXPECT_PRED2(same_float, r.at<float>(i), c.samples[i]) << "sample " << i;
    }
}

// The negative code tells which field couldn't be read: -1 width, -2 height, -3 depth, -4 pixel
// dimension, -5 maxval, -6 the byte after it. PC headers have no depth and use -3 for the scale.
TEST(NetpbmRead, MalformedHeadersReturnTheirCode)
{
    struct code_case { const char *what; std::string bytes; int code; };
    // A '#' after the height isn't skipped but taken as the next field, so the same comment gives
    // -5 for P5, -3 for Q5 and -4 for P9. A file that ends where maxval should start also counts
    // as an unreadable number, hence -5 for "P5 3 2".
    const code_case cases[] = {
        {"no width", "P5 x 2 255\n", -1},
        {"a sign alone", "P5 - 2 255\n", -1},
        {"no height", "P5 3 y 255\n", -2},
        {"no depth", "Q5 3 2 z 255\n", -3},
        {"no pixel dimension", "P7 3 2 z 255\n", -4},
        {"no maxval", "P5 3 2 z\n", -5},
        {"no maxval before the end", "P5 3 2", -5},
        {"comment after the height", "P5 3 2\n# c\n255\n", -5},
        {"comment after the height, Q", "Q5 3 2\n# c\n1 255\n", -3},
        {"comment after the height, P9", "P9 3 2 # c\n4 255\n", -4},
        {"letter after the maxval", "P5 3 2 255x", -6},
        {"PCM: no width", "PC x", -1},
        {"PCM: no height", "PC 2 y", -2},
        {"PCM: no scale", "PC 2 1 z", -3},
        {"PCM: letter after the scale", "PC 2 1 0.5x", -6},
        {"PCM: comment is not skipped", "PC # 2 1 0.5\n", -1},
    };
    for (const code_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        // EXPECT is enough here: no pixels are touched below, so a wrong code still lets the
        // remaining checks and rows run.
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, ""); // a code comes without a message
        EXPECT_EQ(r.x.dimension, 0x5a5a5a5a);
        EXPECT_EQ(r.x.data, nullptr);
    }
}

// These failures come back as code 1 with a message, unlike the silent negative codes for a field
// that doesn't parse.
TEST(NetpbmRead, FailuresAndTheirMessages)
{
    struct fail_case { const char *what; std::string bytes; const char *message; };
    // Twelve bytes would do for 6 samples of two bytes, so the first row can fail only for its
    // maxval. The P6 row has no data and still gets the maxval message, so that check precedes the
    // reading of samples. A file ending right after the maxval digits fails here and not with -6,
    // as there is no wrong byte to reject. For texts the message gives the wanted total, 2 * 2 =
    // 4, not the 3 found.
    const fail_case cases[] = {
        {"maxval past 16 bits", "P5 3 2 65536\n" + std::string(12, 'a'), "too large maxval 65536"},
        {"maxval past 16 bits, P6", "P6 1 1 100000\n", "too large maxval 100000"},
        {"bytes missing", "P5 3 2 255\n" + bytes_of({1, 2}), "input file ended before expected"},
        {"half a 16-bit sample", "P5 3 2 256\n" + std::string(11, 'a'), "input file ended before expected"},
        {"end in the first gap", "P5", "input file ended before expected"},
        {"end in a comment", "P5 # no end", "input file ended before expected"},
        {"end before the separator", "P5 3 2 255", "input file ended before expected"},
        {"too few texts: the total is shown", "P2 2 2 255\n1 2 3", "no s'han pogut llegir 4 numerets del fitxer &"},
        {"a text that is no number", "P2 2 1 255\n1 x", "no s'han pogut llegir 2 numerets del fitxer &"},
        {"a comment among texts", "P2 2 1 255\n1\n# c\n2", "no s'han pogut llegir 2 numerets del fitxer &"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // the text-sample message keeps its own newline inside the frame
    bytes_read r("P2 2 1 255\n1");
    // MatchesRegex must match the whole text, so the three closing newlines are pinned exactly
    // while the hexadecimal digits are left open.
    EXPECT_THAT(r.err, testing::MatchesRegex(".*del fitxer &0x[0-9a-f]+\n\n\n"));
}

// No row carries sample bytes: the sizes alone have to stop the read.
TEST(NetpbmRead, HostileSizes)
{
    struct size_case { const char *what; std::string bytes; const char *message; };
    // The sizes multiply into a sample count. A zero or a single negative factor fails in xmalloc;
    // two negatives would give a plausible count, -4 * -3 = 12, so they have their own message.
    // 32768 * 21846 * 3 = 2147549184 and 65536 * 16384 * 2 = 2147483648 both pass the limit of
    // 2147483647. PCM counts two floats per pixel, so 65536 * 16384 is too many there as well. A
    // number outside int is refused as such: 4294967297 cut to 32 bits would look like a width of
    // 1.
    const size_case cases[] = {
        {"zero width", "P5 0 3 255\n", "): xmalloc: zero size\n"},
        {"zero depth", "Q5 2 3 0 255\n", "): xmalloc: zero size\n"},
        {"zero pixel dimension", "P7 2 3 0 255\n", "): xmalloc: zero size\n"},
        {"negative width", "P5 -4 3 255\n", "xmalloc: out of memory when requesting"},
        {"negative pixel dimension", "P9 2 2 -1 255\n", "xmalloc: out of memory when requesting"},
        {"smallest int", "P5 -2147483648 1 255\n", "xmalloc: out of memory when requesting"},
        {"two negative sizes", "P5 -4 -3 255\n", "netpbm image: negative size"},
        {"negative width and depth", "Q5 -4 3 -2 255\n", "netpbm image: negative size"},
        {"ten billion samples", "P5 100000 100000 255\n", "netpbm image: 10000000000 samples, more than the limit"},
        {"past 2^31 by the channels", "P6 32768 21846 255\n", "more than the limit of 2147483647"},
        {"2^31 by the pixel dimension", "P9 65536 16384 2 255\n", "more than the limit of 2147483647"},
        {"past 32 bits", "Q5 65536 65536 65536 255\n", "more than the limit"},
        {"a width past int", "P5 2147483648 1 255\n", "netpbm header number out of range"},
        {"a long run of digits", "P5 1 99999999999999999999999 255\n", "netpbm header number out of range"},
        {"a depth below int", "Q5 1 1 -2147483649 255\n", "netpbm header number out of range"},
        {"PCM zero size", "PC 0 1 1\n", "): xmalloc: zero size\n"},
        {"PCM negative size", "PC -2 1 1\n", "xmalloc: out of memory when requesting"},
        {"PCM two negative sizes", "PC -2 -1 1\n", "pcm image: negative size"},
        {"PCM too large", "PC 65536 16384 1\n", "pcm image: 2147483648 samples, more than the limit"},
        {"PCM width past int", "PC 4294967297 1 1\n", "pcm header number out of range"},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_read r(c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(NetpbmRead, LargestExactIntsAreKept)
{
    // 2147483647 is the last value that the header's range check lets through; one more is refused
    // in the table above. Text samples don't depend on maxval, so -5 still arrives.
    bytes_read r("P2 1 1 2147483647\n-5");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.at<float>(0), -5.0f);
}

TEST(NetpbmRead, StackPlanesInFileOrder)
{
    // channel c of pixel (x, y) in image z is sample c + pd (x + w (y + h z))
    const std::string data = counting_bytes(2 * 3 * 2 * 2);
    // The header fields are width 2, height 3, depth 2, pixel dimension 2 and maxval 255.
    bytes_read r("Q9 2 3 2 2 255\n" + data);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.x.dimension, 3);
    EXPECT_EQ(r.x.sizes[2], 2);
    // The last position on every axis: y + 3z = 5, x + 2 * 5 = 11, c + 2 * 11 = 23, the final one
    // of the 24 samples. A wrong stride or a swapped axis would land on another value.
    const int x = 1, y = 2, z = 1, c = 1;
    EXPECT_EQ(r.at<float>(c + 2 * (x + 2 * (y + 3 * z))), 23.0f);
}

TEST(PcmRead, FloatPairsAsStored)
{
    bytes_read r("PC 2 1 0.5\n" + floats_of({1.25f, -2, 3e10f, 4}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Unlike the Netpbm formats, a PCM read reports its header on stderr even when it succeeds.
    EXPECT_EQ(r.err, "2 PCM w h scale = 2 1 0.5\n");
    EXPECT_EQ(r.x.dimension, 2);
    EXPECT_EQ(r.x.sizes[0], 2);
    EXPECT_EQ(r.x.sizes[1], 1);
    EXPECT_EQ(r.x.pixel_dimension, 2);
    EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
    const float want[] = {1.25f, -2, 3e10f, 4}; // the scale is not applied
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r.at<float>(i), want[i]);
}

TEST(PcmRead, ShortDataReturnsSeven)
{
    // A 2 by 1 image needs 2 * 1 * 2 = 4 floats and only 3 follow. PCM answers with a code, where
    // short Netpbm data gives code 1 and a message.
    bytes_read r("PC 2 1 0.5\n" + floats_of({1, 2, 3}));
    EXPECT_EQ(r.code, -7);
    EXPECT_EQ(r.err, "2 PCM w h scale = 2 1 0.5\n"); // the header was complete
    EXPECT_EQ(r.x.dimension, 0x5a5a5a5a);
}

TEST(NetpbmNumbers, BulkBinaryMatchesTheByteRule)
{
    // counts that cross the internal chunk boundaries at odd places
    const int n8 = 100003, n16 = 70001;
    // 7 is odd, so i * 7 runs through 256 different bytes before it repeats, and i / 256 shifts
    // the next run by one. Data misplaced by 256 bytes would therefore not compare equal.
    std::string bytes8, bytes16;
    for (int i = 0; i < n8; i++)
        bytes8.push_back((char)(i * 7 + i / 256));
    for (int i = 0; i < 2 * n16; i++)
        bytes16.push_back((char)(i * 13 + i / 512));
    temp_file f8(bytes8), f16(bytes16);

    // Sized for the larger count, so the 70001 pairs fit in the same buffer later.
    std::vector<float> got(n8);
    quv::stream_guard g8(xfopen(f8.path(), "r"));
    EXPECT_EQ(read_qnm_numbers(got.data(), g8.get(), n8, 255, false), n8);
    // The cast to unsigned char matters where char is signed: byte 200 would otherwise turn into
    // -56. Floats hold these integers exactly, so plain equality is right.
    for (int i = 0; i < n8; i++)
        ASSERT_EQ(got[i], (float)(unsigned char)bytes8[i]) << i;

    quv::stream_guard g16(xfopen(f16.path(), "r"));
    // Maxval 256 is the smallest that selects pairs, so 70001 samples use up all 140002 bytes.
    EXPECT_EQ(read_qnm_numbers(got.data(), g16.get(), n16, 256, false), n16);
    for (int i = 0; i < n16; i++)
        ASSERT_EQ(got[i], (float)(256 * (unsigned char)bytes16[2 * i] + (unsigned char)bytes16[2 * i + 1])) << i;
}

TEST(NetpbmNumbers, ShortStreamIsClosedOnceAndFails)
{
    struct short_case { int m, n; };
    // 40001 bytes: one sample short for bytes, half a sample into the last chunk for pairs
    for (const short_case &c : {short_case{255, 40002}, short_case{65535, 20001}}) {
        SCOPED_TRACE(c.m);
        // Both rows ask for 40002 bytes, as 40002 * 1 or 20001 * 2, which is one more than the
        // file holds.
        temp_file f(std::string(40001, 'q'));
        std::vector<float> got(c.n);
        quv::stream_guard g(xfopen(f.path(), "r"));
        CaptureStderr();
        EXPECT_THROW(read_qnm_numbers(got.data(), g.get(), c.n, c.m, false), quv::failure);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr("input file ended before expected"));
        EXPECT_EQ(g.get(), nullptr); // closed through xfclose, so the guard knows
    }
}

TEST(NetpbmNumbers, TextIgnoresMaxvalAndBinaryRefusesAHugeOne)
{
    temp_file f("1 2.5 -3");
    float got[3];
    quv::stream_guard g(xfopen(f.path(), "r"));
    // Maxval 0 has no effect when the last argument asks for text, and the return value is the
    // count of samples read.
    EXPECT_EQ(read_qnm_numbers(got, g.get(), 3, 0, true), 3);
    EXPECT_EQ(got[1], 2.5f);
    EXPECT_EQ(got[2], -3.0f);

    // Four bytes are plenty for one sample of two, so the failure below can come only from the
    // maxval.
    temp_file b("abcd");
    quv::stream_guard gb(xfopen(b.path(), "r"));
    CaptureStderr();
    EXPECT_THROW(read_qnm_numbers(got, gb.get(), 1, 65536, false), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("too large maxval 65536"));
}

TEST(NetpbmRead, StackThroughTheTypedInterface)
{
    temp_file file("Q5 2 1 2 255\n" + bytes_of({1, 2, 3, 4}));
    int dimension = 0, sizes[4] = {0}, d = 0, sample_size = 0;
    // Both flags start at the opposite of what is expected, so the checks also prove that the call
    // wrote them.
    bool floating = false, is_signed = true;
    quv_buffer<float> px((float *)quv_read_nd_image_as_stored(file.path(), &dimension, sizes, &d,
                                                              &sample_size, &floating, &is_signed));
    ASSERT_NE(px.get(), nullptr);
    EXPECT_EQ(dimension, 3);
    EXPECT_EQ(sizes[0], 2);
    EXPECT_EQ(sizes[1], 1);
    EXPECT_EQ(sizes[2], 2);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(sample_size, 4);
    EXPECT_TRUE(floating);
    // Float samples are described with is_signed false; asking for signed floats is an error in
    // quv_read_nd_image_as_desired.
    EXPECT_FALSE(is_signed);
    // Index 3 is the second pixel of the second plane, so the whole stack was returned, not just
    // its first image.
    EXPECT_EQ(px[3], 4.0f);
}
