// The format table and the host header: each read names the format that
// recognised it, the stored record round-trips through the stored write,
// and the host calls report their failures.
#include "test_util.h"

#include <set>

#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(FormatTable, RowsAreWhole)
{
    std::set<int> ids;
    std::set<std::string> names;
    for (const format_row &r : format_table) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(ids.insert(r.id).second) << "id given twice";
        EXPECT_TRUE(names.insert(r.name).second) << "name given twice";
        EXPECT_NE(r.label, nullptr);
        if (r.stage != sniff_stage::none) { // detection asks the sniff, then reads
            EXPECT_NE(r.sniff, nullptr);
            EXPECT_NE(r.read, nullptr);
        }
        EXPECT_EQ(format_row_of(r.id), &r);
        EXPECT_STREQ(quv_strfmt(r.id), r.name);
    }
    CaptureStderr();
    EXPECT_THROW(quv_strfmt(99), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("caca de la grossa (99)"));
}

TEST(HostRead, EveryRouteNamesItsFormat)
{
    scratch_dir dir;
    const std::string pgm = dir.put("a.pgm", "P5 2 1 255\n" + bytes_of({7, 9}));
    const std::string raw = dir.put("a.bin", bytes_of({1, 2, 3, 4}));
    std::string table; // detection holds 256 bytes before it guesses a table
    for (int i = 0; i < 60; i++)
        table += "1.5,2\n";
    const std::string csv = dir.put("a.csv", table);
    const std::string flo = dir.put("a.flo", "PIEH" + le32(1) + le32(1) + floats_of({0.5f, -2}));
    const std::string tif = dir / "a.tif";
    uint16_t px[3] = {1, 2, 65535};
    CaptureStderr();
    quv_write_image_uint16_vec(tif.c_str(), px, 3, 1, 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    struct route {
        std::string name;
        const char *format;
        int w, h, channels, type;
    };
    const route routes[] = {
        {"zero:3x2,4", "synthetic", 3, 2, 4, QUV_TYPE_CHAR},
        {pgm, "Netpbm", 2, 1, 1, QUV_TYPE_FLOAT},
        {tif, "TIFF", 3, 1, 1, QUV_TYPE_UINT16},
        {tif + ",0", "TIFF", 3, 1, 1, QUV_TYPE_UINT16},
        {"RAW[w2,h2]:" + raw, "RAW", 2, 2, 1, QUV_TYPE_UINT8},
        {csv, "CSV", 2, 60, 1, QUV_TYPE_FLOAT},
        {flo, "FLO", 1, 1, 2, QUV_TYPE_FLOAT},
    };
    for (const route &r : routes) {
        SCOPED_TRACE(r.name);
        quv_stored_owner x;
        CaptureStderr();
        ASSERT_EQ(quv_read_stored(r.name.c_str(), x.get()), 0) << GetCapturedStderr();
        GetCapturedStderr();
        EXPECT_STREQ(x->format, r.format);
        EXPECT_EQ(x->dimension, 2);
        EXPECT_EQ(x->sizes[0], r.w);
        EXPECT_EQ(x->sizes[1], r.h);
        EXPECT_EQ(x->sizes[2], 1);
        EXPECT_EQ(x->channels, r.channels);
        EXPECT_EQ(x->type, r.type);
    }
    // the host read keeps the stored samples, of their sized type
    quv_stored_owner t;
    ASSERT_EQ(quv_read_for_host(tif.c_str(), t.get()), 0);
    EXPECT_EQ(t->type, QUV_TYPE_UINT16);
    EXPECT_EQ(0, memcmp(t->data, px, sizeof px));
    quv_stored_owner z;
    ASSERT_EQ(quv_read_for_host("one:2x1", z.get()), 0);
    EXPECT_EQ(z->type, QUV_TYPE_UINT8); // stored as CHAR
}

TEST(HostRead, SeekableReadTakesWhatCanBeReadOnce)
{
    scratch_dir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = "P5 2 2 255\n" + bytes_of({1, 2, 3, 4});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) { // the writing end, as a shell pipe would be
        FILE *f = fopen(fifo.c_str(), "wb");
        _exit(f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fclose(f) == 0 ? 0 : 1);
    }
    quv_stored_owner x;
    CaptureStderr();
    const int r = quv_read_stored_seekable(fifo.c_str(), x.get());
    const std::string err = GetCapturedStderr();
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(r, 0) << err;
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(x->format, "Netpbm");
    EXPECT_EQ(x->sizes[0] * x->sizes[1], 4);
}

TEST(HostRead, FailuresLeaveTheRecordAndSayWhy)
{
    quv_stored_image x;
    memset(&x, 0x5a, sizeof x);
    const quv_stored_image before = x;
    CaptureStderr();
    EXPECT_EQ(quv_read_stored("/nonexistent/a.png", &x), 1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("can not open file \"/nonexistent/a.png\""));
    EXPECT_STREQ(quv_last_error(), "can not open file \"/nonexistent/a.png\" in mode \"rb\"");
    EXPECT_EQ(0, memcmp(&x, &before, sizeof x));
    CaptureStderr();
    EXPECT_EQ(quv_read_for_host("zero:0x3", &x), 1);
    GetCapturedStderr();
    EXPECT_EQ(0, memcmp(&x, &before, sizeof x));
}

TEST(HostWrite, StoredTypesGoAsTheTypedWritesHandThem)
{
    scratch_dir dir;
    // bytes read as CHAR are written as UINT8: a PNG, not a TIFF
    quv_stored_owner x;
    ASSERT_EQ(quv_read_stored("constant:7:3x2", x.get()), 0);
    ASSERT_EQ(x->type, QUV_TYPE_CHAR);
    const std::string png = dir / "c.png";
    ASSERT_EQ(quv_write_stored(png.c_str(), x.get()), 0);
    quv_stored_owner back;
    ASSERT_EQ(quv_read_stored(png.c_str(), back.get()), 0);
    EXPECT_STREQ(back->format, "PNG");
    EXPECT_EQ(0, memcmp(back->data, x->data, 6));

    // INT32 goes as INT, which TIFF stores as signed 32-bit samples
    int32_t v[2] = {-5, 70000};
    const quv_stored_image s = quv_stored_plane(v, QUV_TYPE_INT32, 2, 1, 1);
    const std::string tif = dir / "i.tif";
    ASSERT_EQ(quv_write_stored(tif.c_str(), &s), 0);
    quv_stored_owner i;
    ASSERT_EQ(quv_read_stored(tif.c_str(), i.get()), 0);
    EXPECT_EQ(i->type, QUV_TYPE_INT32);
    EXPECT_EQ(0, memcmp(i->data, v, sizeof v));

    // more axes than a write takes, and an absurd axis count
    quv_stored_image cube = s;
    cube.dimension = 3;
    cube.sizes[2] = 1;
    CaptureStderr();
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), &cube), 1);
    EXPECT_STREQ(quv_last_error(), "de moment només escrivim 2D");
    cube.dimension = 9;
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), &cube), 1);
    EXPECT_STREQ(quv_last_error(), "image of 9 axes (1 to 4 allowed)");
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), nullptr), 1);
    GetCapturedStderr();
}

TEST(HostCalls, CountsAllocationAndTypes)
{
    int n = -1;
    const long long ok[3] = {3, 4, 5};
    EXPECT_EQ(quv_sample_count("array", ok, 3, 1, &n), 0);
    EXPECT_EQ(n, 60);
    const long long empty[2] = {3, 0};
    EXPECT_EQ(quv_sample_count("array", empty, 2, 8, &n), 0);
    EXPECT_EQ(n, 0);
    const long long big[2] = {65536, 32768};
    CaptureStderr();
    EXPECT_EQ(quv_sample_count("array", big, 2, 1, &n), 1);
    EXPECT_STREQ(quv_last_error(), "array: 2147483648 samples, more than the limit of 2147483647");
    EXPECT_EQ(quv_sample_count("array", ok, 3, 1u << 30, &n), 1);
    EXPECT_THAT(quv_last_error(), HasSubstr("bytes, more than the limit"));
    EXPECT_EQ(quv_malloc(0), nullptr);
    EXPECT_STREQ(quv_last_error(), "xmalloc: zero size");
    GetCapturedStderr();
    void *p = quv_malloc(16);
    ASSERT_NE(p, nullptr);
    quv_free(p);

    struct type_case { int type; const char *name; int basic; size_t bytes; };
    const type_case types[] = {
        {QUV_TYPE_UINT8, "UINT8", QUV_TYPE_UINT8, 1}, {QUV_TYPE_CHAR, "CHAR", QUV_TYPE_UINT8, 1},
        {QUV_TYPE_SHORT, "SHORT", QUV_TYPE_INT16, 2}, {QUV_TYPE_INT, "INT", QUV_TYPE_UINT32, 4},
        {QUV_TYPE_HALF, "HALF", QUV_TYPE_HALF, 2},    {QUV_TYPE_UINT4, "UINT4", QUV_TYPE_UINT4, 0},
        {0, "unrecognized", 0, 0},                    {21, "unrecognized", 21, 0},
    };
    for (const type_case &c : types) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(quv_type_name(c.type), c.name);
        EXPECT_EQ(quv_type_basic(c.type), c.basic);
        EXPECT_EQ(quv_type_bytes(c.type), c.bytes);
    }
}
