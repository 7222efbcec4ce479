// Descriptions from the header (quv_describe): for every format and name
// the shape that a full read gives; TIFF's tags as tiffinfo and gdalinfo see them on
// files made by libtiff's tools and GDAL; pages; headers that the read
// refuses refused in the same words; headers that promise more than the
// file holds described without the samples (a description does not check
// the data's length).
#include "test_util.h"

#include <regex>

#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Standard output of a shell command, which must succeed.
std::string run(const std::string &cmd)
{
    // The loop reads until fread returns 0, so the command can write more than a pipe holds
    // without blocking, and pclose then only waits for its exit. The checks are uneven on purpose
    // of use: a popen failure aborts the whole program, while a non-zero exit status is a
    // non-fatal failure and the output gathered so far is still returned. An ASSERT could not
    // stand here, because it needs a function that returns void.
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        abort();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// The shell's own lookup decides, so a program counts as present exactly when run could start it
// by name. The name is put into the command unquoted and must be a plain word.
bool have_program(const char *name)
{
    return 0 == system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str());
}

// One quv_describe, its descriptions owned, with what it printed.
struct description {
    int code;
    // Both start from known values because the constructor hands their addresses to quv_describe.
    // The tests for refusals check that d is still null afterwards, and the destructor relies on
    // the same thing.
    quv_description *d = nullptr;
    int n = 0;
    std::string err, last_error;
    explicit description(const std::string &name)
    {
        // The capture is opened and closed inside the constructor, and GoogleTest allows one
        // capture of stderr at a time, so a description must not be made while a test holds its
        // own. The last error is copied into a string at once, since a later library call may
        // replace the text.
        CaptureStderr();
        code = quv_describe(name.c_str(), &d, &n);
        err = GetCapturedStderr();
        last_error = quv_last_error();
    }
    // The test for null is needed: quv_free(nullptr) counts as a failure and would replace the
    // text that quv_last_error gives, as the LastError tests show.
    ~description() { if (d) quv_free(d); }
    // A copy would hold the same pointer, and two destructors would free it twice.
    description(const description &) = delete;
    description &operator=(const description &) = delete;
    // The index is not checked, so a test must first assert the code or n; on a refused file d is
    // null.
    const quv_description &operator[](int k) const { return d[k]; }
};

// The failure text of a stored read of the same name.
std::string read_error(const std::string &name)
{
    // The result is built as a string before s is destroyed, so the text cannot change on the way
    // out. A read that succeeds fails the test here, but the function still returns whatever text
    // there is. Like description, it opens its own capture and cannot be called inside another.
    quv_stored_owner s;
    CaptureStderr();
    const int r = quv_read_stored(name.c_str(), s.get());
    GetCapturedStderr();
    EXPECT_NE(r, 0) << name << " was read";
    return quv_last_error();
}

// One byte a sample, as the maximum is 255, so the caller hands w * h bytes; the length is not
// checked here.
std::string pgm(int w, int h, const std::string &samples)
{
    return "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + samples;
}

} // namespace

// Every route and every format: what the read gives, told without it.
TEST(Describe, EqualsWhatTheReadGives)
{
    scratch_dir dir;
    std::string table; // detection holds 256 bytes before it guesses a table
    // Each row is 8 bytes, so 60 rows make 480, well beyond the 256 that detection holds.
    for (int i = 0; i < 60; i++)
        table += "1.5,2,3\n";
    uint16_t px16[6] = {1, 2, 3, 4, 5, 65535};
    uint8_t px8[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CaptureStderr();
    quv_write_image_uint16_vec((dir / "a16.tif").c_str(), px16, 3, 2, 1);
    quv_write_image_uint8_vec((dir / "rgb.tif").c_str(), px8, 2, 2, 3);
    quv_write_image_uint8_vec((dir / "ga.png").c_str(), px8, 3, 2, 2);
    // The six samples are taken as 2 by 1 pixels of 3 channels here, and as 3 by 2 pixels of one
    // channel for a16.tif above. The PNG16: prefix keeps them at 16 bits; with a plain .png name
    // they would be cut to 8, as the WriteCheck cases show.
    quv_stored_image g16 = quv_stored_plane(px16, QUV_TYPE_UINT16, 2, 1, 3);
    EXPECT_EQ(quv_write_stored(("PNG16:" + (dir / "g16.png")).c_str(), &g16), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    // 4 * 3 pixels of 3 bytes are the 36 bytes after the header. The two cjpeg runs make a colour
    // and a gray JPEG from it, so this test needs cjpeg installed.
    dir.put("in.ppm", "P6 4 3 255\n" + counting_bytes(36));
    run("cjpeg '" + (dir / "in.ppm") + "' > '" + (dir / "c.jpg") + "'");
    run("cjpeg -grayscale '" + (dir / "in.ppm") + "' > '" + (dir / "g.jpg") + "'");
    // The pointer counts bytes from one, so 301 is the byte just after the 300 that the fixtures
    // pass to pds_file.
    const std::string pds_at_301 = "RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\n";
    struct fixture {
        std::string name;
        // The value expected in the description's own decoded field. Only the CSV row has it true:
        // such a table has no header that could give its size.
        bool decoded;
    };
    // All files are written while this array is built, before the loop reads the first, so rows
    // may lean on each other: a.vrt draws on a.pgm, and two RAW rows reuse a.bin. Data lengths
    // follow the headers: a.ppm has 2 * 2 pixels * 3 channels * 2 bytes = 24, and a.bin's 8 bytes
    // over 2 rows of 2-byte samples give the width 2 that its name leaves out.
    const fixture fixtures[] = {
        {"zero:3x2,4", false},
        {"one:5x1", false},
        {"constant:7:2x3", false},
        {dir.put("a.pgm", pgm(2, 1, bytes_of({7, 9}))), false},
        {dir.put("a.ppm", "P6\n# a comment\n2 2\n65535\n" + std::string(24, 'x')), false},
        {dir.put("t.pgm", "P2 2 1 255\n1 2\n"), false},
        {dir.put("s.pgm", "Q5 2 1 3 255\n" + std::string(6, 'a')), false},
        {dir.put("a.pfm", "PF\n2 1\n-1\n" + floats_of({1, 2, 3, 4, 5, 6})), false},
        {dir.put("a.pcm", "PC 2 1 1\n" + floats_of({1, 2, 3, 4})), false},
        {dir.put("a.flo", "PIEH" + le32(1) + le32(2) + floats_of({0.5f, -2, 1, 1})), false},
        {dir.put("a.uv", std::string("#UV {\n dimx 2 dimy 1\n}\n").append(255 - 23, ' ') +
                             floats_of({1, 2, 3, 4})), false},
        {dir.put("a.ff", "farbfeld" + be32(1) + be32(2) + std::string(16, 'z')), false},
        {dir / "ga.png", false},
        {dir / "g16.png", false},
        {dir / "c.jpg", false},
        {dir / "g.jpg", false},
        {dir / "a16.tif", false},
        {dir / "rgb.tif", false},
        {dir / "rgb.tif,0", false},
        {dir.put("a.rim", rim_header("MI", 3, 3, 2, true) + "abc" + counting_bytes(6)), false},
        {dir.put("f.rim", rim_header("RI", 0, 2, 1, false) + floats_of({1, 2})), false},
        {dir.put("cc.rim", cc_header("WE", "IV", 3, 1, 2, 0x8001) + "abcdef"), false},
        {dir.put("ccf.rim", cc_header("VI", "WE", 2, 2, 3, 0xC004) + std::string(48, 'f')), false},
        {dir.put("a.lum", lum_float_file(3, 2, std::string(24, 'l'))), false},
        {dir.put("b.lum", lum12_file(2, 3, std::string(12, 'l'))), false},
        {dir.put("a.asc", "3 2 1 2\n" + std::string("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n")), false},
        {dir.put("a.pds", pds_file(pds_at_301 + "LINES = 2\nLINE_SAMPLES = 3\nSAMPLE_BITS = 16\nBANDS = 2\n"
                                   "LINE_DISPLAY_DIRECTION = UP\nEND_OBJECT = IMAGE\n", 300, counting_bytes(24))),
         false},
        {dir.put("m.pds", pds_file(pds_at_301 + "LINES = 2\nLINE_SAMPLES = 2\nSAMPLE_BITS = 32\n"
                                   "SAMPLE_TYPE = IEEE_REAL\nLINE_PREFIX_BYTES = 1\nLINE_SUFFIX_BYTES = 2\n"
                                   "END_OBJECT = IMAGE\n", 300, std::string(40, 'p'))),
         false},
        {dir.put("a.vrt", vrt(5, 3, vrt_source("a.pgm", 1, 1, 2, 1))), false},
        {dir.put("b.vrt", vrt(4, 2, "")), false},
        {dir.put("a.csv", table), true},
        {"RAW[w2,h2,tint16]:" + dir.put("a.bin", std::string(8, 'r')), false},
        {"RAW[h2,tuint16]:" + (dir / "a.bin"), false},      // the width from the file's size
        {"RAW[w2,h2,ryx]:" + (dir / "a.bin"), false},       // transposed
        {"RAW[w2,h2,p2,o@0/1]:" + dir.put("b.bin", bytes_of({0}) + std::string(8, 'q')), false},
    };
    for (const fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        quv_stored_owner s;
        CaptureStderr();
        // The streamed text is evaluated only when the assertion fails, so on success the capture
        // is still open. The call on the next line closes it, and without that the description
        // below would try to open a second one.
        ASSERT_EQ(quv_read_stored(f.name.c_str(), s.get()), 0) << GetCapturedStderr();
        GetCapturedStderr();
        description d(f.name);
        ASSERT_EQ(d.code, 0) << d.err;
        EXPECT_EQ(d.err, "");
        ASSERT_EQ(d.n, 1);
        EXPECT_STREQ(d[0].format, s->format);
        EXPECT_EQ(d[0].width, s->sizes[0]);
        EXPECT_EQ(d[0].height, s->sizes[1]);
        // An image of two axes has depth 1; the third size is consulted only when the read gives
        // more than two.
        EXPECT_EQ(d[0].depth, s->dimension > 2 ? s->sizes[2] : 1);
        EXPECT_EQ(d[0].channels, s->channels);
        EXPECT_EQ(d[0].type, s->type);
        EXPECT_EQ(d[0].decoded, f.decoded);
        EXPECT_EQ(d[0].page, 0);
        EXPECT_EQ(d[0].pages, 1);
        // The stored image is not compared for these two, so only their presence is checked for
        // every format. Exact values are checked in the PNG and JPEG test and in the TIFF test.
        EXPECT_GE(d[0].bits_per_sample, 1);
        EXPECT_NE(d[0].compression, nullptr);
    }
}

// PNG and JPEG say how they are stored.
TEST(Describe, PngAndJpegStorage)
{
    scratch_dir dir;
    uint16_t px16[2] = {1, 65535};
    quv_stored_image a = quv_stored_plane(px16, QUV_TYPE_UINT16, 2, 1, 1);
    CaptureStderr();
    EXPECT_EQ(quv_write_stored(("PNG16:" + (dir / "a.png")).c_str(), &a), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    dir.put("in.pgm", pgm(2, 2, bytes_of({1, 2, 3, 4})));
    run("cjpeg '" + (dir / "in.pgm") + "' > '" + (dir / "a.jpg") + "'");
    // The two are constructed one after the other, and each closes its capture before the next
    // opens one.
    description png(dir / "a.png"), jpg(dir / "a.jpg");
    ASSERT_EQ(png.code, 0) << png.err;
    EXPECT_EQ(png[0].bits_per_sample, 16);
    EXPECT_STREQ(png[0].compression, "deflate");
    ASSERT_EQ(jpg.code, 0) << jpg.err;
    EXPECT_EQ(jpg[0].bits_per_sample, 8);
    EXPECT_STREQ(jpg[0].compression, "JPEG");
    EXPECT_EQ(jpg[0].channels, 1);
}

// The fields of each page as tiffinfo reports them, on files that tiffcp
// recompresses, tiles and splits into planes.
TEST(Describe, TiffPagesAsTiffinfoSeesThem)
{
    if (!have_program("tiffcp") || !have_program("tiffinfo"))
        GTEST_SKIP() << "tiffcp and tiffinfo are not installed";
    scratch_dir dir;
    uint16_t px16[6] = {1, 2, 3, 4, 5, 65535};
    // 10 by 10 pixels of 3 channels are 300 samples. The cast wraps, so sample 256 is 0 again.
    uint8_t px8[300];
    for (int i = 0; i < 300; i++)
        px8[i] = (uint8_t)i;
    CaptureStderr();
    quv_write_image_uint16_vec((dir / "a.tif").c_str(), px16, 3, 2, 1);
    quv_write_image_uint8_vec((dir / "b.tif").c_str(), px8, 10, 10, 3);
    EXPECT_EQ(GetCapturedStderr(), "");
    // tiffcp appends its inputs in order, so l.tif has the 16-bit image as page 0 and the 8-bit
    // one as page 1. The tile of 16 by 32 is larger than the 10 by 10 image and has unequal sides,
    // so a swap of width and height would show.
    run("tiffcp -c lzw '" + (dir / "a.tif") + "' '" + (dir / "b.tif") + "' '" + (dir / "l.tif") + "'");
    run("tiffcp -c zip -t -w 16 -l 32 '" + (dir / "b.tif") + "' '" + (dir / "t.tif") + "'");
    run("tiffcp -c packbits -p separate '" + (dir / "b.tif") + "' '" + (dir / "p.tif") + "'");
    struct file {
        const char *name;
        std::vector<const char *> schemes, ours; // tiffinfo's words, and ours
    };
    // The length of schemes is also the number of pages expected. The two lists differ in one
    // word: tiffinfo says AdobeDeflate where the description says Deflate.
    const file files[] = {
        {"l.tif", {"LZW", "LZW"}, {"LZW", "LZW"}},
        {"t.tif", {"AdobeDeflate"}, {"Deflate"}},
        {"p.tif", {"PackBits"}, {"PackBits"}},
    };
    // A field that tiffinfo does not print counts as 0. That is what the description must give for
    // the tile size of a file in strips; for width or height a 0 would show up as a mismatch.
    auto number = [](const std::string &b, const char *re) {
        std::smatch s;
        return std::regex_search(b, s, std::regex(re)) ? std::stoi(s[1]) : 0;
    };
    for (const file &f : files) {
        SCOPED_TRACE(f.name);
        description d(dir / f.name);
        ASSERT_EQ(d.code, 0) << d.err;
        const int pages = (int)f.schemes.size();
        ASSERT_EQ(d.n, pages);
        const std::string info = run("tiffinfo '" + (dir / f.name) + "' 2>/dev/null");
        std::vector<std::string> blocks; // one per directory
        // Cuts the report at each heading: with headings at 0 and 400 the blocks are [0, 400) and
        // [400, end). Starting the next search at at + 1 keeps it from finding the same heading
        // again. With no heading the list stays empty, and the assertion below prints the whole
        // report.
        for (size_t at = info.find("TIFF Directory"); at != std::string::npos;) {
            size_t next = info.find("TIFF Directory", at + 1);
            blocks.push_back(info.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next;
        }
        ASSERT_EQ((int)blocks.size(), pages) << info;
        for (int k = 0; k < pages; k++) {
            SCOPED_TRACE(blocks[k]);
            const std::string &b = blocks[k];
            EXPECT_EQ(d[k].page, k);
            EXPECT_EQ(d[k].pages, pages);
            EXPECT_STREQ(d[k].format, "TIFF");
            EXPECT_EQ(d[k].width, number(b, "Image Width: (\\d+)"));
            EXPECT_EQ(d[k].height, number(b, "Image Length: (\\d+)"));
            EXPECT_EQ(d[k].channels, number(b, "Samples/Pixel: (\\d+)"));
            EXPECT_EQ(d[k].bits_per_sample, number(b, "Bits/Sample: (\\d+)"));
            EXPECT_EQ(d[k].tile_width, number(b, "Tile Width: (\\d+)"));
            EXPECT_EQ(d[k].tile_height, number(b, "Tile Length: (\\d+)"));
            // 2 and 1 are the values of TIFF's own planar configuration tag: separate planes and
            // interleaved samples.
            EXPECT_EQ(d[k].planar, b.find("separate image planes") != std::string::npos ? 2 : 1);
            EXPECT_EQ(d[k].has_nodata, 0);
            EXPECT_THAT(b, HasSubstr(std::string("Compression Scheme: ") + f.schemes[k]));
            EXPECT_STREQ(d[k].compression, f.ours[k]);
        }
    }
    // what the tools made is what the checks saw
    description t(dir / "t.tif"), p(dir / "p.tif"), l(dir / "l.tif");
    EXPECT_EQ(t[0].tile_width, 16);
    EXPECT_EQ(t[0].tile_height, 32);
    EXPECT_EQ(p[0].planar, 2);
    EXPECT_EQ(l[0].type, QUV_TYPE_UINT16);
    EXPECT_EQ(l[1].type, QUV_TYPE_UINT8);

    // a file of several pages: one page by its name, with the file's count
    const std::string m = dir / "m.tif";
    // Two pages from l.tif and one from p.tif make three, numbered 0 to 2, so page 2 is the
    // 3-channel image of p.tif.
    run("tiffcp '" + (dir / "l.tif") + "' '" + (dir / "p.tif") + "' '" + m + "'");
    // one page by its name, with the file's count; past the last, the read's refusal
    description all(m), second(m + ",2"), leading(m + ",001");
    ASSERT_EQ(all.code, 0) << all.err;
    ASSERT_EQ(all.n, 3);
    ASSERT_EQ(second.code, 0) << second.err;
    ASSERT_EQ(second.n, 1);
    EXPECT_EQ(second[0].page, 2);
    EXPECT_EQ(second[0].pages, 3);
    EXPECT_EQ(second[0].width, all[2].width);
    EXPECT_EQ(second[0].channels, 3);
    ASSERT_EQ(leading.code, 0) << leading.err;
    EXPECT_EQ(leading[0].page, 1);
    // past the last, the read's refusal
    description past(m + ",3");
    EXPECT_EQ(past.code, 1);
    EXPECT_THAT(past.err, HasSubstr("\"" + m + "\" has 3 pages (0 to 2); page 3 asked"));
    EXPECT_EQ(past.last_error, read_error(m + ",3"));
    EXPECT_EQ(past.d, nullptr);
}

// GDAL's nodata tag, and the type as the read gives it.
TEST(Describe, TiffNodataAsGdalWritesIt)
{
    if (!have_program("gdal_translate"))
        GTEST_SKIP() << "gdal_translate is not installed";
    scratch_dir dir;
    dir.put("a.pgm", pgm(3, 2, bytes_of({1, 2, 3, 4, 5, 6})));
    // -9999.5 has an exact binary form, so the comparison below can be strict although the value
    // passes through text in the tag. The second file is written without a nodata value, to show
    // that has_nodata is then 0.
    run("gdal_translate -q -ot Float32 -a_nodata -9999.5 '" + (dir / "a.pgm") + "' '" + (dir / "n.tif") + "'");
    run("gdal_translate -q -ot Int16 '" + (dir / "a.pgm") + "' '" + (dir / "p.tif") + "'");
    description n(dir / "n.tif"), p(dir / "p.tif");
    ASSERT_EQ(n.code, 0) << n.err;
    EXPECT_EQ(n[0].has_nodata, 1);
    EXPECT_EQ(n[0].nodata, -9999.5);
    EXPECT_EQ(n[0].type, QUV_TYPE_FLOAT);
    EXPECT_EQ(n[0].bits_per_sample, 32);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(p[0].has_nodata, 0);
    EXPECT_EQ(p[0].type, QUV_TYPE_INT16);
}

// Headers that promise more than the file holds: the description tells
// them without the samples, where a read fails for want of them.
TEST(Describe, HeadersAloneAreEnough)
{
    scratch_dir dir;
    const std::string huge[] = {
        dir.put("huge.pgm", "P5 40000 40000 255\n"),
        dir.put("huge.pfm", "PF\n10000 10000\n-1\n"),
        dir.put("huge.ff", "farbfeld" + be32(16000) + be32(16000)),
        dir.put("huge.rim", cc_header("WE", "IV", 1, 10000, 10000, 0x8001)),
        dir.put("huge.lum", lum12_file(10000, 10000, "")),
        dir.put("huge.asc", "10000 10000 1 1\n"),
        dir.put("huge.pds", pds_file("RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 10000\n"
                                     "LINE_SAMPLES = 10000\nSAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 300, "")),
        // no tile is opened: the read fails for want of one
        dir.put("huge.vrt", vrt(10000, 10000, vrt_source("missing.pgm", 0, 0, 1, 1))),
    };
    for (const std::string &name : huge) {
        SCOPED_TRACE(name);
        description d(name);
        ASSERT_EQ(d.code, 0) << d.err;
        // The smallest of these are 10000 by 10000, exactly the 100000000 compared with; the PGM
        // has 1600000000. The cast makes the product 64 bits wide.
        EXPECT_GE((long long)d[0].width * d[0].height, 100000000LL);
        EXPECT_NE(read_error(name), "");
    }
}

// What the read refuses in a header, the description refuses in its words.
TEST(Describe, RefusesWhatTheReadRefuses)
{
    scratch_dir dir;
    // Some names fail for one reason only. RAW[w3,h1,ryx] fits the 3 bytes of short.bin, so its
    // length is not what is refused, while w4,h4 would need 16. The 70000 by 70000 headers promise
    // 4900000000 samples, more than an int can count, and 9999999999 does not fit an int by
    // itself.
    const std::string names[] = {
        "zero:0x3",
        "zero:3x3,0",
        "constant:x",
        dir.put("w0.pgm", "P5 0 3 255\n"),
        dir.put("big.pgm", "P5 70000 70000 255\n"),
        dir.put("range.pfm", "PF\n9999999999 1\n-1\n"),
        dir.put("big.ff", "farbfeld" + be32(70000) + be32(70000)),
        dir.put("neg.flo", "PIEH" + le32(-3) + le32(2)),
        dir.put("cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + "\0\0\0\rIHDR"),
        dir.put("cut.jpg", bytes_of({0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0})),
        dir.put("bad.tif", "II*\0" + std::string(8, '\xff')),
        dir / "missing.pgm",
        "RAW[w4,h4]:" + dir.put("short.bin", "abc"),
        "RAW[w2,p0]:" + (dir / "short.bin"),
        "RAW[w3,h1,ryx]:" + (dir / "short.bin"),
        dir.put("empty", ""),
        dir.put("cut.rim", "MI" + be16(0) + be16(2) + be16(2) + std::string(20, '\0')),
        dir.put("magic.rim", cc_header("WE", "XY", 1, 1, 1, 0x8001) + "a"),
        dir.put("form.rim", cc_header("VI", "WE", 1, 1, 1, 0x8002) + "a"),
        dir.put("big.rim", cc_header("WE", "IV", 70000, 70000, 1, 0x8001)),
        dir.put("w0.rim", rim_header("IR", 0, 0, 2, true)),
        dir.put("cut.lum", lum_float_file(2, 2, "").substr(0, 100)),
        dir.put("big.lum", lum12_file(70000, 70000, "")),
        dir.put("neg.lum", lum12_file(-2, 3, "")),
        dir.put("range.asc", "99999999999 1 1 1\n"),
        dir.put("zero.asc", "3 2 1 0\n"),
        dir.put("long.asc", "3 2 1 1" + std::string(260, ' ') + "\n1\n"),
        dir.put("nolines.pds", pds_file("^IMAGE = 2\nRECORD_BYTES = 300\nOBJECT = IMAGE\nLINE_SAMPLES = 4\n"
                                        "END_OBJECT = IMAGE\n", 300, "")),
        dir.put("type.pds", pds_file("OBJECT = IMAGE\nLINES = 1\nLINE_SAMPLES = 1\nSAMPLE_BITS = 16\n"
                                     "SAMPLE_TYPE = IEEE_REAL\nEND_OBJECT = IMAGE\n", 300, "")),
        dir.put("zero.pds", pds_file("RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 0\n"
                                     "LINE_SAMPLES = 4\nSAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 300, "")),
        dir.put("nopointer.pds", pds_file("RECORD_BYTES = 1\nOBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 2\n"
                                          "SAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n", 300, "abcd")),
        dir.put("trim.pds", pds_file("RECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\nLINES = 2\n"
                                     "LINE_SAMPLES = 0\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = 2\n"
                                     "END_OBJECT = IMAGE\n", 300, "abcd")),
        dir.put("nosize.vrt", "<VRTDataset rasterYSize=\"2\">\n</VRTDataset>\n"),
        dir.put("neg.vrt", vrt(-3, 2, "")),
        dir.put("big.vrt", vrt(70000, 70000, "")),
        dir.put("a.bmp", "BM" + std::string(60, '\0')),
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        description d(name);
        EXPECT_EQ(d.code, 1);
        EXPECT_EQ(d.d, nullptr);
        // Without this check two empty texts would pass as equal on the next line.
        EXPECT_NE(d.last_error, "");
        EXPECT_EQ(d.last_error, read_error(name));
    }
}
