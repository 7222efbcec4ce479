// Stacks: every page of a multi-page TIFF in one read, each page byte for
// byte what the read of "f.tif,N" gives; page lists in any order with
// repeats; a page past the last; pages that differ; a stack too large for
// the record; other images as stacks of one page.  The files are written
// here with libtiff, one directory per page.
#include "test_util.h"

#include <tiffio.h>

#include <string>
#include <vector>

namespace {

// The cases fill this by position, so the order of the fields is part of every initializer. bps is
// a multiple of 8: the byte counts below divide it by 8, and a packed sample would count as too
// few bytes.
struct page_kind {
    uint32_t w, h;
    int spp, bps, fmt;
    bool tiled;      // 16 x 16 tiles, clipped at the edges
    uint16_t compression;
};

// Page k's bytes: a pattern that differs from page to page and sample to sample.
std::string page_bytes(const page_kind &s, int k)
{
    // Casting the width first makes the whole product a size_t. For gray8 it is 7 * 5 * 1 * 1 = 35
    // bytes, rows following each other without padding.
    const size_t n = (size_t)s.w * s.h * s.spp * (s.bps / 8);
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++)
        b[i] = (char)(i * 7 + (size_t)k * 31 + i / 5);
    // In a little-endian 32-bit float, byte 3 holds the sign and the upper exponent bits. Masking
    // it with 0x3f clears the sign and caps the exponent field at 127, so every value is finite
    // and below 2.
    if (s.fmt == SAMPLEFORMAT_IEEEFP) // finite floats: every fourth byte below 0x7f
        for (size_t i = 3; i < n; i += 4)
            b[i] = (char)(b[i] & 0x3f);
    return b;
}

// One directory for each kind, page k holding page_bytes(kind, k).
void write_pages(const std::string &path, const std::vector<page_kind> &kinds)
{
    // Mode "w" empties an existing file, so a test can call this again with the same name for its
    // next case. The ASSERT macros need a function returning void and leave only this one.
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    for (size_t k = 0; k < kinds.size(); k++) {
        const page_kind &s = kinds[k];
        // The tags come before any samples, since libtiff settles the layout at the first write,
        // and they are set again for each page because a new directory starts with none of them.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)s.spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)s.bps);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)s.fmt);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, (uint16_t)PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)(s.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
        TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
        const std::string b = page_bytes(s, (int)k);
        const size_t row = (size_t)s.w * s.spp * (s.bps / 8);
        if (s.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
            // The size depends on the tile and sample tags, so it is asked after they are set: 16
            // * 16 pixels of 3 samples of 2 bytes give 1536.
            std::string tile((size_t)TIFFTileSize(t), '\0');
            const size_t pixel = (size_t)s.spp * (s.bps / 8);
            // A 37 x 21 page takes tiles at x0 = 0, 16, 32 and y0 = 0, 16. The last one holds just
            // 5 columns and 5 rows of the page.
            for (uint32_t y0 = 0; y0 < s.h; y0 += 16)
                for (uint32_t x0 = 0; x0 < s.w; x0 += 16) {
                    // The buffer serves every tile, so without this a clipped tile would carry
                    // samples of the one before in its padding.
                    std::fill(tile.begin(), tile.end(), '\0');
                    for (uint32_t j = 0; j < 16 && y0 + j < s.h; j++)
                        for (uint32_t i = 0; i < 16 && x0 + i < s.w; i++)
                            memcpy(&tile[(j * 16 + i) * pixel], &b[(y0 + j) * row + (x0 + i) * pixel], pixel);
                    ASSERT_NE(TIFFWriteTile(t, &tile[0], x0, y0, 0, 0), -1);
                }
        } else {
            // Strips of 3 rows split a page of 5 rows into 3 and 2, so the reader meets several
            // strips and a short last one.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
            for (uint32_t y = 0; y < s.h; y++)
                ASSERT_EQ(TIFFWriteScanline(t, (void *)&b[y * row], y, 0), 1);
        }
        // Ends page k and starts the next directory; the order of these calls is what gives a page
        // its number.
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
}

// One public read, with what it printed; the record is freed at scope end.
struct stack_read {
    int code;
    quv_stored_owner x;
    std::string err;
    stack_read(const std::string &name, const std::vector<int> *pages)
    {
        // GoogleTest allows one capture of a stream at a time. It begins and ends within the
        // constructor, so several stack_read objects can live side by side.
        testing::internal::CaptureStderr();
        // No list goes as a null pointer with count 0, which asks for every page.
        code = quv_read_stack_stored(name.c_str(), pages ? pages->data() : nullptr,
                                     pages ? (int)pages->size() : 0, x.get());
        err = testing::internal::GetCapturedStderr();
        // After a failure the owner is left with no samples to free, whatever the call stored
        // there.
        if (code)
            x.get()->data = nullptr;
    }
    size_t page_size() const
    {
        // Bytes of one page, without sizes[2], the number of pages. It means something only after
        // a read that gave code 0.
        return (size_t)x->sizes[0] * x->sizes[1] * x->channels * quv_type_bytes(x->type);
    }
    std::string page(int slot) const
    {
        // `slot` is a place in the result, not a page number of the file: after the list {3, 0,
        // 3}, page(0) holds the file's page 3. The pages lie end to end.
        return std::string((const char *)x->data + (size_t)slot * page_size(), page_size());
    }
};

// The bytes of an image as quv_read_stored gives them.
std::string stored_read(const std::string &name)
{
    quv_stored_owner s;
    EXPECT_EQ(quv_read_stored(name.c_str(), s.get()), 0);
    // A failed read gives a text that no expected image equals, so the caller's comparison fails
    // instead of reading through a null pointer.
    if (!s->data)
        return "(failed)";
    return std::string((const char *)s->data,
                       (size_t)s->sizes[0] * s->sizes[1] * s->channels * quv_type_bytes(s->type));
}

// The bytes of page k as the read of "name,k" gives them.
std::string page_read(const std::string &name, int k)
{
    return stored_read(name + "," + std::to_string(k));
}

const page_kind gray8 = {7, 5, 1, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE};

std::string stack_of(const scratch_dir &dir, const std::string &name, const std::vector<page_kind> &kinds)
{
    const std::string path = dir / name;
    write_pages(path, kinds);
    return path;
}

} // namespace

TEST(Stack, EveryPageAsItsOwnReadGivesIt)
{
    struct kind_case {
        const char *what;
        page_kind kind;
        int type;
    };
    const kind_case cases[] = {
        {"uint8", gray8, QUV_TYPE_UINT8},
        {"uint16", {9, 4, 1, 16, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE}, QUV_TYPE_UINT16},
        {"float", {5, 6, 1, 32, SAMPLEFORMAT_IEEEFP, false, COMPRESSION_NONE}, QUV_TYPE_FLOAT},
        {"3 channels", {6, 5, 3, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE}, QUV_TYPE_UINT8},
        {"tiled, LZW", {37, 21, 3, 16, SAMPLEFORMAT_UINT, true, COMPRESSION_LZW}, QUV_TYPE_UINT16},
        {"int16, deflate", {10, 3, 2, 16, SAMPLEFORMAT_INT, false, COMPRESSION_ADOBE_DEFLATE}, QUV_TYPE_INT16},
    };
    scratch_dir dir;
    for (const kind_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The four pages share one kind and differ only in the 31 * k of the pattern, so a page
        // read from the wrong directory shows.
        const std::string f = stack_of(dir, "s.tif", std::vector<page_kind>(4, c.kind));
        stack_read s(f, nullptr);
        ASSERT_EQ(s.code, 0) << s.err;
        EXPECT_EQ(s.x->dimension, 3);
        EXPECT_EQ(s.x->sizes[0], (int)c.kind.w);
        EXPECT_EQ(s.x->sizes[1], (int)c.kind.h);
        EXPECT_EQ(s.x->sizes[2], 4);
        EXPECT_EQ(s.x->channels, c.kind.spp);
        EXPECT_EQ(s.x->type, c.type);
        EXPECT_STREQ(s.x->format, "TIFF");
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(s.page(k), page_read(f, k)) << "page " << k;
            // Comparing with the written bytes too catches a mistake that the stack read and the
            // single read share.
            EXPECT_EQ(s.page(k), page_bytes(c.kind, k)) << "page " << k; // the file's own bytes
        }
    }
}

TEST(Stack, PagesInTheListsOrderWithRepeats)
{
    scratch_dir dir;
    const std::string f = stack_of(dir, "s.tif", std::vector<page_kind>(5, gray8));
    // The lists cover repeats out of order, the last page alone, one page three times, and the
    // whole file. The last must stay the full list in order, as it is compared below with a null
    // list.
    const std::vector<std::vector<int>> lists = {{3, 0, 3, 4, 0, 1}, {4}, {2, 2, 2}, {0, 1, 2, 3, 4}};
    for (const std::vector<int> &pages : lists) {
        stack_read s(f, &pages);
        ASSERT_EQ(s.code, 0) << s.err;
        // Stops here on a wrong count, since page(i) would otherwise read past the samples.
        ASSERT_EQ(s.x->sizes[2], (int)pages.size());
        for (size_t i = 0; i < pages.size(); i++)
            EXPECT_EQ(s.page((int)i), page_bytes(gray8, pages[i])) << "place " << i;
    }
    // null pages: all of them, as the whole list does
    stack_read all(f, nullptr), listed(f, &lists[3]);
    ASSERT_EQ(all.code, 0);
    EXPECT_EQ(std::string((const char *)all.x->data, 5 * all.page_size()),
              std::string((const char *)listed.x->data, 5 * listed.page_size()));
}

TEST(Stack, PagePastTheLastFailsAsItsNameDoes)
{
    scratch_dir dir;
    const std::string f = stack_of(dir, "s.tif", std::vector<page_kind>(3, gray8));
    const std::string says = "\"" + f + "\" has 3 pages (0 to 2); page 7 asked";
    // The bad page stands between two good ones, so checking just the first or last entry would
    // not find it.
    const std::vector<int> pages = {1, 7, 0};
    stack_read s(f, &pages);
    EXPECT_EQ(s.code, 1);
    EXPECT_NE(s.err.find(says), std::string::npos) << s.err;
    EXPECT_EQ(quv_last_error(), says);
    // The same page asked by name goes through read_image, and must give the same message.
    image_read named(f + ",7");
    EXPECT_NE(named.err.find(says), std::string::npos) << named.err;

    const std::vector<int> negative = {0, -1};
    stack_read n(f, &negative);
    EXPECT_EQ(n.code, 1);
    EXPECT_EQ(quv_last_error(), "page -1 asked of \"" + f + "\"; pages count from 0");
    quv_stored_owner e;
    // A real pointer with count 0 is an empty list and is refused, unlike a null pointer.
    // stack_read cannot ask this reliably, because data() of an empty vector may be null.
    const int zero = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(quv_read_stack_stored(f.c_str(), &zero, 0, e.get()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(quv_last_error(), "no page asked of \"" + f + "\"");
}

TEST(Stack, PagesThatDifferFailNamingThePage)
{
    struct differ_case {
        page_kind odd;
        std::vector<int> pages; // empty: all
        std::string says;       // after the file's name
    };
    // Each of the three kinds departs from gray8 in one property, so the message can name only
    // that one.
    const page_kind wider = {8, 5, 1, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE};
    const page_kind rgb = {7, 5, 3, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE};
    const page_kind deep = {7, 5, 1, 16, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE};
    // F stands for the file's path, filled in below. In the last case the list starts with page 3,
    // yet the message compares with page 1, the lowest page asked.
    const differ_case cases[] = {
        {wider, {}, ",2\" differs from \"F,0\" in size: 8x5 pixels, not 7x5; the pages of a stack are alike"},
        {rgb, {}, ",2\" differs from \"F,0\" in channels: 3, not 1; the pages of a stack are alike"},
        {deep, {3, 2, 1},
         ",2\" differs from \"F,1\" in sample type: UINT16, not UINT8; the pages of a stack are alike"},
    };
    scratch_dir dir;
    for (const differ_case &c : cases) {
        const std::string f = stack_of(dir, "s.tif", {gray8, gray8, c.odd, gray8});
        stack_read s(f, c.pages.empty() ? nullptr : &c.pages);
        EXPECT_EQ(s.code, 1);
        std::string says = "\"" + f + c.says;
        // The search matches the quote, F and comma, but only the first two characters are
        // replaced, so "F,0" becomes the path followed by ,0.
        says.replace(says.find("\"F,"), 2, "\"" + f);
        EXPECT_EQ(quv_last_error(), says);
        EXPECT_NE(s.err.find(says), std::string::npos) << s.err;
        // the pages alike still read
        const std::vector<int> alike = {0, 3, 1};
        // The same file reads when the list leaves out page 2: only the pages asked have to agree.
        EXPECT_EQ(stack_read(f, &alike).code, 0);
    }
}

TEST(Stack, TooManySamplesForTheRecordFailBeforeAllocating)
{
    // a page of 4 MiB asked 600 times: 2.5 GB, past the 32-bit byte count
    scratch_dir dir;
    // One page is 1024 * 1024 * 4 = 4194304 bytes. 511 of them still fit in 2147483647, 512 are
    // one byte too many.
    const page_kind big = {1024, 1024, 1, 32, SAMPLEFORMAT_IEEEFP, false, COMPRESSION_LZW};
    const std::string f = dir / "big.tif";
    {
        TIFF *t = TIFFOpen(f.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, big.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, big.h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)32);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1024u);
        // Rows of zeros shrink to little under LZW, so the file stays small.
        std::vector<float> row(1024, 0.f);
        for (uint32_t y = 0; y < 1024; y++)
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        // Closing writes the pending directory, so this single page needs no TIFFWriteDirectory.
        TIFFClose(t);
    }
    // Repeating page 0 reaches the size limit with a file of one page.
    const std::vector<int> pages(600, 0);
    stack_read s(f, &pages);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(quv_last_error(), "a stack of 600 pages of 1024x1024 pixels of 1 FLOAT sample from \"" + f +
                                    "\": 2516582400 bytes, more than the limit of 2147483647");
}

TEST(Stack, OtherImagesAreStacksOfOnePage)
{
    scratch_dir dir;
    const std::string pgm = dir.put("p.pgm", "P5\n3 2\n255\n" + bytes_of({1, 2, 3, 4, 5, 6}));
    stack_read one(pgm, nullptr);
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.x->dimension, 3);
    EXPECT_EQ(one.x->sizes[0], 3);
    EXPECT_EQ(one.x->sizes[1], 2);
    // The third size is present even for a single page, so callers can index any result as a
    // stack.
    EXPECT_EQ(one.x->sizes[2], 1);
    EXPECT_STREQ(one.x->format, "Netpbm");
    EXPECT_EQ(one.page(0), stored_read(pgm));

    const std::vector<int> twice = {0, 0};
    stack_read two(pgm, &twice);
    ASSERT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(two.x->sizes[2], 2);
    EXPECT_EQ(two.page(0), stored_read(pgm));
    EXPECT_EQ(two.page(1), stored_read(pgm));

    const std::vector<int> second = {1};
    EXPECT_EQ(stack_read(pgm, &second).code, 1);
    EXPECT_EQ(quv_last_error(), "\"" + pgm + "\" has 1 page (0 to 0); page 1 asked");

    // a name that names a page: that page alone, and no list with it
    const std::string f = stack_of(dir, "s.tif", std::vector<page_kind>(3, gray8));
    // Page 2 of the file lands in slot 0, as the result holds nothing else.
    stack_read named(f + ",2", nullptr);
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(named.x->sizes[2], 1);
    EXPECT_EQ(named.page(0), page_bytes(gray8, 2));
    // Page 0 exists in the file, so the refusal comes from joining a list to a name that already
    // picks a page.
    EXPECT_EQ(stack_read(f + ",2", &twice).code, 1);
    EXPECT_EQ(quv_last_error(), "\"" + f + ",2\" names a page; a list of pages goes with the file's name alone");

    // a missing file fails as every read does
    EXPECT_EQ(stack_read(dir / "none.tif", nullptr).code, 1);
    EXPECT_STREQ(quv_last_error_cause(), "No such file or directory");
}
