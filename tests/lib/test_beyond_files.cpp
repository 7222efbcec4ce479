// Raw descriptions, PDS labels, VRT mosaics, farbfeld, the external
// converter and downloads: layouts, estimation, messages, hostile inputs,
// and that no temporary file outlives a read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

// POSIX leaves this declaration to the program; local_server hands it to posix_spawnp so that the
// child gets the same environment.
extern char **environ;

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A maximum of 255 means one byte per sample, so a complete image needs w * h bytes: pgm(3, 1,
// ...) takes 3. The length is not checked here.
std::string pgm(int w, int h, const std::string &samples)
{
    return "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + samples;
}

// Equals a byte swap only when s holds a single sample; with two samples it would exchange them as
// well.
std::string reversed(const std::string &s)
{
    return std::string(s.rbegin(), s.rend());
}

// ---------------------------------------------------------------------------
// raw descriptions

TEST(RawName, Prefix)
{
    // The prefix is "RAW[", a description without a colon, then "]:" directly after it. The
    // description may be empty, capitals matter, and a colon after the prefix belongs to the file
    // name, as in "RAW[w2]:a:b".
    const struct { const char *name; bool raw; } cases[] = {
        {"RAW[w2]:f", true},      {"RAW[]:f", true},          {"RAW[w2]:a:b", true},
        {"RAW[w2:x]:f", false},   {"RAW[w2]", false},         {"raw[w2]:f", false},
        {"RAW[:f", false},        {"RAW[w2]x:f", false},      {"xRAW[w2]:f", false},
        {"RAW", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(raw_prefix(c.name), c.raw) << c.name;
}

// One read through a "RAW[description]:file" name. The 16-bit header fields in the cases are
// written low byte first, so the expected values hold on a little-endian machine.
struct raw_case {
    const char *what;
    const char *description;
    std::string file;
    int w, h, d, type;
    // Compared byte for byte with the record, so a case with e1 lists the bytes after the swap.
    std::string samples; // the stored bytes of the result
};

TEST(RawRead, DescriptionsAndEstimation)
{
    // The bytes 1 to 8. Starting at 1 makes a read from the wrong offset show in the values.
    const std::string eight = counting_bytes(8, 1);
    // A small header of two 16-bit numbers, width 3 and height 2, then the six samples 10 to 15;
    // "o4" steps over the header.
    const std::string fields = bytes_of({3, 0, 2, 0}) + counting_bytes(6, 10);
    // The same header with its bytes the other way round. It needs "e1" ahead of the fields,
    // because the swap only acts on fields that come after it in the description.
    const std::string swapped_fields = bytes_of({0, 3, 0, 2}) + counting_bytes(6, 10);
    // Unknown values come from the file size. "w4" on 13 bytes gives height 13 / 4 = 3 with one
    // byte unused; "h2,o1" on 7 bytes gives width (7 - 1) / 2 = 3. Without an offset the image is
    // taken from the end: 10 bytes less 8 start at 2. A gap counts before every image, so
    // "o0,y10,i1" with 4-byte images starts at 10 + 4 + 10 = 24. A signed one-byte field holding
    // 255 reads as -1, which is unknown again, and the width is estimated.
    const raw_case cases[] = {
        {"whole file", "w4,h2", eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"image ends the file", "w4,h2", "ab" + eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"height from the size", "w4", counting_bytes(12), 4, 3, 1, QUV_TYPE_UINT8, counting_bytes(12)},
        {"last byte unused", "w4", counting_bytes(13), 4, 3, 1, QUV_TYPE_UINT8, counting_bytes(12)},
        {"width from the size", "h2", counting_bytes(7), 3, 2, 1, QUV_TYPE_UINT8, counting_bytes(6)},
        {"width after an offset", "h2,o1", counting_bytes(7), 3, 2, 1, QUV_TYPE_UINT8, counting_bytes(6, 1)},
        {"height after an offset", "w2,o3", counting_bytes(8), 2, 2, 1, QUV_TYPE_UINT8, counting_bytes(4, 3)},
        {"second image", "w2,h2,o0,i1", eight, 2, 2, 1, QUV_TYPE_UINT8, counting_bytes(4, 5)},
        {"gap before every image", "w2,h2,o0,y10,i1", counting_bytes(28), 2, 2, 1, QUV_TYPE_UINT8,
         counting_bytes(4, 24)},
        {"-1 means unknown", "w-1,h2", counting_bytes(6), 3, 2, 1, QUV_TYPE_UINT8, counting_bytes(6)},
        {"later item wins, empty items skipped", "w9,,w2,h1,", counting_bytes(2), 2, 1, 1,
         QUV_TYPE_UINT8, counting_bytes(2)},
        {"unknown letters ignored", "w2,h1,zap,b7", counting_bytes(2), 2, 1, 1, QUV_TYPE_UINT8,
         counting_bytes(2)},
        {"channels p", "w1,h2,p3", counting_bytes(6), 1, 2, 3, QUV_TYPE_UINT8, counting_bytes(6)},
        {"channels d", "w1,d2", counting_bytes(6), 1, 3, 2, QUV_TYPE_UINT8, counting_bytes(6)},
        {"type in any case", "w2,h1,tUint16", counting_bytes(4), 2, 1, 1, QUV_TYPE_UINT16, counting_bytes(4)},
        {"type alias", "w1,h1,tShort", counting_bytes(2), 1, 1, 1, QUV_TYPE_SHORT, counting_bytes(2)},
        {"fields, unsigned 16", "w@0/2,h@2/2,o4", fields, 3, 2, 1, QUV_TYPE_UINT8, counting_bytes(6, 10)},
        {"fields swapped", "e1,w@0/2,h@2/2,o4", swapped_fields, 3, 2, 1, QUV_TYPE_UINT8,
         counting_bytes(6, 10)},
        {"swap only after its item", "w@0/2,e1,h@2/2,o4", bytes_of({3, 0, 0, 2}) + counting_bytes(6, 10),
         3, 2, 1, QUV_TYPE_UINT8, counting_bytes(6, 10)},
        {"field of one byte", "w@0/1,h1,o1", bytes_of({2, 7, 8}), 2, 1, 1, QUV_TYPE_UINT8, bytes_of({7, 8})},
        {"signed field: -1 is unknown", "w@0/-1,h1,o1", bytes_of({255, 7, 8}), 2, 1, 1, QUV_TYPE_UINT8,
         bytes_of({7, 8})},
        {"default field is 32 bits", "w@0,h1,o4", bytes_of({2, 0, 0, 0, 7, 8}), 2, 1, 1, QUV_TYPE_UINT8,
         bytes_of({7, 8})},
        {"field text not a number is 0", "w2,h2,o0,i@x", eight, 2, 2, 1, QUV_TYPE_UINT8, counting_bytes(4, 1)},
        {"offset 0 given: width from the whole file", "h1,o0,w-1", eight, 8, 1, 1, QUV_TYPE_UINT8, eight},
        {"swap 16-bit samples", "w2,h2,tuint16,e1", eight, 2, 2, 1, QUV_TYPE_UINT16,
         bytes_of({2, 1, 4, 3, 6, 5, 8, 7})},
        {"swap 32-bit samples", "w2,h1,tint32,e1", eight, 2, 1, 1, QUV_TYPE_INT32,
         bytes_of({4, 3, 2, 1, 8, 7, 6, 5})},
        {"swap leaves bytes alone", "w4,h2,e1", eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"swap of 64-bit samples reverses all bytes", "w1,h1,tdouble,e1", eight, 1, 1, 1,
         QUV_TYPE_DOUBLE, bytes_of({8, 7, 6, 5, 4, 3, 2, 1})},
        {"swap of 128-bit samples reverses all bytes", "w1,h1,tlongdouble,e1", counting_bytes(16),
         1, 1, 1, QUV_TYPE_LONGDOUBLE, reversed(counting_bytes(16))},
        {"swap set by a field", "e@0/1,w1,h1,tuint16,o1", bytes_of({1, 5, 6}), 1, 1, 1, QUV_TYPE_UINT16,
         bytes_of({6, 5})},
    };
    // Each case overwrites the same file "f"; the folder goes with the object at the end of the
    // test.
    scratch_dir dir;
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir.put("f", c.file);
        image_read r(std::string("RAW[") + c.description + "]:" + file);
        ASSERT_EQ(r.code, 0) << r.err;
        // A raw image has two dimensions whatever its channel count; channels are kept apart in
        // pixel_dimension.
        EXPECT_EQ(r.x.dimension, 2);
        EXPECT_EQ(r.w(), c.w);
        EXPECT_EQ(r.h(), c.h);
        EXPECT_EQ(r.x.pixel_dimension, c.d);
        EXPECT_EQ(r.x.type, c.type);
        EXPECT_EQ(r.bytes(), c.samples);
        // Sizes worked out from the file length are accepted silently, even where a byte is left
        // over.
        EXPECT_EQ(r.err, "");
    }
}

TEST(RawRead, FloatDump)
{
    // 640 * 480 * 3 floats fill the file exactly, so no offset is needed in the description.
    const int w = 640, h = 480, d = 3;
    std::vector<float> v((size_t)w * h * d);
    // Quarter steps up to 229399.75 are exact in a float, so all samples differ and the memcmp
    // below catches a shifted or converted sample.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (float)i * 0.25f - 1000.0f;
    temp_file dump(std::string((const char *)v.data(), v.size() * sizeof(float)));
    int rw = 0, rh = 0, rd = 0;
    quv_buffer<float> px(quv_read_image_float_vec(
        (std::string("RAW[w640,h480,p3,tfloat]:") + dump.path()).c_str(), &rw, &rh, &rd));
    ASSERT_NE(px.get(), nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(rd, d);
    EXPECT_EQ(0, memcmp(px.get(), v.data(), v.size() * sizeof(float)));
}

// A capital letter flips that axis and "yx" order exchanges the axes. For rows 1 2 / 3 4, "rXy"
// mirrors each row into 2 1 / 4 3, "ryx" gives 1 3 / 2 4, and "rYX" does both and gives 4 2 / 3 1.
// A bare "r" changes nothing.
TEST(RawRead, Reorientation)
{
    // 2 x 2 image 1 2 / 3 4
    const struct { const char *code; std::string samples; } cases[] = {
        {"rxy", bytes_of({1, 2, 3, 4})},
        {"rXy", bytes_of({2, 1, 4, 3})},
        {"rxY", bytes_of({3, 4, 1, 2})},
        {"rXY", bytes_of({4, 3, 2, 1})},
        {"ryx", bytes_of({1, 3, 2, 4})},
        {"rYX", bytes_of({4, 2, 3, 1})},
        {"r", bytes_of({1, 2, 3, 4})},
    };
    temp_file file(bytes_of({1, 2, 3, 4}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        image_read r(std::string("RAW[w2,h2,") + c.code + "]:" + file.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.bytes(), c.samples);
    }
    // a flip keeps a rectangle; a transposition needs a square
    temp_file wide(counting_bytes(6, 1));
    // Rows 1 2 3 and 4 5 6 are each reversed in place, which leaves width and height as they were.
    image_read flipped(std::string("RAW[w3,h2,rXy]:") + wide.path());
    ASSERT_EQ(flipped.code, 0);
    EXPECT_EQ(flipped.bytes(), bytes_of({3, 2, 1, 6, 5, 4}));
    // Exchanging the axes of a 3x2 image would need a 2x3 result; the in-place step refuses that
    // with a message instead of returning mixed-up samples.
    image_read transposed(std::string("RAW[w3,h2,ryx]:") + wide.path());
    EXPECT_EQ(transposed.code, 1);
    EXPECT_THAT(transposed.err, HasSubstr("rectangular inplace transpose not implemented"));
}

TEST(RawRead, RefusedDescriptions)
{
    // Each row must end in code 1 with its own message. A field of 4 bytes at 48 needs bytes 48 to
    // 51 of a 50-byte file. "i1" with a gap of 10 needs 24 + 4 = 28 bytes and finds 27. "i-5" on 8
    // bytes would start at 4 - 5 * 4 = -16. The -8 in the first message is the 8-byte file divided
    // by the unknown width -1. The huge index and offset check that the position is not computed
    // in wrapping int arithmetic.
    const struct { const char *what; const char *description; size_t file_bytes; const char *message; } cases[] = {
        {"nothing known", "", 8, "could not determine width, height and offset(got -1,-8,0)\n"},
        {"field past the end", "w@100/4", 50, "can not read field beyond data size"},
        {"field across the end", "w@48/4", 50, "can not read field beyond data size"},
        {"negative field position", "w@-1/1", 50, "can not read field beyond data size"},
        {"field of 3 bytes", "w@0/3", 50, "unrecognized field size 3"},
        {"field in an ignored item", "w2,h2,q@100", 50, "can not read field beyond data size"},
        {"unknown type", "w2,h2,tfloat32", 50, "unrecognized typename \"float32\""},
        {"packed type", "w2,h2,tuint1", 50, "unrecognized type 13"},
        {"too short for the image", "w2,h2,i1", 8, "raw file is not large enough"},
        {"too short for the gap", "w2,h2,o0,y10,i1", 27, "raw file is not large enough"},
        {"huge index", "w2,h2,o0,i2147483647", 8, "raw file is not large enough"},
        {"offset past the end", "w2,h2,o2147483647", 8, "raw file is not large enough"},
        {"negative index", "w2,h2,i-5", 8, "raw image would start before the file (offset 4, gap 0, image index -5)"},
        {"negative gap", "w2,h2,o0,y-3", 8, "raw image would start before the file"},
        {"zero width, no height", "w0", 8, "raw image height can not be estimated from a width of 0 (file of 8 bytes)"},
        {"zero height, no width", "h0", 8, "raw image width can not be estimated from a height of 0 (file of 8 bytes)"},
        {"empty file", "", 0, "raw image width can not be estimated from a height of 0 (file of 0 bytes)"},
        {"no channels", "w2,h2,p0", 8, "raw description gives 0 channels (at least 1)"},
        {"negative channels", "w2,h2,p-3", 8, "raw description gives -3 channels (at least 1)"},
        {"zero width with everything known", "w0,h4,o0", 8, "xmalloc: zero size"},
        {"number out of range", "w99999999999", 8, "raw description \"w99999999999\": number out of range"},
        {"field number out of range", "w@99999999999", 8, "number out of range"},
        {"image past the sample limit", "w100000,h100000", 8, "raw image: 10000000000 samples"},
        {"field text not a number is 0", "w@x,h2,o0", 8, "xmalloc: zero size"},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The contents count up from 0, so the one-byte and wider fields read here have known
        // values; a file_bytes of 0 makes the empty file.
        std::string file = dir.put("f", counting_bytes(c.file_bytes));
        image_read r(std::string("RAW[") + c.description + "]:" + file);
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(RawRead, NotARawNameAndMissingFile)
{
    // A name that fails the prefix test is treated as an ordinary file name, so the message quotes
    // all of it, brackets included.
    image_read colon_inside("RAW[w2:x]:f");
    EXPECT_EQ(colon_inside.code, 1);
    EXPECT_THAT(colon_inside.err, HasSubstr("can not open file \"RAW[w2:x]:f\" in mode \"rb\""));
    // With a valid prefix only the part after "]:" is opened, and the message names that part
    // alone.
    image_read missing("RAW[w2,h2]:/nonexistent/dump.bin");
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("can not open file \"/nonexistent/dump.bin\" in mode \"rb\""));
    image_read colons_in_file("RAW[w2,h1]:/nonexistent/a:b");
    EXPECT_THAT(colons_in_file.err, HasSubstr("can not open file \"/nonexistent/a:b\""));
}

TEST(RawRead, DescriptionFromEnvironment)
{
    // 512 * 512 floats of 4 bytes make 1048576 bytes, the size that comes back in the last message
    // of this test.
    std::vector<float> v(512 * 512);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (float)i;
    v[0] = 1e30f; // first bytes that no detection step takes for a format
    std::string bytes((const char *)v.data(), v.size() * sizeof(float));
    ASSERT_EQ(bytes.size(), 1048576u);
    // The first byte of 1e30f in little-endian order. If it differed, detection could claim the
    // file before the raw description is tried.
    ASSERT_EQ(bytes[0], (char)0xca);
    temp_file file(bytes);
    {
        // The variable holds only what would stand between the brackets; the type name is accepted
        // in capitals too.
        scoped_env raw("QUV_RAW", "w512,h512,tFLOAT");
        image_read r(file.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.w(), 512);
        EXPECT_EQ(r.h(), 512);
        EXPECT_EQ(r.x.type, QUV_TYPE_FLOAT);
        EXPECT_EQ(r.bytes(), bytes);
    }
    {
        // A colon is not allowed inside a description, so the name built from this value is
        // refused rather than read as "w2" alone.
        scoped_env raw("QUV_RAW", "w2:h2");
        image_read r(file.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr("is not a raw image name"));
    }
    {
        // Set but empty still selects the raw route, with nothing known: the height shown is
        // 1048576 / -1. The external converter is not asked.
        scoped_env raw("QUV_RAW", "");
        image_read r(file.path());
        ASSERT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr("could not determine width, height and offset(got -1,-1048576,0)"));
    }
}

TEST(RawRead, BeheadedCodes)
{
    // Calls the reader directly, because its two refusals have different codes: 1 when there is no
    // file name, 2 when there is a name but QUV_RAW is not set.
    quv_image x;
    char header[256] = {0};
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    {
        scoped_env raw("QUV_RAW", "w1");
        EXPECT_EQ(read_beheaded_raw(&x, stdin, header, 256), 1); // standard input: no name
    }
    scoped_env raw("QUV_RAW", nullptr);
    // Only has to be non-null to get past the first check. It is set back to null at the end so
    // that later tests do not inherit a name.
    global_variable_containing_the_name_of_the_last_opened_file = "/nonexistent";
    EXPECT_EQ(read_beheaded_raw(&x, stdin, header, 256), 2);
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
}

// ---------------------------------------------------------------------------
// PDS labels

std::string filler_lines(int n)
{
    // Lines with a key the tests give no meaning to. They move the object down the label: 900 of
    // them still leave it within the 1000 lines the reader looks at, 1000 do not.
    std::string s;
    for (int i = 0; i < n; i++)
        s += "NOTE = filler\n";
    return s;
}

// A complete object of 2 lines by 4 bytes, 8 bytes of samples in all. It carries no pointer and no
// record size; each label puts its own in front.
const char *const basic_object =
    "OBJECT = IMAGE\n  LINES = 2\n  LINE_SAMPLES = 4\n  SAMPLE_BITS = 8\n"
    "  SAMPLE_TYPE = UNSIGNED_INTEGER\nEND_OBJECT = IMAGE\nEND\n";

// A label, the samples stored behind it and the record expected from them.
struct pds_case {
    const char *what;
    std::string label;
    // Byte position of the samples; it has to agree with the label. Pointers count records from 1,
    // so ^IMAGE = 3 with 512-byte records means (3 - 1) * 512 = 1024, and ^IMAGE = 301 in bytes
    // means 300.
    size_t data_at;
    std::string samples;
    int w, h, d, type;
    // Differs from `samples` where the reader drops prefix or suffix columns or mirrors the image.
    std::string expected;
};

TEST(PdsRead, Labels)
{
    const std::string eight = counting_bytes(8, 1);
    // The type name says most significant byte first, yet the case that uses this object expects
    // the bytes 1 2 3 4 to come back in file order, typed as unsigned 16-bit.
    std::string object16 =
        "OBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 2\nSAMPLE_BITS = 16\nSAMPLE_TYPE = MSB_INTEGER\nEND_OBJECT = IMAGE\n";
    // Prefix and suffix bytes widen the stored line: 4 samples with a prefix of 2 are stored as 6
    // columns, so 0 to 11 give 2 3 4 5 and 8 9 10 11. Trimming comes before mirroring: 9 1 2 3
    // loses the 9 and then turns into 3 2 1; the other order would lose the 3. Where RECORD_TYPE
    // and RECORD_BYTES both appear, the later line counts. A missing SAMPLE_TYPE reads as
    // unsigned. The 900 filler lines take 12600 bytes, hence the samples at 20000.
    const pds_case cases[] = {
        {"records of 512 bytes", "RECORD_BYTES = 512\n^IMAGE = 3\n" + std::string(basic_object), 1024,
         eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"undefined records are bytes", "RECORD_TYPE = UNDEFINED\n^IMAGE = 2049\n" + std::string(basic_object),
         2048, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"a later RECORD_BYTES wins", "RECORD_TYPE = UNDEFINED\nRECORD_BYTES = 100\n^IMAGE = 3\n" +
         std::string(basic_object), 200, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"32-bit reals", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 2\n"
         "SAMPLE_BITS = 32\nSAMPLE_TYPE = IEEE_REAL\nEND_OBJECT = IMAGE\n", 300, eight, 2, 1, 1,
         QUV_TYPE_FLOAT, eight},
        {"64-bit reals", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 1\n"
         "SAMPLE_BITS = 64\nSAMPLE_TYPE = PC_REAL\nEND_OBJECT = IMAGE\n", 300, eight, 1, 1, 1,
         QUV_TYPE_DOUBLE, eight},
        {"16 bits never swapped", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\n" + object16, 300,
         bytes_of({1, 2, 3, 4}), 2, 1, 1, QUV_TYPE_UINT16, bytes_of({1, 2, 3, 4})},
        {"32-bit unsigned", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 2\n"
         "SAMPLE_BITS = 32\nSAMPLE_TYPE = LSB_UNSIGNED_INTEGER\nEND_OBJECT = IMAGE\n", 300, eight, 2, 1, 1,
         QUV_TYPE_UINT32, eight},
        {"bands", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 2\n"
         "SAMPLE_BITS = 8\nBANDS = 3\nEND_OBJECT = IMAGE\n", 300, counting_bytes(6), 2, 1, 3,
         QUV_TYPE_UINT8, counting_bytes(6)},
        {"prefix columns dropped", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\n"
         "LINE_SAMPLES = 4\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = 2\nEND_OBJECT = IMAGE\n", 300,
         counting_bytes(12), 4, 2, 1, QUV_TYPE_UINT8, bytes_of({2, 3, 4, 5, 8, 9, 10, 11})},
        {"prefix and suffix", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\n"
         "LINE_SAMPLES = 2\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = 1\nLINE_SUFFIX_BYTES = 1\nEND_OBJECT = IMAGE\n",
         300, counting_bytes(8), 2, 2, 1, QUV_TYPE_UINT8, bytes_of({1, 2, 5, 6})},
        {"usual directions", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\n"
         "SAMPLE_BITS = 8\nSAMPLE_DISPLAY_DIRECTION = RIGHT\nLINE_DISPLAY_DIRECTION = DOWN\nEND_OBJECT = IMAGE\n",
         300, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"samples shown leftwards", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\n"
         "LINE_SAMPLES = 4\nSAMPLE_BITS = 8\nSAMPLE_DISPLAY_DIRECTION = LEFT\nEND_OBJECT = IMAGE\n", 300, eight,
         4, 2, 1, QUV_TYPE_UINT8, bytes_of({4, 3, 2, 1, 8, 7, 6, 5})},
        {"lines shown upwards", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\n"
         "LINE_SAMPLES = 4\nSAMPLE_BITS = 8\nLINE_DISPLAY_DIRECTION = UP\nEND_OBJECT = IMAGE\n", 300, eight,
         4, 2, 1, QUV_TYPE_UINT8, bytes_of({5, 6, 7, 8, 1, 2, 3, 4})},
        {"mirrors after the trim", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 1\n"
         "LINE_SAMPLES = 3\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = 1\nSAMPLE_DISPLAY_DIRECTION = LEFT\nEND_OBJECT = IMAGE\n",
         300, bytes_of({9, 1, 2, 3}), 3, 1, 1, QUV_TYPE_UINT8, bytes_of({3, 2, 1})},
        {"carriage returns and tabs dropped", "RECORD_TYPE = UNDEFINED\r\n^IMAGE = 301\r\nOBJECT = IMAGE\r\n"
         "\tLINES = 1\r\n\tLINE_SAMPLES = 2\r\nSAMPLE_BITS = 8\r\nEND_OBJECT = IMAGE\r\n", 300, bytes_of({5, 6}),
         2, 1, 1, QUV_TYPE_UINT8, bytes_of({5, 6})},
        {"no space after the equals sign", "RECORD_TYPE =UNDEFINED\n^IMAGE =301\nOBJECT =IMAGE\nLINES =1\n"
         "LINE_SAMPLES =2\nSAMPLE_BITS =8\nEND_OBJECT =IMAGE\n", 300, bytes_of({5, 6}), 2, 1, 1,
         QUV_TYPE_UINT8, bytes_of({5, 6})},
        {"keys after the object ignored", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\n" + std::string(basic_object) +
         "LINES = 9\nSAMPLE_DISPLAY_DIRECTION = LEFT\n", 300, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"900 lines before the object", "RECORD_TYPE = UNDEFINED\n^IMAGE = 20001\n" + filler_lines(900) +
         basic_object, 20000, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
        {"another object's keys ignored", "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = HEADER\nLINES = 9\n"
         "END_OBJECT = HEADER\n" + std::string(basic_object), 300, eight, 4, 2, 1, QUV_TYPE_UINT8, eight},
    };
    scratch_dir dir;
    for (const pds_case &c : cases) {
        SCOPED_TRACE(c.what);
        image_read r(dir.put("p.img", pds_file(c.label, c.data_at, c.samples)));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.w(), c.w);
        EXPECT_EQ(r.h(), c.h);
        EXPECT_EQ(r.x.pixel_dimension, c.d);
        EXPECT_EQ(r.x.type, c.type);
        EXPECT_EQ(r.bytes(), c.expected);
        // None of these labels may cause a warning, not even those with unused keys or foreign
        // objects.
        EXPECT_EQ(r.err, "");
    }
}

TEST(PdsRead, ObjectFromEnvironment)
{
    // Two objects in one label: the samples of IMAGE at byte 1000 and those of BROWSE_IMAGE at
    // byte 2000.
    std::string label = "RECORD_TYPE = UNDEFINED\n^IMAGE = 1001\n^BROWSE_IMAGE = 2001\n" + std::string(basic_object) +
                        "OBJECT = BROWSE_IMAGE\nLINES = 1\nLINE_SAMPLES = 3\nSAMPLE_BITS = 8\n"
                        "END_OBJECT = BROWSE_IMAGE\n";
    std::string file = pds_file(label, 1000, counting_bytes(8, 1));
    // Fills the file up to byte 2000, because the pointer 2001 counts from 1 and the three browse
    // samples must start exactly there.
    file.resize(2000, 'x');
    file += bytes_of({7, 8, 9});
    temp_file f(file);
    {
        // The value is the pointer's name with its caret; the object block is matched to it
        // without the caret.
        scoped_env object("QUV_PDS_OBJECT", "^BROWSE_IMAGE");
        image_read r(f.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.w(), 3);
        EXPECT_EQ(r.h(), 1);
        EXPECT_EQ(r.bytes(), bytes_of({7, 8, 9}));
    }
    // A null value takes the variable away, and the same file then gives the 4-wide IMAGE object
    // again.
    scoped_env object("QUV_PDS_OBJECT", nullptr);
    image_read r(f.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.w(), 4);
    EXPECT_EQ(r.bytes(), counting_bytes(8, 1));
}

TEST(PdsRead, RefusedLabels)
{
    // The pointer is far enough out that even 1000 filler lines of 14 bytes end before the
    // samples, so that case fails on its line count alone.
    const std::string head = "RECORD_TYPE = UNDEFINED\n^IMAGE = 20001\n";
    // Three codes are told apart. Code 1 is a failure with a message. Code 2 means that the
    // pointer or the record size is missing. Code 3 means that the samples cannot be read in full:
    // a pointer past the end, or 3 lines of 4 bytes where only 8 are stored. Without SAMPLE_BITS
    // the depth counts as 1 bit, which is what that message shows. A key counts only inside its
    // own object, so LINES above OBJECT is the same as none.
    const struct { const char *what; std::string label; int code; const char *message; } cases[] = {
        {"LINES before the object", head + "LINES = 2\nOBJECT = IMAGE\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\n"
         "END_OBJECT = IMAGE\n", 1, "PDS label gives no LINES for the object IMAGE (the image height)"},
        {"no LINE_SAMPLES", head + "OBJECT = IMAGE\nLINES = 2\nSAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 1,
         "PDS label gives no LINE_SAMPLES for the object IMAGE (the image width)"},
        {"tabs only around the equals sign", head + "OBJECT = IMAGE\nLINES\t=\t2\nLINE_SAMPLES = 4\n"
         "SAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 1, "gives no LINES"},
        {"keys past the 1000th line", head + filler_lines(1000) + basic_object, 1, "gives no LINES"},
        {"no object", head, 1, "gives no LINES"},
        {"no SAMPLE_BITS", head + "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\nEND_OBJECT = IMAGE\n", 1,
         "PDS sample type of 1 bits unsigned integer is not supported"},
        {"12 bits", head + "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 12\nEND_OBJECT = IMAGE\n",
         1, "PDS sample type of 12 bits unsigned integer is not supported"},
        {"16-bit reals", head + "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 16\n"
         "SAMPLE_TYPE = IEEE_REAL\nEND_OBJECT = IMAGE\n", 1, "PDS sample type of 16 bits real is not supported"},
        {"number out of range", head + "OBJECT = IMAGE\nLINES = 99999999999\nLINE_SAMPLES = 4\n"
         "SAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 1, "PDS label: LINES = 99999999999 is out of range"},
        {"past the sample limit", head + "OBJECT = IMAGE\nLINES = 100000\nLINE_SAMPLES = 100000\n"
         "SAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 1, "PDS image: 10000000000 samples"},
        {"zero lines", head + "OBJECT = IMAGE\nLINES = 0\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n",
         1, "xmalloc: zero size"},
        {"negative prefix", head + "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\n"
         "LINE_PREFIX_BYTES = -2\nEND_OBJECT = IMAGE\n", 1,
         "PDS label: LINE_PREFIX_BYTES -2 and LINE_SUFFIX_BYTES 0 (neither may be negative)"},
        {"prefix leaves no columns", head + "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 0\nSAMPLE_BITS = 8\n"
         "LINE_PREFIX_BYTES = 2\nEND_OBJECT = IMAGE\n", 1, "leaves no pixels"},
        {"no pointer", "RECORD_BYTES = 1\n" + std::string(basic_object), 2, nullptr},
        {"no record size", "^IMAGE = 20001\n" + std::string(basic_object), 2, nullptr},
        {"neither pointer nor record size", std::string(basic_object), 2, nullptr},
        {"pointer past the end", "RECORD_TYPE = UNDEFINED\n^IMAGE = 99999\n" + std::string(basic_object), 3,
         nullptr},
        {"samples come short", head + "OBJECT = IMAGE\nLINES = 3\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\n"
         "END_OBJECT = IMAGE\n", 3, nullptr},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        image_read r(dir.put("p.img", pds_file(c.label, 20000, counting_bytes(8))));
        EXPECT_EQ(r.code, c.code);
        if (c.message)
            EXPECT_THAT(r.err, HasSubstr(c.message));
        else
            EXPECT_EQ(r.err, ""); // the reader's own codes come without a message
    }
}

TEST(PdsRead, StandardInputHasNoName)
{
    // The stream continues after "PDS_", as those 4 bytes have already been taken and are passed
    // in the header. It is a writable array because fmemopen takes a non-const pointer.
    char label[] = "VERSION_ID = PDS3\n";
    FILE *f = fmemopen(label, strlen(label), "r");
    ASSERT_NE(f, nullptr);
    quv_image x;
    char header[256] = "PDS_";
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    // The 4 is the number of header bytes that are valid. Without a name the reader gives its
    // plain code 1 and does not throw.
    EXPECT_EQ(read_beheaded_pds(&x, f, header, 4), 1);
    fclose(f);
}

// ---------------------------------------------------------------------------
// VRT mosaics

TEST(VrtRead, Placement)
{
    // The sources sit beside the mosaic, since names in it are resolved from its own folder.
    scratch_dir dir;
    // a: 3 x 3 of 1..9; b: 2 x 2 of 100..103
    dir.put("a.pgm", pgm(3, 3, counting_bytes(9, 1)));
    dir.put("b.pgm", pgm(2, 2, counting_bytes(4, 100)));
    // Sources are copied, never scaled. A rectangle of 2x2 at (2, 0) takes the top-left 1 2 / 4 5
    // of a.pgm, and uncovered pixels stay 0. At (-1, -1) mosaic pixel (0, 0) shows source pixel
    // (1, 1), which is 5. The huge rectangles check that the work is bounded by the overlap and
    // that offset plus size does not wrap. The last cases fix how the text is scanned: a name tag
    // without an attribute is not seen, and an attribute with spaces around its equals sign counts
    // as 0.
    const struct { const char *what; int w, h; std::string body; std::vector<float> expected; } cases[] = {
        {"top-left block next to the mosaic", 4, 2, vrt_source("a.pgm", 2, 0, 2, 2),
         {0, 0, 1, 2, 0, 0, 4, 5}},
        {"clipped at the right and bottom", 3, 2, vrt_source("a.pgm", 1, 1, 3, 3),
         {0, 0, 0, 0, 1, 2}},
        {"larger than its source", 4, 4, vrt_source("b.pgm", 0, 0, 4, 4),
         {100, 101, 0, 0, 102, 103, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative offsets", 2, 2, vrt_source("a.pgm", -1, -1, 3, 3), {5, 6, 8, 9}},
        {"the later source wins", 3, 1, vrt_source("a.pgm", 0, 0, 3, 1) + vrt_source("b.pgm", 1, 0, 2, 1),
         {1, 100, 101}},
        {"entirely outside", 2, 2, vrt_source("a.pgm", 5, 5, 3, 3), {0, 0, 0, 0}},
        {"hostile sizes cost nothing", 2, 1, vrt_source("a.pgm", 0, 0, 2147483647, 2147483647), {1, 2}},
        {"hostile offsets", 2, 1, vrt_source("a.pgm", -2147483647, 2147483647, 2147483647, 1), {0, 0}},
        {"no attribute on the tag", 2, 1, "<SourceFilename>a.pgm</SourceFilename>\n"
         "<DstRect xOff=\"0\" yOff=\"0\" xSize=\"2\" ySize=\"1\"/>\n", {0, 0}},
        {"spaces around the equals sign", 2, 1, "<SourceFilename a=\"1\">a.pgm</SourceFilename>\n"
         "<DstRect xOff = \"1\" yOff=\"0\" xSize=\"2\" ySize=\"1\"/>\n", {1, 2}},
        {"element and attributes on one line", 2, 1,
         " <SourceFilename a=\"1\">b.pgm</SourceFilename><DstRect xOff=\"1\" yOff=\"0\" xSize=\"1\" ySize=\"1\"/>\n",
         {0, 100}},
        {"rectangle before the name", 2, 1, "<DstRect xOff=\"1\" yOff=\"0\" xSize=\"1\" ySize=\"1\"/>\n"
         "<SourceFilename a=\"1\">b.pgm</SourceFilename>\n", {0, 100}},
        {"a second name before the rectangle completes", 2, 1,
         "<SourceFilename a=\"1\">a.pgm</SourceFilename>\n<SourceFilename a=\"1\">b.pgm</SourceFilename>\n"
         "<DstRect xOff=\"0\" yOff=\"0\" xSize=\"1\" ySize=\"1\"/>\n", {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reads the file through the one-channel float route, so the expected values are floats
        // although the sources hold bytes.
        mosaic m(dir.put("m.vrt", vrt(c.w, c.h, c.body)));
        ASSERT_NE(m.px, nullptr) << m.err;
        EXPECT_EQ(m.w, c.w);
        EXPECT_EQ(m.h, c.h);
        EXPECT_EQ(m.samples(), c.expected);
        EXPECT_EQ(m.err, "");
    }
}

TEST(VrtRead, SourcesOfAnyFormat)
{
    scratch_dir dir;
    // The subfolder makes the mosaic's folder differ from both the current folder and that of the
    // outer mosaic.
    std::filesystem::create_directory(dir.path("sub"));
    dir.put("sub/rgb.ppm", "P6 2 1 255\n" + bytes_of({255, 255, 255, 10, 20, 30}));
    dir.put("sub/a.pgm", pgm(2, 1, bytes_of({7, 9})));
    // sources resolve against the mosaic's own directory, whatever the current one
    dir.put("sub/inner.vrt", vrt(2, 1, vrt_source("a.pgm", 0, 0, 2, 1)));
    dir.put("sub/colour.vrt", vrt(2, 1, vrt_source("rgb.ppm", 0, 0, 2, 1)));
    // inner.vrt names "a.pgm", which exists only in sub. The read works only if the inner mosaic
    // resolves from its own folder and the outer one resolves from its own again for the second
    // source.
    dir.put("outer.vrt", vrt(4, 1, vrt_source("sub/inner.vrt", 0, 0, 2, 1) +
                                    vrt_source("sub/a.pgm", 2, 0, 2, 1)));
    mosaic outer(dir.path("outer.vrt"));
    ASSERT_NE(outer.px, nullptr) << outer.err;
    EXPECT_EQ(outer.samples(), (std::vector<float>{7, 9, 7, 9}));

    // The colour source must come out as the same file read directly with one channel. Comparing
    // the two reads avoids fixing the weights here; only white, which has to stay 255, is checked
    // as a number.
    mosaic colour(dir.path("sub/colour.vrt"));
    mosaic luma(dir.path("sub/rgb.ppm"));
    ASSERT_NE(colour.px, nullptr) << colour.err;
    ASSERT_NE(luma.px, nullptr);
    EXPECT_EQ(colour.samples(), luma.samples());
    EXPECT_EQ(colour.samples()[0], 255.0f);
}

TEST(VrtRead, RefusedMosaics)
{
    scratch_dir dir;
    dir.put("a.pgm", pgm(2, 1, bytes_of({7, 9})));
    // A 1x1 flow file: magic, width and height as little-endian 32-bit numbers, then two 4-byte
    // floats. Its two channels are what the mosaic must refuse.
    dir.put("rg.flo", std::string("PIEH") + bytes_of({1, 0, 0, 0, 1, 0, 0, 0}) + std::string(8, '\0'));
    dir.put("self.vrt", vrt(2, 1, vrt_source("self.vrt", 0, 0, 2, 1)));
    // Neither file names itself, so a check for direct self-reference would miss this pair; only
    // the depth count ends it.
    dir.put("ping.vrt", vrt(2, 1, vrt_source("pong.vrt", 0, 0, 2, 1)));
    dir.put("pong.vrt", vrt(2, 1, vrt_source("ping.vrt", 0, 0, 2, 1)));
    // A null message marks a refusal that prints nothing: sizes that are missing, zero, written
    // with spaces around the equals sign or placed on the second line. Numbers that do not fit,
    // too many samples and sources that cannot be used do print. A width of -2 gets as far as the
    // allocator and is refused there.
    const struct { const char *what; std::string text; const char *message; } cases[] = {
        {"missing source", vrt(2, 1, vrt_source("a.pgm", 0, 0, 1, 1) + vrt_source("missing.pgm", 0, 0, 1, 1)),
         "missing.pgm\" could not be read as a one-channel image"},
        {"two-channel source", vrt(2, 1, vrt_source("rg.flo", 0, 0, 1, 1)),
         "rg.flo\" could not be read as a one-channel image"},
        {"sizes on the second line", "<VRTDataset\n rasterXSize=\"2\" rasterYSize=\"1\">\n</VRTDataset>\n", nullptr},
        {"zero width", vrt(0, 1, ""), nullptr},
        {"no height", "<VRTDataset rasterXSize=\"2\">\n</VRTDataset>\n", nullptr},
        {"spaces around the equals sign", "<VRTDataset rasterXSize = \"2\" rasterYSize = \"1\">\n", nullptr},
        {"empty after the magic", "<VRT", nullptr},
        {"size out of range", "<VRTDataset rasterXSize=\"99999999999\" rasterYSize=\"1\">\n",
         "VRT attribute rasterXSize of Dataset out of range"},
        {"past the sample limit", vrt(100000, 100000, ""), "VRT mosaic: 10000000000 samples"},
        {"negative size", vrt(-2, 1, ""), "xmalloc: out of memory"},
        {"attribute at the end of the line", "<VRTDataset rasterYSize=\"1\" rasterXSize", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mosaic m(dir.put("m.vrt", c.text));
        EXPECT_EQ(m.px, nullptr);
        if (c.message)
            EXPECT_THAT(m.err, HasSubstr(c.message));
        else
            EXPECT_EQ(m.err, "");
    }
    // a mosaic that names itself, directly or through another, ends with a
    // message at a fixed depth instead of exhausting the stack
    for (const char *name : {"self.vrt", "ping.vrt"}) {
        SCOPED_TRACE(name);
        mosaic m(dir.path(name));
        EXPECT_EQ(m.px, nullptr);
        EXPECT_THAT(m.err, HasSubstr("is nested deeper than 16 mosaics (does a mosaic name itself?)"));
        // The message also has to name the source by its path in this folder, so that the user can
        // find the file at fault.
        EXPECT_THAT(m.err, HasSubstr("VRT source \"" + dir.path("")));
    }
    // the depth is given back: a sound mosaic reads after the refused ones
    mosaic sound(dir.put("ok.vrt", vrt(2, 1, vrt_source("a.pgm", 0, 0, 2, 1))));
    ASSERT_NE(sound.px, nullptr) << sound.err;
    EXPECT_EQ(sound.samples(), (std::vector<float>{7, 9}));
}

// The levels of a mosaic that names itself hold no result buffers while
// they nest: under an address-space limit that two levels' buffers would
// pass, the read still ends at the nesting limit.
TEST(VrtRead, NestingHoldsNoBuffers)
{
#if defined(__SANITIZE_ADDRESS__)
    // Without an unlimited address space the sanitizer cannot run, and the limit set below would
    // stop the child before the reader is tested.
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#elif !defined(__linux__)
    GTEST_SKIP() << "the child's size is read from /proc/self/statm (Linux only)";
#else
    scratch_dir dir;
    // 8192 * 8192 floats of 4 bytes are 256 MiB. The mosaic names itself, so each level would want
    // that much again.
    std::string big = dir.put("big.vrt", vrt(8192, 8192, vrt_source("big.vrt", 0, 0, 1, 1))); // 256 MiB a level
    temp_file err_log("");
    // Flushes before the fork; text still in the buffers would otherwise exist in both processes
    // and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The first number in statm is the process's total size in pages, the same measure that
        // RLIMIT_AS restricts.
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1)
            _exit(77);
        fclose(statm);
        struct rlimit limit;
        // Today's size plus 400 MiB: one buffer of 256 MiB fits, two of them (512 MiB) do not.
        limit.rlim_cur = limit.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (400u << 20);
        if (setrlimit(RLIMIT_AS, &limit) || !freopen(err_log.path(), "w", stderr))
            _exit(77);
        int w, h;
        float *px = quv_read_image_float(big.c_str(), &w, &h);
        fflush(stderr);
        // _exit leaves without the exit handlers and destructors the child shares with the test
        // program, so it cannot remove the parent's files.
        _exit(px ? 1 : 0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is the child's sign that the limit could not be set up; that is a skip, not a failure.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no address-space limit here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(err_log.contents(), HasSubstr("is nested deeper than 16 mosaics"));
    // The read gives null either way, so the messages decide: the nesting limit has to be reached
    // before memory runs out.
    EXPECT_THAT(err_log.contents(), testing::Not(HasSubstr("out of memory")));
#endif
}

TEST(VrtRead, StandardInputHasNoName)
{
    // The rest of a first line whose "<VRT" is already in the header. The sizes are good, so only
    // the missing name can cause the code 1.
    char text[] = "Dataset rasterXSize=\"2\" rasterYSize=\"1\">\n";
    FILE *f = fmemopen(text, strlen(text), "r");
    ASSERT_NE(f, nullptr);
    quv_image x;
    char header[256] = "<VRT";
    global_variable_containing_the_name_of_the_last_opened_file = nullptr;
    EXPECT_EQ(read_beheaded_vrt(&x, f, header, 4), 1);
    fclose(f);
}

// ---------------------------------------------------------------------------
// farbfeld

std::string farbfeld(uint32_t w, uint32_t h, const std::string &samples)
{
    // Sizes are stored as 32 bits with the highest byte first, so a width of 3 becomes 0 0 0 3.
    // The sizes are unsigned here so that values past 2^31 can be written.
    std::string s = "farbfeld";
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; k--)
            s.push_back((char)(v >> (8 * k)));
    return s + samples;
}

TEST(FfdRead, Samples)
{
    // One pixel is 4 channels of 2 bytes, which the bytes 1 to 8 fill exactly.
    temp_file one(farbfeld(1, 1, counting_bytes(8, 1)));
    image_read r(one.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.w(), 1);
    EXPECT_EQ(r.h(), 1);
    EXPECT_EQ(r.x.pixel_dimension, 4);
    EXPECT_EQ(r.x.type, QUV_TYPE_UINT16);
    // The file's bytes 1 2 have to become 0x0102 (258) as a number; copied without a swap on a
    // little-endian machine they would read as 0x0201.
    EXPECT_EQ(r.at<uint16_t>(0), 0x0102);
    EXPECT_EQ(r.at<uint16_t>(1), 0x0304);
    EXPECT_EQ(r.at<uint16_t>(2), 0x0506);
    EXPECT_EQ(r.at<uint16_t>(3), 0x0708);

    // 3 * 2 pixels of 8 bytes take 48 bytes. Sample 23 lies at bytes 46 and 47, which hold 0x2e
    // and 0x2f.
    temp_file wide(farbfeld(3, 2, counting_bytes(48)));
    image_read r2(wide.path());
    ASSERT_EQ(r2.code, 0) << r2.err;
    EXPECT_EQ(r2.w(), 3);
    EXPECT_EQ(r2.h(), 2);
    EXPECT_EQ(r2.at<uint16_t>(23), 0x2e2f); // last sample of the bottom-right pixel
}

TEST(FfdRead, Refused)
{
    // A 2x2 image needs 32 bytes of samples, so 31 is the smallest shortfall; it gives code 1 with
    // no message. The last two rows hold sizes that no longer fit a signed 32-bit int: with both
    // that large the size check reports it, with one the allocation does.
    const struct { const char *what; std::string file; int code; const char *message; } cases[] = {
        {"samples short", farbfeld(2, 2, counting_bytes(31)), 1, nullptr},
        {"header short", std::string("farbfeld") + bytes_of({0, 0, 0, 1, 0, 0}), 1,
         "input file ended before expected"},
        {"zero width", farbfeld(0, 5, ""), 1, "xmalloc: zero size"},
        {"past the sample limit", farbfeld(65536, 65536, ""), 1, "farbfeld image: "},
        {"sizes past 2^31", farbfeld(0xffffffffu, 0xffffffffu, ""), 1,
         "farbfeld image: negative size"},
        {"one size past 2^31", farbfeld(0x80000000u, 1, ""), 1, "xmalloc: out of memory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_file f(c.file);
        image_read r(f.path());
        EXPECT_EQ(r.code, c.code);
        if (c.message)
            EXPECT_THAT(r.err, HasSubstr(c.message));
        else
            EXPECT_EQ(r.err, "");
    }
}

// ---------------------------------------------------------------------------
// the external converter

int run(const std::string &command)
{
    // Runs through the shell, so the paths put into a command must hold nothing the shell would
    // split. The result is a wait status, 0 only when the command succeeded.
    return system(command.c_str());
}

// The name that put_data_into_temporary_file last returned: its buffer is
// shared, so after a converter read it names the converter's input file.
const char *last_temporary_name()
{
    // Only the first call makes a temporary file, to learn where the shared buffer is, and deletes
    // it again. Later calls must not make one, since that would overwrite the name being asked
    // for. The text behind the pointer changes with the library's next temporary file, so callers
    // copy it into a string.
    static const char *buffer = nullptr;
    if (!buffer) {
        buffer = put_data_into_temporary_file("x", 1);
        delete_temporary_file(buffer);
    }
    return buffer;
}

TEST(ConverterRead, GifThroughImageMagick)
{
    scratch_dir dir;
    std::string gif = dir.path("g.gif"), ppm = dir.path("g.ppm");
    ASSERT_EQ(run("/usr/bin/convert -size 40x30 gradient:red-blue " + gif), 0);
    // The expected pixels come from the same program run by hand on the same file, so the
    // comparison does not depend on how it renders a gradient.
    ASSERT_EQ(run("/usr/bin/convert " + gif + " -depth 8 " + ppm), 0);
    ASSERT_GE(std::filesystem::file_size(gif), 256u);
    // Copied before the read. If the read had made a temporary copy of the input, the shared
    // buffer would hold another name afterwards.
    const std::string before = last_temporary_name();

    image_read converted(gif);
    ASSERT_EQ(converted.code, 0) << converted.err;
    image_read reference(ppm);
    ASSERT_EQ(reference.code, 0);
    EXPECT_EQ(converted.w(), 40);
    EXPECT_EQ(converted.h(), 30);
    EXPECT_EQ(converted.x.pixel_dimension, reference.x.pixel_dimension);
    EXPECT_EQ(converted.x.type, reference.x.type);
    EXPECT_EQ(converted.bytes(), reference.bytes());

    EXPECT_EQ(last_temporary_name(), before); // a named file is handed over, not copied
}

TEST(ConverterRead, RefusedDataLeavesNoTemporaries)
{
    // 300 equal bytes that no detection step recognises, so the file goes to the converter, which
    // cannot read it either.
    temp_file junk(std::string(300, 'x'));
    image_read r(junk.path());
    EXPECT_EQ(r.code, 1);
    std::smatch m;
    // The first group catches the private folder, the second the file given as standard input. For
    // a named file that is the file's own path, not a copy.
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(
        "could not run command \"/usr/bin/convert - ppm:(/tmp/quv_tmp_dir_\\w{6})/out\\.ppm < "
        "(.*)\" successfully\n\n")))
        << r.err;
    EXPECT_EQ(m[2], junk.path());
    EXPECT_FALSE(exists(m[1]));
}

// In a child with its own mount namespace where /usr/bin/convert leads
// nowhere; skipped where namespaces are not allowed, or not there (they
// are Linux only).
TEST(ConverterRead, ConverterAbsent)
{
    // Made before the fork, like the log, so that both processes know the paths and the parent
    // removes the files.
    temp_file junk(std::string(300, 'x'));
    temp_file err_log("");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Hides the folder through which /usr/bin/convert is a link on systems with alternatives.
        // The mount is seen by this child only.
        if (!mount_private_tmpfs("/etc/alternatives"))
            _exit(77);
        if (!freopen(err_log.path(), "w", stderr))
            _exit(78);
        // access follows links, so success means that the program is still reachable and the test
        // would prove nothing; 79 reports that as a reason to skip.
        if (access("/usr/bin/convert", F_OK) == 0)
            _exit(79);
        quv_image x;
        int code = read_image(&x, junk.path());
        fflush(stderr);
        // Turns the expected code 1 into exit status 0, which keeps it apart from 77, 78 and 79.
        _exit(code == 1 ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    if (WEXITSTATUS(status) == 79)
        GTEST_SKIP() << "/usr/bin/convert does not lead through /etc/alternatives here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << err_log.contents();
    // The missing program has to be reported like a failed one, with the full command in the
    // message.
    EXPECT_TRUE(std::regex_search(err_log.contents(), std::regex(
        "QUV_ERROR\\(\".*\"\\): could not run command \"/usr/bin/convert - ppm:/tmp/quv_tmp_dir_\\w{6}/out\\.ppm "
        "< " + std::string(junk.path()) + "\" successfully\n\n")))
        << err_log.contents();
}

// A stand-in for the converter, at an absolute path in a folder of its own:
// it records, one per line, its arguments, what its standard input is, the
// first bytes there, the mode of the output's folder and what that folder
// held when it started; then `body` runs ($out: the output's name).
class fake_converter {
    // Holds the script and its record, so both last exactly as long as this object.
    scratch_dir dir_;
public:
    explicit fake_converter(const std::string &body)
    {
        // $2 is "ppm:" and the output name; the part after the colon becomes $out. The record has
        // six lines: "-", the ppm name, the target of descriptor 0, six bytes read from it, the
        // folder's mode and its listing. It is complete before `body` starts, so it can be checked
        // even when the body fails.
        dir_.put("convert", "#!/bin/sh\n"
                            "out=${2#ppm:}\n"
                            "d=$(dirname \"$out\")\n"
                            "{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0; head -c 6 | od -An -c | tr -d ' '\n"
                            "  stat -c %a \"$d\"; ls -A \"$d\" | tr '\\n' ' '; echo; } > " + dir_.path("record") + "\n" +
                            body + "\n");
        chmod(dir_.path("convert").c_str(), 0755);
    }
    std::string path() const { return dir_.path("convert"); }
    // Gives an empty list when the script never ran, as the record file does not exist then.
    std::vector<std::string> record() const
    {
        std::vector<std::string> v;
        std::ifstream in(dir_.path("record"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
};

// convert_unrecognized as detection calls it: the first 4 bytes read from
// the stream as the header; a failure gives code 1.
struct converted_read {
    int code = -99;
    quv_image x;
    std::string err;
    // Takes up to 4 bytes off the stream before the call, fewer if it ends early. The library must
    // put them back in front of the data, which the tests see from "HEADER" arriving whole at the
    // converter.
    converted_read(FILE *f, const std::string &converter)
    {
        // Null beforehand, so that a call that sets no data leaves nothing for the destructor to
        // free.
        x.data = nullptr;
        char header[4];
        int n = 0;
        for (int c; n < 4 && (c = getc(f)) != EOF;)
            header[n++] = (char)c;
        CaptureStderr();
        try {
            code = convert_unrecognized(&x, f, header, n, converter.c_str());
        } catch (const quv::failure &) {
            code = 1;
        }
        err = GetCapturedStderr();
    }
    // The record is owned only after code 0; after a failure its pointer is not used.
    ~converted_read() { if (code == 0 && x.data) xfree(x.data); }
    converted_read(const converted_read &) = delete;
    converted_read &operator=(const converted_read &) = delete;
};

// Sample i of a read's record: Netpbm files are read as floats.
float sample_of(const quv_image &x, int i)
{
    // On another type the test is marked failed and -1 returned, since reading the data as floats
    // could run past its end.
    EXPECT_EQ(x.type, QUV_TYPE_FLOAT);
    return x.type == QUV_TYPE_FLOAT ? ((const float *)x.data)[i] : -1;
}

// The shell's printf turns \001 and \002 into the two sample bytes of a 2x1 image; the doubled
// backslashes keep C++ from doing so first.
const std::string writes_pgm = "printf 'P5 2 1 255\\n\\001\\002' > \"$out\"";

// A named file: the converter gets it open on its standard input, from its
// first byte, and writes into an empty folder of mode 0700 that is gone
// afterwards, as the copy's temporary name never changed.
TEST(ConverterRead, NamedFileHandedOverOpen)
{
    scratch_dir dir;
    // The text starts with six known letters, so the record shows whether the converter was given
    // the file from its first byte or from after the detected header.
    const std::string image = dir.put("image", "HEADERBODY" + std::string(300, 'x'));
    fake_converter converter(writes_pgm);
    const std::string before = last_temporary_name();
    quv::stream_guard f(xfopen(image.c_str(), "r"));
    converted_read r(f.get(), converter.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.x.sizes[0], 2);
    EXPECT_EQ(quv_image_number_of_samples(&r.x), 2);
    EXPECT_EQ(sample_of(r.x, 1), 2.0f);
    std::vector<std::string> rec = converter.record();
    // Exactly the script's own six lines, as this body adds nothing to the record.
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_EQ(rec[0], "-");
    EXPECT_TRUE(std::regex_match(rec[1], std::regex("ppm:/tmp/quv_tmp_dir_\\w{6}/out\\.ppm"))) << rec[1];
    EXPECT_EQ(rec[2], image);     // the file itself, no copy
    EXPECT_EQ(rec[3], "HEADER");  // from where the image starts
    EXPECT_EQ(rec[4], "700");
    EXPECT_EQ(rec[5], "");        // nothing there before it
    // substr(4) cuts off "ppm:", and the parent of the output name is the private folder, which
    // has to be gone by now.
    EXPECT_FALSE(exists(std::filesystem::path(rec[1].substr(4)).parent_path()));
    EXPECT_EQ(last_temporary_name(), before);
}

// A stream that is no file (a pipe) is copied into the private folder
// (mode 0600), and that folder goes whatever the converter did.
TEST(ConverterRead, PipeCopiedIntoThePrivateFolderRemovedOnEveryPath)
{
    // DIR and CONVERTER stand for paths known only after the run; they are replaced below before
    // comparing. The success body adds a seventh line, the mode of the copied input, to the record
    // beside the script.
    const struct { const char *what; std::string body, message; } cases[] = {
        {"success", writes_pgm + "; stat -c %a \"$d/in\" >> \"$(dirname \"$0\")/record\"", ""},
        {"converter failed", "exit 3", "could not run command \"CONVERTER - ppm:DIR/out.ppm < DIR/in\" successfully\n"},
        {"output unreadable", "printf 'P5 2 2 255\\n' > \"$out\"", "input file ended before expected"},
        {"no output", "exit 0", "can not open file \"DIR/out.ppm\" in mode \"rb\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_converter converter(c.body);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const std::string data = "HEADERBODY" + std::string(300, 'y');
        // 310 bytes fit into a pipe's buffer, so this write returns although nobody is reading
        // yet.
        ASSERT_EQ(write(p[1], data.data(), data.size()), (ssize_t)data.size());
        // Must be closed before the read: while a writing end is open the copy would wait for more
        // data and never see the end.
        close(p[1]);
        FILE *f = fdopen(p[0], "rb");
        ASSERT_NE(f, nullptr);
        quv::stream_guard g(f);
        converted_read r(f, converter.path());
        std::vector<std::string> rec = converter.record();
        ASSERT_GE(rec.size(), 6u);
        const std::string dir = std::filesystem::path(rec[1].substr(4)).parent_path();
        EXPECT_TRUE(std::regex_match(dir, std::regex("/tmp/quv_tmp_dir_\\w{6}"))) << dir;
        // Standard input is now the copy inside the private folder, as a pipe has no name to
        // reopen.
        EXPECT_EQ(rec[2], dir + "/in");
        EXPECT_EQ(rec[3], "HEADER");
        EXPECT_EQ(rec[4], "700");
        // The listing shows the copy alone. The space after it is the newline that the script's tr
        // turned into a blank.
        EXPECT_EQ(rec[5], "in ");
        // Checked for all four endings, whether the converter worked, failed or left nothing
        // readable.
        EXPECT_FALSE(exists(dir));
        if (c.message.empty()) {
            EXPECT_EQ(r.code, 0) << r.err;
            ASSERT_EQ(rec.size(), 7u);
            EXPECT_EQ(rec[6], "600");
        } else {
            EXPECT_EQ(r.code, 1);
            std::string message = std::regex_replace(c.message, std::regex("DIR"), dir);
            message = std::regex_replace(message, std::regex("CONVERTER"), converter.path());
            EXPECT_THAT(r.err, HasSubstr(message));
        }
    }
}

// A file larger than the input limit never reaches the converter.
TEST(ConverterRead, FileOverTheInputLimitRefused)
{
    scratch_dir dir;
    const std::string image = dir.put("image", std::string(2048, 'z'));
    fake_converter converter(writes_pgm);
    // 1K means 1024 bytes, so the file of 2048 is twice the limit.
    scoped_env limit("QUV_INPUT_LIMIT", "1K");
    quv::stream_guard f(xfopen(image.c_str(), "r"));
    converted_read r(f.get(), converter.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("larger than the limit of 1024 bytes (set QUV_INPUT_LIMIT to allow more)"));
    // No record means that the script was never started, so the size is checked before the
    // converter runs.
    EXPECT_TRUE(converter.record().empty());
}

// Another user who knows the private folder's name cannot put a link into
// it for the converter to write through: a root-owned file linked there
// stays as it was, and the real converter's output reads as ever.  Needs
// root, to be that other user (nobody).
TEST(ConverterRead, LinksPlantedByAnotherUserAreNotFollowed)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    scratch_dir dir;
    const std::string target = dir.put("target", "precious\n");
    // Lets user 65534 pass through this folder. Otherwise the control link would fail as well, and
    // a refusal in the private folder would prove nothing.
    chmod(dir.path("").c_str(), 0755);
    // where anybody may put a link: the attacker's control
    const std::string open_dir = dir.path("open");
    // The control: a link here must succeed. The mode given to mkdir is cut by the umask, hence
    // the chmod that follows.
    mkdir(open_dir.c_str(), 0777);
    chmod(open_dir.c_str(), 0777);
    std::string gif = dir.path("g.gif"), ppm = dir.path("g.ppm");
    ASSERT_EQ(run("/usr/bin/convert -size 40x30 gradient:red-blue " + gif), 0);
    ASSERT_EQ(run("/usr/bin/convert " + gif + " -depth 8 " + ppm), 0);
    // the attacker plants, as nobody, links at every name the output could
    // have, then the real converter runs
    dir.put("convert", "#!/bin/sh\n"
                       "out=${2#ppm:}\n"
                       "for n in \"$out\" \"$(dirname \"$out\")/in\" \"$(readlink /proc/self/fd/0).ppm\" " +
                       open_dir + "/link; do\n"
                       "  setpriv --reuid=65534 --regid=65534 --clear-groups ln -s " + target + " \"$n\" 2>/dev/null"
                       " && echo planted \"$n\" >> " + dir.path("log") + "\n"
                       "done\n"
                       "exec /usr/bin/convert \"$@\"\n");
    chmod(dir.path("convert").c_str(), 0755);
    image_read reference(ppm);
    ASSERT_EQ(reference.code, 0);
    // Both routes are tried: a named file is handed over open, while a pipe is copied to "in", one
    // more name inside the private folder.
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "a named file");
        FILE *f;
        if (piped) {
            f = popen(("cat " + gif).c_str(), "r");
            ASSERT_NE(f, nullptr);
        } else
            f = xfopen(gif.c_str(), "r");
        converted_read r(f, dir.path("convert"));
        // A stream from popen has to be closed by pclose, which also waits for the cat process.
        if (piped)
            pclose(f);
        else
            fclose(f);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.x.type, reference.x.type);
        EXPECT_EQ(quv_image_number_of_samples(&r.x), (int)reference.samples());
        EXPECT_TRUE(std::string((const char *)r.x.data, reference.bytes().size()) == reference.bytes());
        EXPECT_EQ(file_contents(target), "precious\n");
        // Each link that was made leaves a line. The control line alone shows that linking works
        // for that user and that it was refused at the other names.
        EXPECT_EQ(file_contents(dir.path("log")), "planted " + open_dir + "/link\n");
        // Clears the control link and the log for the second round: ln would fail on an existing
        // link, and the log would hold two lines.
        unlink((open_dir + "/link").c_str());
        unlink(dir.path("log").c_str());
    }
}

// ---------------------------------------------------------------------------
// downloads

// A stand-in for wget at an absolute path in a folder of its own: it
// records its arguments and its process number, writes `fixture` into the
// file that follows -O and ends as told.
class fake_wget {
    scratch_dir dir_;
public:
    fake_wget(const std::string &fixture, const std::string &ending)
    {
        // The process number is written to pid.new and then renamed, so the file "pid" never
        // exists half written; interrupt_after relies on that. The loop over the arguments then
        // remembers the previous one to find the name after -O.
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                             dir_.path("args") + "\necho $$ > " + dir_.path("pid.new") + " && mv " +
                             dir_.path("pid.new") + " " + dir_.path("pid") + "\n" +
                             "o=; prev=; for a in \"$@\"; do [ \"$prev\" = -O ] && o=$a; prev=$a; done\n";
        // Without a fixture the output file is not written at all, as when a server sends nothing.
        if (!fixture.empty())
            script += "cat " + dir_.put("fixture", fixture) + " > \"$o\"\n";
        // An ending such as "exec sleep 1000" replaces the shell and keeps its process number, so
        // the recorded number still names the process to be stopped.
        script += ending + "\n";
        dir_.put("wget", script);
        chmod(dir_.path("wget").c_str(), 0755);
    }
    std::string path() const { return dir_.path("wget"); }
    std::vector<std::string> args() const
    {
        std::vector<std::string> v;
        std::ifstream in(dir_.path("args"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
    std::string pid_file() const { return dir_.path("pid"); }
    pid_t pid() const { return (pid_t)atoi(file_contents(pid_file()).c_str()); }
};

// download_with through the fake, with what it printed; a failure gives code 1.
struct download_read {
    int code = -99;
    quv_image x;
    std::string err;
    // The last argument is the window of the stall check in seconds; only the trickling test
    // shortens it.
    download_read(const std::string &address, const std::string &wget, int stall_seconds = 60)
    {
        x.data = nullptr;
        CaptureStderr();
        try {
            code = download_with(&x, address.c_str(), wget.c_str(), stall_seconds);
        } catch (const quv::failure &) {
            code = 1;
        }
        err = GetCapturedStderr();
    }
    ~download_read() { if (code == 0 && x.data) xfree(x.data); }
    download_read(const download_read &) = delete;
    download_read &operator=(const download_read &) = delete;
};

TEST(Download, ArgumentsAndTemporaryFile)
{
    // Space, semicolon, command substitution and both quotes: a shell on the way would split the
    // address or create the file named in it. The last check of this test looks for that file.
    const std::string address = "http://127.0.0.1:9/a b;$(touch /tmp/quv_beyond_pwned)'\"";
    fake_wget wget(pgm(3, 1, bytes_of({9, 8, 7})), "exit 0");
    {
        download_read r(address, wget.path());
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(quv_image_number_of_samples(&r.x), 3);
        EXPECT_EQ(sample_of(r.x, 0), 9.0f);
        EXPECT_EQ(sample_of(r.x, 2), 7.0f);
    }
    const std::vector<std::string> args = wget.args();
    // Six options up to -O, the file name, "--" and the address. The "--" ends the options, so an
    // address can never be taken for one.
    ASSERT_EQ(args.size(), 9u);
    const std::vector<std::string> options(args.begin(), args.begin() + 6);
    EXPECT_EQ(options, (std::vector<std::string>{"--no-hsts", "-q", "--connect-timeout=15",
                                                 "--read-timeout=30", "--tries=3", "-O"}));
    EXPECT_TRUE(std::regex_match(args[6], std::regex("/tmp/quv_tmp_file_\\w{6}"))) << args[6];
    EXPECT_EQ(args[7], "--");
    EXPECT_EQ(args[8], address);
    // The read is over, so the temporary file must be gone although the download succeeded.
    EXPECT_FALSE(exists(args[6]));
    EXPECT_FALSE(exists("/tmp/quv_beyond_pwned")); // no shell saw the address
}

TEST(Download, FailuresShowTheWaitStatus)
{
    // The number shown is the raw wait status: an exit code stands in the upper byte, so 8 gives 8
    // * 256 = 2048, while a signal is the low number itself, 9. The second case leaves a complete
    // image behind and still has to fail, so the exit code counts before the file is read.
    const struct { const char *what; std::string fixture, ending; const char *message; } cases[] = {
        {"exit code 8", "", "exit 8", "system wget returned 2048\n"},
        {"exit code 1 after writing", pgm(1, 1, "a"), "exit 1", "system wget returned 256\n"},
        {"killed", "", "kill -9 $$", "system wget returned 9\n"},
        {"downloaded data unreadable", "P5 2 2 255\n", "exit 0", "input file ended before expected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_wget wget(c.fixture, c.ending);
        download_read r("https://127.0.0.1:9/x.pgm", wget.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        std::vector<std::string> args = wget.args();
        ASSERT_EQ(args.size(), 9u);
        EXPECT_FALSE(exists(args[6]));
    }
    // A program that cannot be started is reported like a shell's exit code 127: 127 * 256 =
    // 32512.
    download_read r("http://127.0.0.1:9/x.pgm", "/nonexistent/wget");
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("system wget returned 32512"));
}

// The host's interrupt, pending from its `after`-th question on once the
// file `started` is there (the stand-in has begun: its process number is
// known).
struct interrupt_after {
    // Counts the library's questions; `after` is the number of the first one that may be answered
    // with yes.
    int asked = 0, after;
    std::string started;
    static int pending(void *context)
    {
        interrupt_after *self = static_cast<interrupt_after *>(context);
        // Both conditions are needed. Interrupting before the process number is on disk would
        // leave the test unable to check that the process is gone.
        return ++self->asked >= self->after && exists(self->started);
    }
    interrupt_after(int n, const std::string &file) : after(n), started(file)
    {
        // The library keeps this address until the destructor clears it, which is why the object
        // must not be copied.
        quv_set_interrupt_check(pending, this);
    }
    ~interrupt_after() { quv_set_interrupt_check(nullptr, nullptr); }
    interrupt_after(const interrupt_after &) = delete;
    interrupt_after &operator=(const interrupt_after &) = delete;
};

// Whether a process is gone, not even a zombie left to reap.
bool gone(pid_t pid)
{
    // Signal 0 only asks whether the process exists, and a zombie still does, so ESRCH proves that
    // it was reaped. The test for pid > 0 matters because kill gives 0 and negative numbers the
    // meaning of whole groups.
    return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH;
}

// A download that never ends is stopped by an interrupt, by passing the
// input limit, and so is one that ended past it: wget stopped and reaped,
// its file removed.
TEST(Download, StoppedByInterruptAndInputLimit)
{
    // Four times the limit of 1K set below, so the two large cases pass it with their first write.
    const std::string big(4096, 'b');
    // An `interrupt` of 0 means that no check is installed. The last case ends by itself with exit
    // code 0, so the limit also has to be checked after wget has finished.
    const struct { const char *what; std::string fixture, ending; int interrupt; const char *message; } cases[] = {
        {"stalled, interrupted", "", "exec sleep 1000", 3, "interrupted by the user\n"},
        {"growing past the limit", big, "exec sleep 1000", 0,
         "download larger than the limit of 1024 bytes (set QUV_INPUT_LIMIT to allow more)\n"},
        {"ended past the limit", big, "exit 0", 0,
         "download larger than the limit of 1024 bytes (set QUV_INPUT_LIMIT to allow more)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scoped_env limit("QUV_INPUT_LIMIT", "1K");
        fake_wget wget(c.fixture, c.ending);
        // On the heap because most cases have none. Being declared after wget it is destroyed
        // first, so the check is removed while the path it looks at is still valid.
        std::unique_ptr<interrupt_after> user(c.interrupt ? new interrupt_after(c.interrupt, wget.pid_file()) : nullptr);
        download_read r("http://127.0.0.1:9/x.pgm", wget.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        if (c.interrupt) {
            EXPECT_EQ(std::string(quv_last_error_cause()), "the user interrupted it");
        }
        std::vector<std::string> args = wget.args();
        ASSERT_EQ(args.size(), 9u);
        EXPECT_FALSE(exists(args[6]));
        EXPECT_TRUE(gone(wget.pid())) << wget.pid();
    }
}

// A server that trickles (a byte every tenth of a second: wget's read
// timeout never fires) is given up once less than 1 KiB came in the window
// (1 s here, a minute in the library's use).
TEST(Download, StoppedWhenTheServerTrickles)
{
    // About 10 bytes a second, far below the 1024 that one window requires, yet the file keeps
    // growing. A check for "no growth at all" would not end this download.
    fake_wget wget("", "while :; do printf x >> \"$o\"; sleep 0.1; done");
    // A window of 1 s keeps the test short; the message below repeats this number.
    download_read r("http://127.0.0.1:9/x.pgm", wget.path(), 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("download stalled: fewer than 1024 bytes in 1 s\n"));
    EXPECT_EQ(std::string(quv_last_error_cause()), "the server sends almost nothing");
    const std::vector<std::string> args = wget.args();
    ASSERT_EQ(args.size(), 9u);
    EXPECT_FALSE(exists(args[6]));
    EXPECT_TRUE(gone(wget.pid())) << wget.pid();
}

// On a /tmp of 8 MiB of its own (a child in a mount namespace), a download
// that would fill it is stopped with 5 % of it still free.  The stand-in
// lives in a folder under the working directory, which the private /tmp
// does not hide.
TEST(Download, StoppedBeforeTheTemporaryFolderFills)
{
    // Without a leading slash the folder is made in the working directory; mkdtemp replaces the
    // six X in place.
    char made[] = "quv_test_dir_XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    // Made absolute, as the script is started and the log opened by this path from the child.
    const std::string dir = std::filesystem::absolute(made);
    // Serves only for its deleter, which removes the folder on every way out, the skips included.
    // It points into `made`, which is declared earlier and so lives longer.
    std::unique_ptr<const char, void (*)(const char *)> remove_dir(
        made, [](const char *d) { std::filesystem::remove_all(d); });
    if (dir.rfind("/tmp/", 0) == 0)
        GTEST_SKIP() << "the working directory is under /tmp, which the private /tmp hides";
    const std::string wget = dir + "/wget", err_log = dir + "/err";
    write_file(wget, "#!/bin/sh\no=; prev=; for a in \"$@\"; do [ \"$prev\" = -O ] && o=$a; prev=$a; done\n"
                     "head -c 16777216 /dev/zero > \"$o\"\nexec sleep 1000\n");
    chmod(wget.c_str(), 0755);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened before the mount and kept outside /tmp, so the parent can read it afterwards.
        if (!freopen(err_log.c_str(), "w", stderr))
            _exit(78);
#ifdef __linux__
        // The new namespace starts with mounts that may be shared with the old one. Making them
        // private first keeps the small /tmp from showing up in the rest of the system.
        if (unshare(CLONE_NEWNS) || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=8m"))
            _exit(77);
#else
        _exit(77);
#endif
        quv_image x;
        int code = 0;
        try {
            code = download_with(&x, "http://127.0.0.1:9/x.pgm", wget.c_str());
        } catch (const quv::failure &) {
            code = 1;
        }
        // _exit does not flush stdio, so the message has to be written out here.
        fflush(stderr);
        // nothing of the download is left in the private /tmp
        _exit(code == 1 && std::filesystem::is_empty("/tmp") ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << file_contents(err_log);
    // 5 % of 8 MiB is 8388608 / 20 = 419430 bytes, rounded down. The two rules in the message meet
    // at 1.25 GiB, of which 5 % is 64 MiB.
    EXPECT_THAT(file_contents(err_log),
                AllOf(HasSubstr("no room for a temporary copy of the download: the file system of \"/tmp/"),
                      HasSubstr("copies keep 419430 of them free (64 MiB, or 5% of a file system smaller than 1.25 GiB)")));
}

// A static file server on a free loopback port, stopped at scope end.
class local_server {
    // Stays at -1 when nothing was started; the destructor only signals a positive number.
    pid_t pid_ = -1;
    int port_ = 0;
public:
    // A failure on the way leaves the port at 0, which the test checks before it uses the server.
    explicit local_server(const std::string &directory)
    {
        int out[2];
        if (pipe(out))
            return;
        // Port 0 lets the system choose a free port. It is printed once the socket is bound and
        // listening, so a client that knows the port can connect at once. Requests are not logged,
        // which keeps the test's output free of them.
        const char *program =
            "import functools, http.server, sys\n"
            "class quiet(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *a): pass\n"
            "h = functools.partial(quiet, directory=sys.argv[1])\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
            "print(s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's writing end, through which the port
        // number arrives.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char *argv[] = {(char *)"python3", (char *)"-c", (char *)program, (char *)directory.c_str(), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ))
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the writing end has to go before the read below; otherwise a server
        // that died early would leave fgets waiting for ever.
        close(out[1]);
        char line[32] = {0};
        FILE *f = fdopen(out[0], "r");
        if (f && fgets(line, sizeof line, f)) // blocks until the socket listens
            port_ = atoi(line);
        if (f)
            fclose(f);
    }
    ~local_server()
    {
        if (pid_ > 0) {
            // Signal, then wait: the wait reaps the child, so no zombie is left behind.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    local_server(const local_server &) = delete;
    local_server &operator=(const local_server &) = delete;
    int port() const { return port_; }
};

TEST(Download, RealWgetFromLoopback)
{
    scratch_dir dir;
    dir.put("a.pgm", pgm(3, 1, bytes_of({9, 8, 7})));
    // Serves the scratch folder, and is declared after it so that the server stops before the
    // folder is removed.
    local_server server(dir.path(""));
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    mosaic r(base + "a.pgm");
    ASSERT_NE(r.px, nullptr) << r.err;
    EXPECT_EQ(r.samples(), (std::vector<float>{9, 8, 7}));
    image_read missing(base + "missing.pgm");
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("system wget returned 2048\n")); // wget's 8: server error
}

} // namespace
