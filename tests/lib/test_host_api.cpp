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
    // insert() reports false in .second for a value already in the set, so a second row with the
    // same id or name fails at that row.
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
        // Addresses are compared, not contents: the lookup by id has to return this very row of
        // the table, so a copy or an earlier row with the same id would fail.
        EXPECT_EQ(format_row_of(r.id), &r);
        EXPECT_STREQ(quv_strfmt(r.id), r.name);
    }
    // The unknown id prints its message before the exception leaves, so stderr is captured around
    // the throw. 99 must stay unused as an id in format_table for this to hold.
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
    // Six bytes a line times 60 lines is 360 bytes, past the 256 that detection holds. Two fields
    // a line and 60 lines give the 2x60 expected below; a much shorter table would no longer test
    // the guess.
    for (int i = 0; i < 60; i++)
        table += "1.5,2\n";
    const std::string csv = dir.put("a.csv", table);
    // Magic, width 1, height 1, then two floats for the single pixel, which is why the route
    // expects two channels.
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
    // The columns are the name to read, the format it must report, then width, height, channels
    // and sample type. The TIFF stands here twice, plain and with a ",0" suffix, and both must
    // give the same record.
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
        // A new owner for each route, so that fields left by one read can't satisfy the checks of
        // the next.
        quv_stored_owner x;
        CaptureStderr();
        // The streamed capture is evaluated only when the assertion fails, and the test then
        // returns. On success the next line ends the capture instead, since gtest allows one
        // stderr capture at a time.
        ASSERT_EQ(quv_read_stored(r.name.c_str(), x.get()), 0) << GetCapturedStderr();
        GetCapturedStderr();
        EXPECT_STREQ(x->format, r.format);
        EXPECT_EQ(x->dimension, 2);
        EXPECT_EQ(x->sizes[0], r.w);
        EXPECT_EQ(x->sizes[1], r.h);
        // The third size is set to 1 even though the record has two axes, so a product over three
        // sizes still gives the pixel count.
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

// What the host is told before the samples are read: once, the shape the
// read then gives, by the readers that know it first, and by no file that
// only goes into the image (a mosaic's tile).
struct told_shapes {
    std::vector<quv_stored_image> seen;
    // Static, so that it can be passed as a plain function pointer; the object arrives through the
    // context argument. The record is stored by value, so the sizes kept are those at the moment
    // of the call, whatever the reader does to its own record later.
    static void hook(void *c, const quv_stored_image *s) { static_cast<told_shapes *>(c)->seen.push_back(*s); }
};

TEST(HostRead, EarlyReadTellsTheShapeOnceBeforeTheSamples)
{
    scratch_dir dir;
    const std::string png = dir / "a.png", jpg = dir / "a.jpg", tif = dir / "a.tif", pfm = dir / "a.pfm";
    // Six samples serve a 3x2 gray image; the twelve bytes below serve 2x2 pixels of three
    // channels, and the six floats 2x1 of three.
    uint16_t px16[6] = {1, 2, 3, 4, 5, 65535};
    uint8_t px8[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    float pxf[6] = {0.5f, 1, 2, 3, 4, 5};
    CaptureStderr();
    quv_write_image_uint16_vec(png.c_str(), px16, 3, 2, 1);
    quv_write_image_uint8_vec((dir / "a.ppm").c_str(), px8, 2, 2, 3);
    quv_write_image_float_vec(tif.c_str(), pxf, 2, 1, 3);
    quv_write_image_float_vec(pfm.c_str(), pxf, 2, 1, 3);
    EXPECT_EQ(GetCapturedStderr(), "");
    // Needs cjpeg on the PATH: a missing or failing tool gives a nonzero status and ends the test
    // here. The single quotes keep a scratch path with spaces in one piece.
    ASSERT_EQ(0, system(("cjpeg '" + (dir / "a.ppm") + "' > '" + jpg + "'").c_str()));
    const std::string scans = dir / "p.jpg"; // told before the start, which decodes its scans
    ASSERT_EQ(0, system(("cjpeg -progressive '" + (dir / "a.ppm") + "' > '" + scans + "'").c_str()));
    const std::string raw = dir.put("a.bin", bytes_of({1, 2, 3, 4}));
    const std::string tile = dir.put("t.png", file_contents(png));
    // The same 3x2 tile twice, at x = 0 and x = 3, makes a 6x2 image. If the tile's own read
    // reached the hook, the host would be told 3x2, so the route expects no call at all.
    const std::string mosaic = dir.put("m.vrt", vrt(6, 2, vrt_source("t.png", 0, 0, 3, 2) + vrt_source("t.png", 3, 0, 3, 2)));
    // Taking 20 bytes off the end removes the closing 12-byte IEND chunk and part of what precedes
    // it. The header stays whole, so the shape is told and the read fails afterwards.
    const std::string cut = dir.put("cut.png", file_contents(png).substr(0, file_contents(png).size() - 20));
    struct route {
        std::string name;
        bool told;
        bool reads;
    };
    // After the name come two flags: whether the hook is called, and whether the read succeeds.
    // They are independent: the synthetic image reads without telling, the cut PNG tells without
    // reading, and the absent file does neither.
    const route routes[] = {
        {png, true, true},     {jpg, true, true},   {scans, true, true},   {tif, true, true},
        {tif + ",0", true, true},
        {pfm, true, true},     {"RAW[w2,h2]:" + raw, true, true},          {"zero:3x2", false, true},
        {mosaic, false, true}, {cut, true, false},  {dir / "none.png", false, false},
    };
    for (const route &r : routes) {
        SCOPED_TRACE(r.name);
        told_shapes t;
        quv_stored_owner x;
        CaptureStderr();
        const int failed = quv_read_for_host_early(r.name.c_str(), x.get(), told_shapes::hook, &t);
        const std::string err = GetCapturedStderr();
        ASSERT_EQ(failed, r.reads ? 0 : 1) << err;
        // An assertion rather than an expectation, because seen[0] is used just below and must
        // exist.
        ASSERT_EQ(t.seen.size(), r.told ? 1u : 0u);
        // The cut file is told but leaves no finished record to compare the shape with, so it
        // stops at the count.
        if (r.told && r.reads) {
            const quv_stored_image &s = t.seen[0];
            // No sample buffer is shown at this point: the host may rely on the shape and type,
            // not on data.
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(s.dimension, 2);
            EXPECT_EQ(s.sizes[0], x->sizes[0]);
            EXPECT_EQ(s.sizes[1], x->sizes[1]);
            EXPECT_EQ(s.channels, x->channels);
            EXPECT_EQ(s.type, x->type);
        }
        // and a read without a hook is as it was
        quv_stored_owner y;
        CaptureStderr();
        EXPECT_EQ(quv_read_for_host(r.name.c_str(), y.get()), failed);
        // The status and the whole stderr text must match the read with the hook, for the failing
        // routes too, so the hook adds no message and hides none.
        EXPECT_EQ(GetCapturedStderr(), err);
    }
    // no hook lingers past its read
    told_shapes t;
    quv_stored_owner a, b;
    // The synthetic route does not call its hook, so a hook left registered would still be pending
    // here. The PNG read that follows does tell its shape, and would then land in t.
    ASSERT_EQ(quv_read_for_host_early("zero:1x1", a.get(), told_shapes::hook, &t), 0);
    ASSERT_EQ(quv_read_for_host(png.c_str(), b.get()), 0);
    EXPECT_TRUE(t.seen.empty());
}

// The host's buffers (quv_read_for_host_buffers): asked for once per record
// of the name itself, of the record's exact size, and the record is read
// into one that holds other bytes as into the library's own; a read that
// fails after taking one frees it (the sanitizers see a leak).
struct handed_buffers {
    // Requests are recorded even when refused, while handed grows only when a buffer is offered.
    // With hand false, asked can hold one entry and handed none.
    std::vector<size_t> asked;
    std::vector<void *> handed;
    // False makes the hook answer null. The test expects such a read to end exactly like one
    // without the hook.
    bool hand = true;
    static void *hook(void *c, size_t bytes)
    {
        handed_buffers &h = *static_cast<handed_buffers *>(c);
        h.asked.push_back(bytes);
        if (!h.hand)
            return nullptr;
        void *p = quv_malloc(bytes);
        // The fill makes unwritten bytes visible: a reader that counted on zeroed memory, or
        // skipped a row, would leave 0xa5 where the plain read has other values.
        if (p)
            memset(p, 0xa5, bytes);
        h.handed.push_back(p);
        return p;
    }
};

TEST(HostRead, BuffersOfTheHostAreFilledWhole)
{
    scratch_dir dir;
    std::vector<uint8_t> px8(64 * 48 * 3);
    // The i / 191 term keeps rows apart. A row is 192 bytes, and with i * 7 alone row 4 would
    // start at 768 * 7 = 5376, which is 0 modulo 256, and repeat row 0; with the term it starts at
    // 4.
    for (size_t i = 0; i < px8.size(); i++)
        px8[i] = (uint8_t)(i * 7 + i / 191);
    float pxf[6] = {0.5f, 1, 2, 3, 4, 5};
    const std::string tif = dir / "a.tif", ppm = dir / "a.ppm", jpg = dir / "a.jpg", pfm = dir / "a.pfm";
    CaptureStderr();
    quv_write_image_uint8_vec(tif.c_str(), px8.data(), 64, 48, 3);
    quv_write_image_uint8_vec(ppm.c_str(), px8.data(), 64, 48, 3);
    quv_write_image_float_vec(pfm.c_str(), pxf, 2, 1, 3);
    quv_write_image_uint8_vec((dir / "t.png").c_str(), px8.data(), 64, 48, 3);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(0, system(("cjpeg '" + ppm + "' > '" + jpg + "'").c_str()));
    const std::string mosaic = dir.put("m.vrt", vrt(128, 48, vrt_source("t.png", 0, 0, 64, 48) + vrt_source("t.png", 64, 0, 64, 48)));
    // Half of a good TIFF is the failing case: it exercises the path where a buffer may already
    // have been taken when the read gives up.
    const std::string cut = dir.put("cut.tif", file_contents(tif).substr(0, file_contents(tif).size() / 2));
    const std::string names[] = {tif, ppm, jpg, pfm, mosaic, "zero:3x2", cut};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        quv_stored_owner plain;
        CaptureStderr();
        // The read without hooks is the reference: its status, messages, type and samples are what
        // both hooked reads below must reproduce.
        const int failed = quv_read_for_host(name.c_str(), plain.get());
        const std::string err = GetCapturedStderr();
        for (bool hand : {true, false}) {
            handed_buffers h;
            h.hand = hand;
            quv_stored_owner x;
            CaptureStderr();
            EXPECT_EQ(quv_read_for_host_buffers(name.c_str(), x.get(), nullptr, nullptr, nullptr, handed_buffers::hook, &h),
                      failed);
            EXPECT_EQ(GetCapturedStderr(), err);
            // Also holds for the mosaic, whose two tile reads must not ask for buffers of their
            // own. Zero is allowed here, since a reader may keep to the library's own memory.
            ASSERT_LE(h.asked.size(), 1u);
            if (failed)
                continue;
            // For the 64x48 TIFF of three 8-bit channels this is 1 * 3 * 64 * 48 = 9216 bytes. The
            // casts make the product run in size_t rather than int.
            const size_t bytes = quv_type_bytes(x->type) * (size_t)x->channels * (size_t)x->sizes[0] * (size_t)x->sizes[1];
            // Type and byte count are asserted before the memcmp, which would otherwise read past
            // the shorter of the two records.
            ASSERT_EQ(x->type, plain->type);
            ASSERT_EQ(bytes, quv_type_bytes(plain->type) * (size_t)plain->channels * (size_t)plain->sizes[0] *
                                 (size_t)plain->sizes[1]);
            EXPECT_EQ(0, memcmp(x->data, plain->data, bytes));
            if (!h.asked.empty()) {
                EXPECT_EQ(h.asked[0], bytes);
                if (hand) {
                    // Pointer equality shows that the samples were decoded into the host's buffer
                    // and stay there. The test on hand is needed because handed is empty when the
                    // hook refused.
                    EXPECT_EQ(x->data, h.handed[0]);
                }
            }
        }
    }
    // the readers that fill a record whole ask for it
    for (const std::string &name : {tif, jpg}) {
        handed_buffers h;
        quv_stored_owner x;
        ASSERT_EQ(quv_read_for_host_buffers(name.c_str(), x.get(), nullptr, nullptr, nullptr, handed_buffers::hook, &h), 0);
        EXPECT_EQ(h.asked.size(), 1u) << name;
    }
}

TEST(HostRead, SeekableReadTakesWhatCanBeReadOnce)
{
    scratch_dir dir;
    // A FIFO can't be rewound: bytes consumed while the format is being recognised are gone for a
    // second open, unlike those of a regular file.
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = "P5 2 2 255\n" + bytes_of({1, 2, 3, 4});
    // Opening a FIFO blocks until the other end is opened too, so the writer has to be a separate
    // process running beside the read.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) { // the writing end, as a shell pipe would be
        FILE *f = fopen(fifo.c_str(), "wb");
        // _exit leaves without running the exit handlers and stdio flushes inherited from the test
        // process. The status is 0 only if the whole image was written and fclose could flush it.
        _exit(f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fclose(f) == 0 ? 0 : 1);
    }
    quv_stored_owner x;
    CaptureStderr();
    const int r = quv_read_stored_seekable(fifo.c_str(), x.get());
    const std::string err = GetCapturedStderr();
    // Starts at -1 so that a failed waitpid shows as a wrong status. The wait comes before the
    // assertion on r, so the child is reaped even when the read failed.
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
    // A recognisable pattern rather than zeros: a failing call that cleared the record, or set
    // even one field, would show in the memcmp below.
    memset(&x, 0x5a, sizeof x);
    const quv_stored_image before = x;
    CaptureStderr();
    EXPECT_EQ(quv_read_stored("/nonexistent/a.png", &x), 1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("can not open file \"/nonexistent/a.png\""));
    EXPECT_STREQ(quv_last_error(), "can not open file \"/nonexistent/a.png\" in mode \"rb\"");
    EXPECT_EQ(0, memcmp(&x, &before, sizeof x));
    CaptureStderr();
    // A zero width is refused with a failure, not returned as an empty image, and the record still
    // holds the pattern from before the first call.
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
    // Six is 3x2 samples of one byte.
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
    // The third axis has length 1, so the image is still flat, yet the write refuses it: the
    // number of axes decides, not their lengths.
    cube.sizes[2] = 1;
    CaptureStderr();
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), &cube), 1);
    EXPECT_STREQ(quv_last_error(), "de moment només escrivim 2D");
    // Nine axes get the message about the range and not the one about 2D, so the range check has
    // to come first.
    cube.dimension = 9;
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), &cube), 1);
    EXPECT_STREQ(quv_last_error(), "image of 9 axes (1 to 4 allowed)");
    EXPECT_EQ(quv_write_stored((dir / "x.tif").c_str(), nullptr), 1);
    GetCapturedStderr();
}

TEST(HostCalls, CountsAllocationAndTypes)
{
    // Starts at -1 so that a call that succeeds without setting the count is noticed.
    int n = -1;
    const long long ok[3] = {3, 4, 5};
    EXPECT_EQ(quv_sample_count("array", ok, 3, 1, &n), 0);
    EXPECT_EQ(n, 60);
    // An axis of length 0 is a valid, empty array: the call succeeds with a count of 0.
    const long long empty[2] = {3, 0};
    EXPECT_EQ(quv_sample_count("array", empty, 2, 8, &n), 0);
    EXPECT_EQ(n, 0);
    // 65536 * 32768 is 2147483648, one more than the largest int, which is the smallest count that
    // must be refused.
    const long long big[2] = {65536, 32768};
    CaptureStderr();
    EXPECT_EQ(quv_sample_count("array", big, 2, 1, &n), 1);
    EXPECT_STREQ(quv_last_error(), "array: 2147483648 samples, more than the limit of 2147483647");
    // The count of 60 fits, but 60 samples of 2^30 bytes make 64424509440 bytes, so the limit on
    // bytes is tested apart from the one on samples.
    EXPECT_EQ(quv_sample_count("array", ok, 3, 1u << 30, &n), 1);
    EXPECT_THAT(quv_last_error(), HasSubstr("bytes, more than the limit"));
    EXPECT_EQ(quv_malloc(0), nullptr);
    EXPECT_STREQ(quv_last_error(), "xmalloc: zero size");
    GetCapturedStderr();
    void *p = quv_malloc(16);
    ASSERT_NE(p, nullptr);
    quv_free(p);

    struct type_case { int type; const char *name; int basic; size_t bytes; };
    // The columns are the type, its name, the sized type it stands for, and its bytes per sample.
    // INT counts as UINT32 here. UINT4 has 0 bytes because a sample is smaller than a byte, and
    // unknown numbers come back unchanged with 0 bytes.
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

TEST(LastError, SetByEveryFailureClearedByTheNextCall)
{
    scratch_dir dir;
    const std::string field = dir / "c.flo";
    uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    float uv[4] = {1, 2, 3, 4};
    quv_write_image_float_vec(field.c_str(), uv, 2, 1, 2);
    ASSERT_STREQ(quv_last_error(), "");
    int w, h, d;
    CaptureStderr();
    // a failed void write is seen by the program
    quv_write_image_uint8_vec("/nonexistent/a.pgm", px, 2, 1, 3);
    // The typed write returns nothing, so this text is how a program learns that it failed. The
    // cause on the next line is the system's own wording for the error.
    EXPECT_STREQ(quv_last_error(), "can not open file \"/nonexistent/a.pgm\" in mode \"wb\"");
    EXPECT_STREQ(quv_last_error_cause(), "No such file or directory");
    // a success clears it; quv_free keeps it
    quv_buffer<uint8_t> ok(quv_read_image_uint8_vec("zero:1x1", &w, &h, &d));
    EXPECT_STREQ(quv_last_error(), "");
    EXPECT_EQ(quv_read_image_uint8_vec("/nonexistent/b.png", &w, &h, &d), nullptr);
    quv_free(nullptr); // itself fails: its own message replaces the text
    EXPECT_STREQ(quv_last_error(), "thou shalt not free a null pointer!");
    // a null result that prints nothing still leaves its reason
    EXPECT_EQ(quv_read_image_double(field.c_str(), &w, &h), nullptr) << "two channels: no gray image";
    // Ends the capture begun before the first failure, so the whole run of calls is searched: this
    // reason is found through quv_last_error alone.
    EXPECT_EQ(GetCapturedStderr().find("no image of this shape"), std::string::npos);
    EXPECT_STREQ(quv_last_error(), ("no image of this shape in \"" + field + "\"").c_str());
}

TEST(LastError, CausesInAUsersWords)
{
    scratch_dir dir;
    const std::string empty = dir.put("empty", "");
    // The length matters: these are exactly 28 bytes with the newline, and the expected cause
    // below quotes that number.
    const std::string text = dir.put("t.txt", "a line of text, 28 bytes ..\n");
    // The header promises 4 * 4 = 16 samples and two follow, so the format is recognised and the
    // data then runs out.
    const std::string pgm = dir.put("short.pgm", "P5 4 4 255\n" + bytes_of({1, 2}));
    const std::string bad = dir.put("bad.pgm", "P5 wide 4 255\n");
    struct cause_case { std::string name, message, cause; };
    // Four of the five share one message, and the cause tells them apart: a directory, an empty
    // file, unknown content, or a short file, where the cause repeats the message.
    const cause_case cases[] = {
        {dir / "missing.png", "can not open file \"" + dir / "missing.png" + "\" in mode \"rb\"",
         "No such file or directory"},
        {dir / "", "input file ended before expected", "Is a directory"},
        {empty, "input file ended before expected", "empty"},
        {text, "input file ended before expected", "no format was recognised in its 28 bytes"},
        {pgm, "input file ended before expected", "input file ended before expected"},
    };
    for (const cause_case &c : cases) {
        SCOPED_TRACE(c.name);
        quv_stored_image x;
        CaptureStderr();
        EXPECT_EQ(quv_read_stored(c.name.c_str(), &x), 1);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(quv_last_error(), c.message);
        EXPECT_EQ(quv_last_error_cause(), c.cause);
    }
    // a reader that gives up without a message: the text says which format
    quv_stored_image x;
    CaptureStderr();
    EXPECT_EQ(quv_read_stored(bad.c_str(), &x), 1);
    // Nothing is printed for this file, so the text checked next is composed from the format's
    // name and the reader's return code. With no deeper reason known, the cause equals that text.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(quv_last_error(), "\"" + bad + "\" could not be read as Netpbm (the reader gave up, code -1)");
    EXPECT_STREQ(quv_last_error_cause(), quv_last_error());
}

TEST(WriteCheck, SaysWhatTheFileKeeps)
{
    // Traced to 8 bits: -1, 256, 300 and NAN count as clamped, 0.5 as rounded, and 3 is kept, so 5
    // of 6 change. The range of changed values is -1 to 300, leaving out the NAN.
    double dv[6] = {-1, 0.5, 256, 300, 3, NAN};
    // 0 and 1 survive as bytes while 0.25 and 0.5 are rounded: nothing stretches the range to
    // 0..255 on the way.
    double unit[4] = {0, 0.25, 0.5, 1};
    float fv[6] = {1.5f, 2, 3, 4, 5, 6.25f};
    // Six significant digits turn 1234.5678 into 1234.57, so that one sample changes; the small
    // whole numbers do not.
    float rgb[6] = {1234.5678f, 2, 3, 4, 5, 6};
    // Ints outside 0..255 wrap when written as bytes, where doubles and 16-bit samples are
    // clamped. All three values here are outside.
    int iv[3] = {-1, 256, 300};
    uint16_t uv[3] = {1, 300, 65535};
    uint8_t bv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double third[3] = {1.0 / 3, 2, 3};
    struct check_case {
        const char *what, *name;
        quv_stored_image x;
        const char *format;
        int type, channels;
        // In each row below, changed is the sum of the other three counts. A dropped channel is
        // not counted: the four-channel row writes three channels with 0 changes.
        long long changed, clamped, rounded, wrapped;
        // The smallest and largest source values among the samples that change, or NAN for both
        // when none does.
        double low, high;
    };
    const check_case cases[] = {
        {"double to 8 bits", "a.png", quv_stored_plane(dv, QUV_TYPE_DOUBLE, 3, 2, 1), "PNG", QUV_TYPE_UINT8, 1, 5, 4, 1, 0, -1, 300},
        {"[0, 1] to 8 bits", "a.png", quv_stored_plane(unit, QUV_TYPE_DOUBLE, 4, 1, 1), "PNG", QUV_TYPE_UINT8, 1, 2, 0, 2, 0, 0.25, 0.5},
        {"ints wrap", "a.png", quv_stored_plane(iv, QUV_TYPE_INT, 3, 1, 1), "PNG", QUV_TYPE_UINT8, 1, 3, 0, 0, 3, -1, 300},
        {"16 bits saturate", "a.png", quv_stored_plane(uv, QUV_TYPE_UINT16, 3, 1, 1), "PNG", QUV_TYPE_UINT8, 1, 2, 2, 0, 0, 300, 65535},
        {"16 bits kept", "PNG16:a.png", quv_stored_plane(uv, QUV_TYPE_UINT16, 3, 1, 1), "PNG", QUV_TYPE_UINT16, 1, 0, 0, 0, 0, NAN, NAN},
        {"TIFF keeps all", "a.tif", quv_stored_plane(dv, QUV_TYPE_DOUBLE, 3, 2, 1), "TIFF", QUV_TYPE_DOUBLE, 1, 0, 0, 0, 0, NAN, NAN},
        {"no JPEG writer", "a.jpg", quv_stored_plane(bv, QUV_TYPE_UINT8, 8, 1, 1), "Netpbm", QUV_TYPE_UINT8, 1, 0, 0, 0, 0, NAN, NAN},
        {"text map truncates", "a.pgm", quv_stored_plane(fv, QUV_TYPE_FLOAT, 3, 2, 1), "Netpbm", QUV_TYPE_FLOAT, 1, 2, 0, 2, 0, 1.5, 6.25},
        {"six digits", "a.x", quv_stored_plane(rgb, QUV_TYPE_FLOAT, 2, 1, 3), "Netpbm", QUV_TYPE_FLOAT, 3, 1, 0, 1, 0, 1234.5678f, 1234.5678f},
        {"alpha dropped", "a.x", quv_stored_plane(bv, QUV_TYPE_UINT8, 2, 1, 4), "Netpbm", QUV_TYPE_UINT8, 3, 0, 0, 0, 0, NAN, NAN},
        {"nine digits of doubles", "a.csv", quv_stored_plane(third, QUV_TYPE_DOUBLE, 3, 1, 1), "CSV", QUV_TYPE_DOUBLE, 1, 1, 0, 1, 0, 1.0 / 3, 1.0 / 3},
        {"double flow", "a.flo", quv_stored_plane(dv, QUV_TYPE_DOUBLE, 3, 1, 2), "TIFF", QUV_TYPE_DOUBLE, 2, 0, 0, 0, 0, NAN, NAN},
        {"float flow", "a.flo", quv_stored_plane(fv, QUV_TYPE_FLOAT, 3, 1, 2), "FLO", QUV_TYPE_FLOAT, 2, 0, 0, 0, 0, NAN, NAN},
        {"bytes in floats", "a.png", quv_stored_plane(fv + 1, QUV_TYPE_FLOAT, 4, 1, 1), "PNG", QUV_TYPE_UINT8, 1, 0, 0, 0, 0, NAN, NAN},
    };
    // NAN compares unequal to itself, so a plain EXPECT_EQ would fail the rows that expect no
    // changed range.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.what);
        quv_write_report r;
        ASSERT_EQ(quv_write_check(c.name, &c.x, &r), 0) << quv_last_error();
        EXPECT_STREQ(r.format, c.format);
        // The reported type is normalised first, so that the table can name sized types such as
        // UINT8 whatever alias the report carries.
        EXPECT_EQ(normalize_type(r.type), c.type);
        EXPECT_EQ(r.channels_written, c.channels);
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(r.clamped, c.clamped);
        EXPECT_EQ(r.rounded, c.rounded);
        EXPECT_EQ(r.wrapped, c.wrapped);
        EXPECT_TRUE(same(r.low, c.low)) << r.low;
        EXPECT_TRUE(same(r.high, c.high)) << r.high;
    }
    // it fails where the write would, and writes nothing
    quv_write_report r;
    quv_stored_image cube = quv_stored_plane(bv, QUV_TYPE_UINT8, 2, 2, 1);
    cube.dimension = 3;
    CaptureStderr();
    EXPECT_EQ(quv_write_check("a.png", &cube, &r), 1);
    EXPECT_STREQ(quv_last_error(), "de moment només escrivim 2D");
    // Refused for its type. The array holds 12 bytes, so one 64-bit sample would still lie inside
    // it.
    const quv_stored_image i32 = quv_stored_plane(iv, QUV_TYPE_UINT64, 1, 1, 1);
    EXPECT_EQ(quv_write_check("a.png", &i32, &r), 1);
    EXPECT_STREQ(quv_last_error(), "de moment només fem floats o bytes (got 11)");
    GetCapturedStderr();
    // The relative name points into the working directory, and the loop above checked "a.png"
    // several times as well, so this covers the successful checks and the failing ones.
    EXPECT_FALSE(exists("a.png"));
}
