// TIFF strips and tiles read in pieces through the host's executor give
// what a read in turn gives: the same samples for every kind of file, the
// same samples and messages for a damaged tile, the same failure for a
// short strip; libtiff's own warnings stay quiet and its process-wide
// handler is left alone.  A host that takes rows gets those of the strips
// of one plane, each once, the same samples, and for damaged strips the
// read in turn.
#include "host_rows.h"
#include "test_util.h"
#include "thread_executor.h"

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <tiffio.h>

namespace {

struct tiff_kind {
    const char *name;
    uint32_t w, h;
    uint16_t spp, bps, fmt, planar, compression;
    uint32_t tile; // 0: strips
    uint32_t rows; // per strip
};

// A file of `pages` directories of the kind, libtiff's own writing of
// random bytes in every strip or tile (a 1-bit sample or a float's NaN are
// all the same to the comparison).
void write_kind(const std::string &path, const tiff_kind &k, int pages = 1, unsigned seed = 1)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    std::mt19937 random(seed);
    for (int p = 0; p < pages; p++) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, k.h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bps);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, k.fmt);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, k.planar);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, k.compression);
        if (k.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, k.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, k.tile);
        } else
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k.rows);
        const bool tiled = k.tile != 0;
        const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        const tmsize_t full = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
        std::vector<uint8_t> buf((size_t)full);
        const uint32_t per_plane = tiled ? n : (k.h + k.rows - 1) / k.rows;
        for (uint32_t u = 0; u < n; u++) {
            // runs of a byte, so that the compressions have work to do
            for (size_t i = 0; i < buf.size(); i++)
                buf[i] = (uint8_t)(i % 7 < 3 ? random() : random() % 4);
            if (tiled)
                ASSERT_NE(TIFFWriteEncodedTile(t, u, buf.data(), full), -1);
            else {
                const uint32_t r0 = u % per_plane * k.rows, rows = std::min(k.rows, k.h - r0);
                const tmsize_t bytes = TIFFVStripSize(t, rows);
                ASSERT_NE(TIFFWriteEncodedStrip(t, u, buf.data(), bytes), -1);
            }
        }
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
}

struct stored_read {
    int code;
    quv_stored_image x{};
    std::string err, bytes, last_error;
    stored_read(const std::string &name, bool stack)
    {
        testing::internal::CaptureStderr();
        code = stack ? quv_read_stack_stored(name.c_str(), nullptr, 0, &x) : quv_read_stored(name.c_str(), &x);
        err = testing::internal::GetCapturedStderr();
        last_error = code ? quv_last_error() : "";
        if (code == 0) {
            size_t n = (size_t)x.channels * quv_type_size(x.type);
            for (int i = 0; i < x.dimension; i++)
                n *= (size_t)x.sizes[i];
            bytes.assign((const char *)x.data, n);
            quv_free(x.data);
        }
    }
};

// The read of `name` at width 1 (in turn) and at width 5 (in pieces): the
// same in all.
void expect_same_at_widths(const std::string &name, bool stack = false)
{
    std::unique_ptr<stored_read> one, five;
    {
        executor_in_use use(1);
        one.reset(new stored_read(name, stack));
    }
    {
        executor_in_use use(5);
        five.reset(new stored_read(name, stack));
    }
    EXPECT_EQ(one->code, five->code);
    EXPECT_EQ(one->err, five->err);
    EXPECT_EQ(one->last_error, five->last_error);
    EXPECT_EQ(one->bytes.size(), five->bytes.size());
    EXPECT_TRUE(one->bytes == five->bytes);
    EXPECT_EQ(std::vector<int>(one->x.sizes, one->x.sizes + 4), std::vector<int>(five->x.sizes, five->x.sizes + 4));
    EXPECT_EQ(one->x.type, five->x.type);
    EXPECT_EQ(one->x.channels, five->x.channels);
}

constexpr uint16_t U = SAMPLEFORMAT_UINT, I = SAMPLEFORMAT_INT, F = SAMPLEFORMAT_IEEEFP;
constexpr uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
constexpr uint16_t NONE = COMPRESSION_NONE, LZW = COMPRESSION_LZW, ZIP = COMPRESSION_ADOBE_DEFLATE,
                   PACK = COMPRESSION_PACKBITS;

// large enough to be read in pieces; odd sizes give clipped edge tiles and
// a short last strip
const tiff_kind kinds[] = {
    {"tiled float Deflate", 1030, 1021, 1, 32, F, C, ZIP, 64, 0},
    {"tiled rgb 8-bit none", 700, 523, 3, 8, U, C, NONE, 128, 0},
    {"tiled separate 16-bit LZW", 611, 517, 3, 16, U, S, LZW, 64, 0},
    {"tiled packed 12-bit", 760, 701, 1, 12, U, C, ZIP, 32, 0},
    {"tiled separate packed 4-bit", 1100, 1000, 2, 4, U, S, PACK, 64, 0},
    {"tiled double", 520, 333, 1, 64, F, C, LZW, 64, 0},
    {"striped 8-bit none", 1200, 1001, 1, 8, U, C, NONE, 0, 1},
    {"striped rgb 8-bit LZW", 800, 601, 3, 8, U, C, LZW, 0, 16},
    {"striped 16-bit signed Deflate", 900, 777, 1, 16, I, C, ZIP, 0, 7},
    {"striped 32-bit PackBits", 600, 555, 1, 32, U, C, PACK, 0, 8},
    {"striped separate float none", 500, 401, 3, 32, F, S, NONE, 0, 3},
    {"striped separate 32-bit signed LZW", 400, 333, 3, 32, I, S, LZW, 0, 40},
    {"striped packed 1-bit", 1201, 1100, 1, 1, U, C, ZIP, 0, 5},
    {"striped separate packed 12-bit", 601, 503, 2, 12, U, S, NONE, 0, 9},
    {"one strip float Deflate", 700, 600, 1, 32, F, C, ZIP, 0, 600},
};

} // namespace

TEST(TiffPieces, EveryKindReadsAsInTurn)
{
    scratch_dir dir;
    for (const tiff_kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "k.tif";
        write_kind(path, k);
        expect_same_at_widths(path);
    }
}

TEST(TiffPieces, PagesByNameAndAsAStack)
{
    scratch_dir dir;
    for (const tiff_kind &k : {kinds[0], kinds[8]}) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "pages.tif";
        write_kind(path, k, 3, 7);
        for (const char *page : {",0", ",2"})
            expect_same_at_widths(path + page);
        expect_same_at_widths(path, true);
        // and the pages differ, so a piece on the wrong directory would show
        stored_read a(path + ",0", false), b(path + ",2", false);
        EXPECT_NE(a.bytes, b.bytes);
    }
}

namespace {

// The file's bytes [at, at + n) overwritten with `with`.
void overwrite(const std::string &path, uint64_t at, const std::string &with)
{
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    fseek(f, (long)at, SEEK_SET);
    fwrite(with.data(), 1, with.size(), f);
    fclose(f);
}

// Where strip or tile u of the first directory starts, and its bytes.
std::pair<uint64_t, uint64_t> strile(const std::string &path, uint32_t u)
{
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(opts, [](TIFF *, void *, const char *, const char *, va_list) { return 1; },
                                         nullptr);
    TIFF *t = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    EXPECT_TRUE(t);
    std::pair<uint64_t, uint64_t> r{TIFFGetStrileOffset(t, u), TIFFGetStrileByteCount(t, u)};
    TIFFClose(t);
    return r;
}

} // namespace

TEST(TiffPieces, DamagedTileReadsAsInTurn)
{
    scratch_dir dir;
    const std::string path = dir / "damaged.tif";
    write_kind(path, kinds[0]);
    const auto at = strile(path, 37);
    overwrite(path, at.first + 2, std::string(40, '\x5a'));
    expect_same_at_widths(path);
    stored_read r(path, false);
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.err, testing::HasSubstr("ZIPDecode")); // the damage was seen
}

TEST(TiffPieces, ShortStripFailsAsInTurn)
{
    scratch_dir dir;
    for (const tiff_kind &k : {kinds[7], kinds[6], kinds[11]}) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "short.tif";
        write_kind(path, k);
        // a strip in the middle loses its end: its bytes count claims more
        // than the file has (the directory comes after the strips)
        const auto at = strile(path, 40);
        ASSERT_EQ(truncate(path.c_str(), (off_t)(at.first + at.second / 2)), 0);
        expect_same_at_widths(path);
        stored_read r(path, false);
        EXPECT_NE(r.code, 0);
    }
}

namespace {
std::atomic<int> process_wide_warnings{0};
void count_warning(const char *, const char *, va_list) { process_wide_warnings++; }
} // namespace

// A tag libtiff does not know makes it warn: the handle's own handler
// keeps it quiet, and the process-wide one is neither called nor replaced.
TEST(TiffPieces, WarningsStayQuietAndTheProcessHandlerAlone)
{
    scratch_dir dir;
    const std::string path = dir / "warns.tif";
    tiff_kind k = kinds[0];
    write_kind(path, k);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string entry = le16(TIFFTAG_SAMPLEFORMAT) + le16(TIFF_SHORT) + le32(1);
    const size_t where = bytes.rfind(entry);
    ASSERT_NE(where, std::string::npos);
    // SampleFormat, the highest tag of the directory, renamed 65000: an
    // unknown tag, still in order (the samples then read as unsigned)
    overwrite(path, where, le16(65000));

    TIFFErrorHandler before = TIFFSetWarningHandler(count_warning);
    for (int width : {1, 5}) {
        executor_in_use use(width);
        stored_read r(path, false);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        stored_read again(path + ",0", false);
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(again.err, "");
    }
    EXPECT_EQ(process_wide_warnings.load(), 0);
    // and the file does make libtiff warn, through that handler by default
    TIFFClose(TIFFOpen(path.c_str(), "r"));
    EXPECT_GT(process_wide_warnings.load(), 0);
    EXPECT_EQ(TIFFSetWarningHandler(before), (TIFFErrorHandler)count_warning);
}

namespace {

// The read of `name` by a host that takes rows, against the plain read: the
// same outcome and messages; when the record comes without data, every row
// came once and they are the plain read's samples.  Whether it came as rows.
bool expect_rows_as_record(const std::string &name, bool take)
{
    const host_read plain(name);
    rows_host host(take);
    const host_read r(name, &host);
    EXPECT_EQ(plain.code, r.code);
    EXPECT_EQ(plain.err, r.err);
    if (plain.code != 0 || r.code != 0)
        return false;
    EXPECT_EQ(std::vector<int>(plain.x.sizes, plain.x.sizes + 4), std::vector<int>(r.x.sizes, r.x.sizes + 4));
    EXPECT_EQ(plain.x.type, r.x.type);
    EXPECT_EQ(plain.x.channels, r.x.channels);
    EXPECT_TRUE(host.told); // a TIFF tells its shape first, as it is read
    EXPECT_TRUE(host.shape.sizes[0] == r.x.sizes[0] && host.shape.sizes[1] == r.x.sizes[1] &&
                host.shape.channels == r.x.channels && host.shape.type == r.x.type);
    if (r.x.data) {
        EXPECT_TRUE(plain.bytes == r.bytes);
        return false;
    }
    EXPECT_TRUE(take);
    EXPECT_STREQ(host.shape.format, "TIFF");
    EXPECT_TRUE(plain.bytes == rows_joined(host));
    return true;
}

} // namespace

// A host that takes rows gets the strips of one plane as rows, and every
// other kind, a host that does not take them, and a read in turn, a record.
TEST(TiffPieces, RowsForAHostThatTakesThem)
{
    scratch_dir dir;
    for (const tiff_kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "k.tif";
        write_kind(path, k);
        const bool as_rows = !k.tile && k.planar == C && k.bps % 8 == 0 && k.rows < k.h;
        {
            executor_in_use use(5);
            EXPECT_EQ(expect_rows_as_record(path, true), as_rows);
            EXPECT_FALSE(expect_rows_as_record(path, false));
        }
        EXPECT_FALSE(expect_rows_as_record(path, true)); // in turn
    }
}

// A strip that fails to decode, or that the file cuts short, stops the rows:
// the read goes again in turn, with its messages and its outcome.
TEST(TiffPieces, DamagedStripsGiveTheReadInTurnToAHostOfRows)
{
    scratch_dir dir;
    executor_in_use use(5);
    const std::string path = dir / "damaged.tif";
    write_kind(path, kinds[8]); // 16-bit Deflate, 7 rows a strip
    const auto at = strile(path, 60);
    overwrite(path, at.first + 2, std::string(40, '\x5a'));
    EXPECT_FALSE(expect_rows_as_record(path, true));
    EXPECT_THAT(host_read(path).err, testing::HasSubstr("ZIPDecode"));
    write_kind(path, kinds[7]); // RGB 8-bit LZW, 16 rows a strip
    const auto cut = strile(path, 20);
    ASSERT_EQ(truncate(path.c_str(), (off_t)(cut.first + cut.second / 2)), 0);
    EXPECT_FALSE(expect_rows_as_record(path, true));
    EXPECT_NE(host_read(path).code, 0);
}
