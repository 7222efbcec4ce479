// PNG, JPEG and TIFF reading: every PNG colour type and depth, JPEG files
// against djpeg, TIFF sample types and layouts against libtiff's writer and
// ImageMagick, packed depths, half floats and 64-bit integers, JPEG YCbCr
// against libtiff's RGBA reading, directories by name, standard input,
// damaged files, and sizes beyond the record's 32-bit limits.  Fixtures are made here, with libpng
// and libtiff calls, by hand, or by ImageMagick, tiffcp and cjpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats.h"
#include "quv_internal.h"
#include "host_rows.h"
#include "test_util.h"
#include "thread_executor.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// ---------------------------------------------------------------------------
// helpers

// Standard output of a shell command, which must succeed.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        abort();
    char buf[65536];
    size_t n;
    // fread's count is what gets appended, not a C string, so the zero bytes of binary output (raw
    // samples from convert, pictures from djpeg) come through whole.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives the shell's status, which is that of the last command in the line. A caller
    // that expects a tool to fail therefore ends its command with "; true", as the djpeg runs on
    // damaged files do. A bad status marks the test as failed but lets it go on: gtest's fatal
    // assertions need a void function, and this one returns the output.
    int status = pclose(p);
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// A pseudo-random byte sequence that is the same on every run.
struct noise {
    // The whole state of the generator. Two objects with the same seed give the same sequence,
    // which is what lets a test build one stream twice and compare or damage it.
    uint32_t s;
    explicit noise(uint32_t seed) : s(seed) {}
    // A linear congruential step modulo 2^32. Its low bits repeat quickly (the lowest merely
    // alternates, since both constants are odd), so the bottom 8 are dropped and a result lies in
    // 0 to 2^24 - 1. A caller that needs 32 random bits has to join two results.
    uint32_t next() { s = s * 1664525u + 1013904223u; return s >> 8; }
};

// One step of the generator per byte, of which the lowest 8 bits of the result are kept. Zero
// bytes occur too, so the string has to be used with its size.
std::string noise_bytes(size_t n, uint32_t seed)
{
    noise r(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)r.next();
    return s;
}

// A smooth picture, so that JPEG has something natural to compress.
std::string smooth_ppm(int w, int h, int channels, uint32_t seed)
{
    // The seed changes only the small noise added to the slopes, so pictures made with different
    // seeds look alike but differ in their bytes.
    noise r(seed);
    std::string s = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " +
                    std::to_string(h) + "\n255\n";
    // A sample is a slope in x, y and channel plus 0 to 23 of noise, wrapped at 256. At x = 2, y =
    // 3 in channel 1 the slope is 14 + 15 + 60 = 89, so the byte lies between 89 and 112. At the
    // far corner of a 29 x 17 colour picture the sum 196 + 80 + 120 = 396 wraps to 140, which
    // leaves some sharp edges among the smooth parts.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++)
                s.push_back((char)((x * 7 + y * 5 + c * 60 + (int)(r.next() % 24)) % 256));
    return s;
}

// The samples of a Netpbm file (P5, P6) as djpeg writes them.
std::string pnm_samples(const std::string &pnm, int *w, int *h, int *channels)
{
    int maxval, consumed = 0;
    char magic[3] = {0};
    // The %n at the end stores how many characters the header took and is not counted in sscanf's
    // result, hence 4 for the magic and three numbers. A header that does not parse gives an empty
    // string and leaves *channels unset. Comment lines inside the header are not understood.
    if (4 != sscanf(pnm.c_str(), "%2s %d %d %d%n", magic, w, h, &maxval, &consumed))
        return "";
    *channels = magic[1] == '5' ? 1 : 3;
    // One whitespace byte separates the maximum value from the samples. Exactly one is skipped,
    // because the first sample may itself have the value of a space or a newline.
    return pnm.substr((size_t)consumed + 1);
}

// Overwrites bytes in a copy, leaving the caller's good file for the next case. As long as the
// patch ends inside the string the length does not change, so the offsets of later chunks, markers
// and directories still hold. A patch with zero bytes must be built as a std::string with a count,
// since a plain literal would end at its first zero.
std::string at_offset(std::string bytes, size_t pos, const std::string &patch)
{
    bytes.replace(pos, patch.size(), patch);
    return bytes;
}

// Feeds a file to standard input through a pipe, as a shell would.
class stdin_from {
    // Descriptor of the real standard input, kept so that the destructor can put it back.
    int saved_;
public:
    explicit stdin_from(const std::string &bytes)
    {
        // The whole content is written before anybody reads, so it has to fit in the pipe's own
        // buffer or the write would block for good. Linux pipes hold 65536 bytes by default; 60000
        // stays below that. Larger input, or a short write, aborts the test program rather than
        // feeding a cut file.
        int p[2];
        if (bytes.size() > 60000 || pipe(p))
            abort();
        if (write(p[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            abort();
        // The write end must be closed here: the reader sees the end of the input only when no
        // descriptor for writing is left open, and this process is the reader as well.
        close(p[1]);
        saved_ = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        // The stdio stream remembers an end of file met by an earlier read. Without clearing it,
        // the next read from stdin could report the end at once although descriptor 0 now has new
        // data.
        clearerr(stdin);
    }
    ~stdin_from()
    {
        // Replacing descriptor 0 also closes the pipe's read end, its last descriptor, so input
        // left unread disappears with it and cannot reach the next test.
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }
    // A copy would hold the same saved descriptor, and the second destructor would restore from
    // and close a descriptor that is already closed.
    stdin_from(const stdin_from &) = delete;
    stdin_from &operator=(const stdin_from &) = delete;
};

// Full paths of the files in /tmp whose names start with the library's prefix, 13 characters long.
// Taken once before a read and again after it, the two sets show what the read left behind. If
// /tmp cannot be opened the set is empty.
std::set<std::string> library_temporaries()
{
    std::set<std::string> names;
    DIR *d = opendir("/tmp");
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (0 == strncmp(e->d_name, "quv_tmp_file_", 13))
            names.insert(std::string("/tmp/") + e->d_name);
    closedir(d);
    return names;
}

// Temporary files of the library made since `before` that still hold
// `bytes`: other processes' files hold something else.
std::vector<std::string> leftovers_holding(const std::set<std::string> &before, const std::string &bytes)
{
    // Two conditions pick out this test's leftovers: the name was not there before, and the
    // content equals what was piped in. The name alone would not do, because other test programs
    // may be making such files at the same moment.
    std::vector<std::string> left;
    for (const std::string &n : library_temporaries())
        if (!before.count(n) && file_contents(n) == bytes)
            left.push_back(n);
    return left;
}

// A refusal by size: what was counted, the count, and the limit.
testing::Matcher<const std::string &> refused_by_size(const std::string &count)
{
    // The limit is 2^31 - 1, the largest int. The text before the count ties the match to the
    // start of the message, and the two newlines to its end, so a longer message with extra text
    // after the limit does not match.
    return testing::AllOf(HasSubstr("): " + count + ", "), HasSubstr(" the limit of 2147483647\n\n"));
}

// ---------------------------------------------------------------------------
// PNG fixtures, written with libpng

struct png_rows {
    // Width and height in pixels; the colour type and depth are libpng's own values and go into
    // the header unchanged.
    int w, h, color_type, depth;
    bool interlace;
    // The rows as bytes in the file's own layout: several samples to a byte below 8 bits, high
    // byte first at 16 bits. pack_rows makes them from plain values.
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_color> palette;
    // Alpha of the first palette entries. It may be shorter than the palette; the entries beyond
    // it count as opaque.
    std::vector<png_byte> palette_alpha;
    // Whether trans_color is written. A flag is needed because black, all fields zero, is a valid
    // transparent colour.
    bool has_trans_color;
    png_color_16 trans_color;
};

// libpng's errors come back here; the fixture is broken if they do
bool write_png_plain(FILE *f, const png_rows *p, png_bytepp rows)
{
    // With no error handlers given, libpng prints its message and jumps back to the setjmp below.
    // A jump past C++ objects with destructors is undefined, so this function holds only plain
    // pointers, and the vectors that own the rows live in write_png, outside the jump.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)p->w, (png_uint_32)p->h, p->depth, p->color_type,
                 p->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!p->palette.empty())
        png_set_PLTE(png, info, p->palette.data(), (int)p->palette.size());
    if (!p->palette_alpha.empty())
        png_set_tRNS(png, info, p->palette_alpha.data(), (int)p->palette_alpha.size(), nullptr);
    if (p->has_trans_color)
        png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16 *>(&p->trans_color));
    // The rows have to be attached before png_write_png, which writes the header, palette,
    // transparency, data and end in one call. The identity transform sends the bytes as they
    // stand, so the caller is responsible for packing and for byte order.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void write_png(const std::string &path, const png_rows &p)
{
    // libpng wants an array of non-const row pointers, although it only reads them when writing.
    // The vector borrows the rows of p, which must outlive the call.
    std::vector<png_bytep> rows;
    for (auto &r : p.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // The result is kept until the file is closed, so a failure does not leak the stream, and the
    // data has reached the file before a test reads it. The assertions leave this helper alone;
    // the calling test goes on and then fails at its own read.
    bool ok = write_png_plain(f, &p, rows.data());
    fclose(f);
    ASSERT_TRUE(ok);
}

// Samples per pixel as stored in the file, which is less than what a read gives for palette images
// (one index becomes three or four channels) and for images with a transparent colour (one channel
// more).
int stored_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1; // grey, palette indices
    }
}

// Stored samples (one value each) packed into PNG rows.
std::vector<std::vector<png_byte>> pack_rows(const std::vector<int> &v, int w, int h, int channels, int depth)
{
    // A row is rounded up to whole bytes and the next begins on a fresh byte. 13 samples of 2 bits
    // are 26 bits and take 4 bytes, the last 6 bits staying zero.
    std::vector<std::vector<png_byte>> rows((size_t)h);
    const int per_row = w * channels;
    for (int y = 0; y < h; y++) {
        std::vector<png_byte> &r = rows[(size_t)y];
        r.assign(((size_t)per_row * depth + 7) / 8, 0);
        for (int i = 0; i < per_row; i++) {
            int s = v[(size_t)y * per_row + i];
            if (depth == 16) {
                r[2 * i] = (png_byte)(s >> 8);
                r[2 * i + 1] = (png_byte)s;
            } else {
                // The first sample goes to the high end of its byte. For 2-bit samples, number 5
                // starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. Depths 1, 2, 4 and 8
                // divide a byte evenly, so a sample does not cross into the next one. The OR
                // relies on the row having been filled with zeros.
                int bit = i * depth;
                r[bit / 8] |= (png_byte)(s << (8 - depth - bit % 8));
            }
        }
    }
    return rows;
}

// ImageMagick's decoding of a file, as raw samples of the given channels.
std::vector<int> magick_samples(const std::string &path, int channels, bool sixteen)
{
    // Indexed by the number of channels, 1 to 4, giving ImageMagick's names for raw output; the
    // empty entry is there to make the index fit. Sixteen-bit output is asked for high byte first,
    // and the loop below joins the pairs in that order whatever the machine's own order is.
    static const char *raw[] = {"", "gray", "graya", "rgb", "rgba"};
    std::string out = run(std::string("/usr/bin/convert '") + path + "' -depth " + (sixteen ? "16" : "8") +
                          " -endian MSB " + raw[channels] + ":-");
    std::vector<int> v;
    if (sixteen)
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            v.push_back((uint8_t)out[i] << 8 | (uint8_t)out[i + 1]);
    else
        for (char c : out)
            v.push_back((uint8_t)c);
    return v;
}

// ---------------------------------------------------------------------------
// TIFF fixtures

// Writes interleaved samples (native order, each in the smallest of 1, 2,
// 4, 8 or 16 bytes that holds it) with libtiff in the layout asked for.
// Depths other than 8, 16, 32, 64 and 128 bits are packed into each row
// the most significant bit first (samples beyond 64 bits stay blank).
struct tiff_fixture {
    // Samples per pixel, bits per sample and the TIFF sample format. For complex formats the bits
    // count both halves together, so a pair of floats is one sample of 64 bits.
    int spp, bps, fmt;
    bool separate = false, tiled = false, big_endian = false;
    // Tile width and length, used only when tiled is set. TIFF wants both to be multiples of 16.
    uint32_t tw = 16, tl = 16;
    uint16_t fill_order = FILLORDER_MSB2LSB;
};

// Size of one sample in the string given to write_tiff: 12 bits take 2 bytes, 24 take 4, 65 or 128
// take 16. For integers of up to 32 bits this is also the size of the type they are read back as,
// so written and read bytes can be compared directly.
size_t unpacked_bytes(int bps)
{
    return bps <= 8 ? 1 : bps <= 16 ? 2 : bps <= 32 ? 4 : bps <= 64 ? 8 : 16;
}

void write_tiff(const std::string &path, uint32_t w, uint32_t h, const tiff_fixture &s, const std::string &samples)
{
    // The letter after "w" fixes the file's byte order. The samples are handed over in the
    // machine's order in both cases, and libtiff swaps them when the two differ.
    TIFF *t = TIFFOpen(path.c_str(), s.big_endian ? "wb" : "wl");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)s.bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)s.fmt);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, (uint16_t)(s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_NONE);
    if (s.fill_order != FILLORDER_MSB2LSB)
        TIFFSetField(t, TIFFTAG_FILLORDER, s.fill_order);
    const size_t B = unpacked_bytes(s.bps), spp = (size_t)s.spp;
    // Depths that libtiff does not take as whole machine words. 24 is a multiple of 8 but has no
    // integer type of its own, so its samples come in 4 bytes and have to be squeezed into 3.
    const bool packed = s.bps % 8 != 0 || s.bps == 24;
    // Finds a sample in the interleaved input by pixel and channel, whatever layout is being
    // written. The tile and strip loops differ only in which of these they ask for.
    auto sample = [&](size_t x, size_t y, size_t c) { return samples.data() + ((y * w + x) * spp + c) * B; };
    // sample i of a row (of the image or of a tile)
    auto put = [&](char *row, size_t i, const char *from) {
        if (!packed) {
            memcpy(row + i * B, from, B);
            return;
        }
        uint64_t v = 0;
        memcpy(&v, from, B < 8 ? B : 8);
        // Copies the low bps bits of the sample, highest first. With 12 bits, sample 1 begins at
        // bit 12, which is mask 0x08 of byte 1, so 0x123 and 0x456 come out as 12 34 56. Bits
        // above the depth are left out; a 12-bit -1 stored as 0xFFFF writes FFF. Bits are only
        // ever set here, so the row must be blank beforehand.
        for (size_t b = 0; s.bps <= 64 && b < (size_t)s.bps; b++) {
            const size_t bit = i * (size_t)s.bps + b;
            if (v >> (s.bps - 1 - b) & 1)
                row[bit / 8] = (char)(row[bit / 8] | 0x80 >> bit % 8);
        }
    };
    // With separate planes there is one pass per channel and one sample per pixel in each;
    // otherwise a single pass writes all channels of a pixel side by side. A complex sample counts
    // as one channel, so its halves stay next to each other in its plane.
    const size_t planes = s.separate ? spp : 1, per_pixel = s.separate ? 1 : spp;
    if (s.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tl);
        std::string tile((size_t)TIFFTileSize(t), '\0');
        const size_t row_bytes = (size_t)TIFFTileRowSize(t);
        for (uint32_t y0 = 0; y0 < h; y0 += s.tl)
            for (uint32_t x0 = 0; x0 < w; x0 += s.tw)
                for (size_t p = 0; p < planes; p++) {
                    // Cleared for each tile: put only sets bits, and a tile over the right or
                    // bottom edge is filled only as far as the image reaches. libtiff still takes
                    // a full tile there, and the rest is written as zeros.
                    std::fill(tile.begin(), tile.end(), '\0');
                    for (uint32_t j = 0; j < s.tl && y0 + j < h; j++)
                        for (uint32_t k = 0; k < s.tw && x0 + k < w; k++)
                            for (size_t c = 0; c < per_pixel; c++)
                                put(&tile[j * row_bytes], k * per_pixel + c, sample(x0 + k, y0 + j, s.separate ? p : c));
                    ASSERT_NE(TIFFWriteTile(t, &tile[0], x0, y0, 0, (uint16_t)p), -1);
                }
    } else {
        // Two rows per strip, so that an image of more than two rows has several strips and one of
        // odd height ends in a short strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)2);
        std::string row((size_t)TIFFScanlineSize(t), '\0');
        // Planes on the outside, rows on the inside. Each plane has strips of its own, and libtiff
        // wants the scanlines of a strip in sequence, so going through the channels row by row
        // would jump between half-written strips.
        for (size_t p = 0; p < planes; p++)
            for (uint32_t y = 0; y < h; y++) {
                std::fill(row.begin(), row.end(), '\0');
                for (uint32_t x = 0; x < w; x++)
                    for (size_t c = 0; c < per_pixel; c++)
                        put(&row[0], x * per_pixel + c, sample(x, y, s.separate ? p : c));
                ASSERT_EQ(TIFFWriteScanline(t, &row[0], y, (uint16_t)p), 1);
            }
    }
    TIFFClose(t);
}

// A little-endian TIFF put together by hand, for damage libtiff would not
// write: the data first, then one directory of SHORT and LONG entries.
struct tiff_entry {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG
    // The values in the machine's order; hand_made_tiff writes them as 2 bytes for type 3 and as 4
    // bytes otherwise.
    std::vector<uint32_t> values;
};

std::string hand_made_tiff(const std::string &data, std::vector<tiff_entry> entries)
{
    // TIFF requires ascending tags in a directory. Sorting the copy here lets callers append a
    // field at the end of their list.
    std::sort(entries.begin(), entries.end(), [](const tiff_entry &a, const tiff_entry &b) { return a.tag < b.tag; });
    // The data starts right after the 8-byte header, so a strip or tile offset of 8 in the tests
    // means the first data byte. The directory has to begin at an even offset: 5 data bytes are
    // padded to 6 and the directory lands at 14.
    const uint32_t ifd = (uint32_t)(8 + data.size() + data.size() % 2);
    std::string out = "II" + le16(42) + le32(ifd) + data + std::string(data.size() % 2, '\0');
    std::string dir = le16((uint32_t)entries.size()), extra;
    // Where values too long for their entry go: after the 2-byte entry count, 12 bytes per entry
    // and the 4-byte link to the next directory. Computed ahead, because the entries that point
    // there are written first.
    uint32_t extra_at = ifd + 2 + 12 * (uint32_t)entries.size() + 4;
    for (const tiff_entry &e : entries) {
        std::string v;
        for (uint32_t x : e.values)
            v += e.type == 3 ? le16(x) : le32(x);
        dir += le16(e.tag) + le16(e.type) + le32((uint32_t)e.values.size());
        // Values of up to 4 bytes sit in the entry itself, filled up with zeros on the right;
        // longer ones are replaced by an offset. Two SHORT values stay inside, three take 6 bytes
        // and move out.
        if (v.size() <= 4) {
            dir += v + std::string(4 - v.size(), '\0');
        } else {
            dir += le32(extra_at + (uint32_t)extra.size());
            extra += v;
        }
    }
    // The zero is the link to the next directory, which ends the chain. A test that wants a broken
    // chain overwrites these four bytes.
    return out + dir + le32(0) + extra;
}

// ---------------------------------------------------------------------------

} // namespace

// ===========================================================================
// PNG

TEST(PngRead, EveryColourTypeAndDepth)
{
    struct png_case {
        const char *what;
        int color_type, depth;
        bool trns, interlace;
    };
    const png_case cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey 2, tRNS", PNG_COLOR_TYPE_GRAY, 2, true, false},
        {"grey 8, tRNS", PNG_COLOR_TYPE_GRAY, 8, true, false},
        {"grey 16, tRNS", PNG_COLOR_TYPE_GRAY, 16, true, false},
        {"grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"rgb 8, tRNS", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"rgb 16, tRNS", PNG_COLOR_TYPE_RGB, 16, true, false},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette 4, tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, false},
        {"palette 8, tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, false},
        {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"grey 16 interlaced", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"palette 2 interlaced, tRNS", PNG_COLOR_TYPE_PALETTE, 2, true, true},
    };
    scratch_dir dir;
    // 13 is not a multiple of 8, so rows below 8 bits end with unused bits that a reader must
    // skip, and the size is not square, so swapped dimensions would show.
    const int w = 13, h = 5;
    uint32_t seed = 1;
    for (const png_case &c : cases) {
        SCOPED_TRACE(c.what);
        const int stored = stored_channels(c.color_type);
        // The largest stored value: 1, 3, 15, 255 or 65535. It bounds the noise, scales the grey
        // levels and gives the size of the palette.
        const int top = (1 << c.depth) - 1;
        noise r(seed++);
        std::vector<int> v((size_t)w * h * stored);
        for (int &s : v)
            s = (int)(r.next() % (uint32_t)(top + 1));

        png_rows p = {w, h, c.color_type, c.depth, c.interlace, {}, {}, {}, false, {}};
        if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
            // The palette has an entry for each index the depth can hold, 4 of them at 2 bits, so
            // a random index is never outside it.
            for (int i = 0; i <= top; i++)
                p.palette.push_back({(png_byte)(r.next()), (png_byte)(r.next()), (png_byte)(r.next())});
            if (c.trns)
                for (int i = 0; i < (top + 1) / 2; i++) // entries past the list stay opaque
                    p.palette_alpha.push_back((png_byte)(i * 37 % 256));
        } else if (c.trns) { // the colour of the first pixel is the transparent one
            // Grey images use the gray field and colour images the other three. The modulo keeps
            // the indices inside the first pixel when there is a single stored channel: green then
            // repeats v[0] instead of taking the second pixel.
            p.has_trans_color = true;
            p.trans_color.gray = (png_uint_16)v[0];
            p.trans_color.red = (png_uint_16)v[0];
            p.trans_color.green = (png_uint_16)v[1 % stored];
            p.trans_color.blue = (png_uint_16)v[2 % stored];
            // Noise alone would seldom match the transparent colour again, least of all at 16
            // bits. Pixels 1, 4, 7 and so on are made equal to pixel 0, so both alpha values are
            // tested. This must come before the rows are packed, or file and expectation would
            // differ.
            for (int i = 1; i < w * h; i += 3) // and some more pixels have it
                for (int k = 0; k < stored; k++)
                    v[(size_t)i * stored + k] = v[(size_t)k];
        }
        p.rows = pack_rows(v, w, h, stored, c.depth);
        std::string path = dir / (std::string("p") + std::to_string(seed) + ".png");
        write_png(path, p);

        // what the expansion promises: 8-bit grey levels scaled to 0..255,
        // palette entries looked up, transparency as an alpha channel
        const bool sixteen = c.depth == 16;
        const int full = sixteen ? 65535 : 255;
        std::vector<int> expected;
        for (int i = 0; i < w * h; i++) {
            const int *px = &v[(size_t)i * stored];
            if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
                const png_color &e = p.palette[(size_t)px[0]];
                expected.insert(expected.end(), {e.red, e.green, e.blue});
                if (c.trns)
                    expected.push_back(px[0] < (int)p.palette_alpha.size() ? p.palette_alpha[(size_t)px[0]] : 255);
                continue;
            }
            // 255 is divisible by each of the small maxima, so the division is exact: 2-bit levels
            // become 0, 85, 170 and 255, and 4-bit levels are multiplied by 17. For 8 bits it
            // changes nothing.
            for (int k = 0; k < stored; k++)
                expected.push_back(sixteen ? px[k] : px[k] * 255 / top);
            // A pixel is transparent only if its stored samples all equal those of pixel 0,
            // compared at file depth before any scaling. The alpha is then 0, or the full value of
            // the output depth.
            if (c.trns)
                expected.push_back(std::equal(px, px + stored, v.begin()) ? 0 : full);
        }

        image_read got(path);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        // Derived from the expected samples, so the added alpha channel is counted: grey with a
        // transparent colour must come back with 2 channels, a palette with 3 or 4.
        const int channels = (int)(expected.size() / (size_t)(w * h));
        EXPECT_EQ(got.x.dimension, 2);
        EXPECT_EQ(got.x.sizes[0], w);
        EXPECT_EQ(got.x.sizes[1], h);
        EXPECT_EQ(got.x.pixel_dimension, channels);
        EXPECT_EQ(got.x.type, sixteen ? QUV_TYPE_UINT16 : QUV_TYPE_CHAR);
        EXPECT_FALSE(got.x.contiguous_data);
        std::vector<int> ours;
        for (size_t i = 0; i < got.samples(); i++)
            ours.push_back((int)got.value(i));
        // The result is checked against two sources: the rules computed above, and ImageMagick's
        // own reading. The second catches a fixture that does not hold what the first assumes.
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(ours, magick_samples(path, channels, sixteen));
    }
}

TEST(PngRead, SixteenBitSamplesKeepTheirValue)
{
    scratch_dir dir;
    // The two bytes of each sample differ, so a read that left them in file order on a
    // little-endian machine would give 0x3412 instead of 0x1234.
    png_rows p = {2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {{0x12, 0x34, 0xff, 0x01}}, {}, {}, false, {}};
    write_png(dir / "g.png", p);
    image_read got(dir / "g.png");
    ASSERT_EQ(got.code, 0);
    ASSERT_EQ(got.x.type, QUV_TYPE_UINT16);
    EXPECT_EQ(got.value(0), 0x1234);
    EXPECT_EQ(got.value(1), 0xff01);
}

TEST(PngRead, FromStandardInput)
{
    scratch_dir dir;
    png_rows p = {3, 2, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, false, {}};
    p.rows = pack_rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 3, 2, 3, 8);
    write_png(dir / "c.png", p);
    stdin_from in(file_contents(dir / "c.png"));
    image_read got("-");
    ASSERT_EQ(got.code, 0) << got.err;
    // The literal is octal, 1 to 18 in steps of one, and has no zero byte that would cut it short.
    EXPECT_EQ(got.bytes(), std::string("\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22"));
}

TEST(PngRead, DamagedFilesFailWithLibpngsMessage)
{
    scratch_dir dir;
    png_rows p = {64, 64, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, false, {}};
    std::vector<int> v(64 * 64 * 3);
    noise r(9);
    for (int &s : v)
        s = (int)(r.next() % 256);
    p.rows = pack_rows(v, 64, 64, 3, 8);
    write_png(dir / "good.png", p);
    const std::string good = file_contents(dir / "good.png");
    // Position of the chunk's type name, 4 bytes after its length field. The noise hardly
    // compresses, so there is enough image data after it for the patch at idat + 40 to fall inside
    // the stream.
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);

    struct damage {
        const char *what;
        std::string bytes;
        const char *libpng_says;
    };
    // The offsets follow the fixed start of a PNG: 8 signature bytes, the header chunk's length
    // and name, then the width at 16, the height at 20, five single bytes from 24 and the checksum
    // at 29. A cut at 20 bytes therefore ends just after the width.
    const damage cases[] = {
        {"bytes 4 to 7 not the signature's", at_offset(good, 4, "xxxx"), "libpng error: PNG file corrupted by ASCII conversion"},
        {"any first byte, then signature bytes gone", "XPNG", "libpng error"},
        {"cut inside the image data", good.substr(0, good.size() / 2), "libpng error"},
        {"cut inside the header", good.substr(0, 20), "libpng error"},
        {"image data checksum", at_offset(good, idat + 40, "\x55\xaa"), "libpng error"},
        {"header checksum", at_offset(good, 29, "\x01"), "IHDR: CRC error"},
        {"zero width", at_offset(good, 16, std::string(4, '\0')), "libpng error"},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "bad.png", c.bytes);
        image_read got(dir / "bad.png");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr(c.libpng_says));
        EXPECT_THAT(got.err, HasSubstr("): png error\n\n"));
    }
}

// PNG streams made by hand, chunk by chunk, so that each part can be
// damaged on its own: the rows are filtered here (each of the five filters
// in turn) and deflated raw, the zlib wrapper and checksum added apart.
struct png_stream {
    // The stream in its parts. The header holds the 13 data bytes of IHDR; the wrapper is the
    // 2-byte zlib header, deflated the raw compressed data, and adler the 4-byte checksum of the
    // uncompressed rows. A test changes one part and leaves the others valid.
    std::string ihdr, wrapper, deflated, adler;
    std::vector<std::string> before_iend; // chunks after the data
    size_t idat_bytes = 0;                // the data cut into chunks of this many (0: one)
    bool iend = true;

    static std::string be32(uint32_t v)
    {
        return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    }
    static std::string chunk(const std::string &type, const std::string &data)
    {
        // The checksum covers the type and the data but not the length. It is computed here from
        // what is passed in, so a chunk stays valid when its content is damaged, and the reader
        // gets past the CRC to the fault under test.
        const std::string body = type + data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size());
        return be32((uint32_t)data.size()) + body + be32((uint32_t)crc);
    }
    std::string idat_data() const { return wrapper + deflated + adler; }
    std::string bytes() const
    {
        std::string s = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
        const std::string d = idat_data();
        // The pieces are cut without regard to content, so the zlib header and checksum may be
        // split between chunks. The step is at least 1, which keeps the loop moving; with no data
        // at all there is simply no IDAT.
        const size_t step = idat_bytes ? idat_bytes : std::max<size_t>(d.size(), 1);
        for (size_t at = 0; at < d.size(); at += step)
            s += chunk("IDAT", d.substr(at, step));
        for (const std::string &c : before_iend)
            s += c;
        if (iend)
            s += chunk("IEND", "");
        return s;
    }
};

png_stream made_png(int w, int h, int depth, int color_type, uint32_t seed, int extra_rows = 0,
                    int window_bits = 15, bool repeat_rows = false)
{
    const int channels = stored_channels(color_type);
    // Whole bytes per sample, so this helper serves depths 8 and 16 only.
    const size_t row = (size_t)w * channels * (depth / 8);
    noise r(seed);
    std::string first_row(row, '\0');
    for (char &c : first_row)
        c = (char)r.next();
    std::string raw;
    // Each row is a filter number, 0 to 4 in turn, and then noise taken as bytes that are already
    // filtered. What pixels they stand for is not computed: the tests compare two decoders with
    // each other. extra_rows changes the data but not the height in the header, so -1 gives one
    // row too few.
    for (int y = 0; y < h + extra_rows; y++) {
        raw += (char)(y % 5);
        // With repeated rows the compressor finds its matches one row back, at a distance of the
        // row length plus the filter byte: 1 + 600 x 3 = 1801 for the large colour image.
        for (size_t i = 0; i < row; i++)
            raw += repeat_rows ? first_row[i] : (char)r.next();
    }
    png_stream p;
    p.ihdr = png_stream::be32((uint32_t)w) + png_stream::be32((uint32_t)h) + (char)depth + (char)color_type +
             std::string(3, '\0');
    // The zlib header: the high half of the first byte is the window's exponent less 8, the low
    // half is 8 for deflate, and the second byte makes the pair a multiple of 31. For 15 bits the
    // first byte is 0x78; 0x7800 leaves 30, so the second is 1.
    const int cinfo = window_bits - 8;
    const int cmf = cinfo << 4 | 8;
    p.wrapper = {(char)cmf, (char)(31 - (cmf * 256) % 31)};
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits ask for raw deflate without wrapper or checksum. The compressor uses
    // the full 32 KB window whatever window_bits says, so a header with 8 claims a 256-byte window
    // while the matches may reach further back.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the worst case, which lets one call with Z_FINISH end the
    // stream. The string is cut to the real size afterwards; bytes left over would be read as data
    // after the stream.
    p.deflated.resize(deflateBound(&z, (uLong)raw.size()));
    z.next_in = reinterpret_cast<Bytef *>(&raw[0]);
    z.avail_in = (uInt)raw.size();
    z.next_out = reinterpret_cast<Bytef *>(&p.deflated[0]);
    z.avail_out = (uInt)p.deflated.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    p.deflated.resize(z.total_out);
    deflateEnd(&z);
    // The checksum is taken over the filtered rows with their filter bytes, starting from 1, and
    // is stored high byte first.
    p.adler = png_stream::be32(
        (uint32_t)adler32(1, reinterpret_cast<const Bytef *>(raw.data()), (uInt)raw.size()));
    return p;
}

// What read_image gives for a file, decoded by the reader itself or by
// libpng alone, without and with an executor: all four must agree.
struct png_verdict {
    int code;
    std::string err, bytes;
    // Whether the reader decoded the rows itself. It is left out of the comparison below, since it
    // is meant to differ between two reads whose results must not.
    int decoded_here;
    bool operator==(const png_verdict &o) const { return code == o.code && err == o.err && bytes == o.bytes; }
};

png_verdict read_png_verdict(const std::string &path, bool here)
{
    // The switch is global, so the function turns it back on before it returns; a test that runs
    // later would otherwise read with libpng alone. The value that second call returns is taken as
    // whether the read was decoded here.
    png_decode_here(here);
    png_verdict v;
    {
        // The inner scope frees the image before the switch is set back. After a failed read the
        // samples are not looked at, and the verdict carries the code and messages alone.
        image_read got(path);
        v.code = got.code;
        v.err = got.err;
        v.bytes = got.code == 0 ? got.bytes() : "";
    }
    v.decoded_here = png_decode_here(true);
    return v;
}

// The same read by a host that takes rows: its samples, the record's or,
// when it came without data, the rows joined; and whether it did.
png_verdict read_png_verdict_as_rows(const std::string &path, bool *as_rows)
{
    // The host takes rows, and a successful read whose record has no data means that it got them.
    // A failed read is never counted as rows, even if some had arrived before the failure.
    rows_host host(true);
    const host_read r(path, &host);
    *as_rows = r.code == 0 && !r.x.data;
    if (*as_rows) {
        EXPECT_STREQ(host.shape.format, "PNG");
    }
    return {r.code, r.err, r.code != 0 ? "" : *as_rows ? rows_joined(host) : r.bytes, 0};
}

TEST(PngRead, RowsDecodedHereAsLibpngDecodesThem)
{
    scratch_dir dir;
    struct kind {
        int color_type, depth, w, h;
    };
    // every kind decoded here, small and large enough for two pieces at once
    const kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 8, 13, 7},        {PNG_COLOR_TYPE_GRAY, 16, 13, 7},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 13, 7},  {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 13, 7},
        {PNG_COLOR_TYPE_RGB, 8, 13, 7},         {PNG_COLOR_TYPE_RGB, 16, 13, 7},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 13, 7},   {PNG_COLOR_TYPE_RGB_ALPHA, 16, 13, 7},
        {PNG_COLOR_TYPE_GRAY, 8, 1, 1},         {PNG_COLOR_TYPE_RGB, 16, 1, 9},
        {PNG_COLOR_TYPE_GRAY, 16, 700, 800},    {PNG_COLOR_TYPE_RGB, 8, 500, 700},
    };
    uint32_t seed = 40;
    for (const kind &k : kinds) {
        // The trace names colour type, depth and size, since the kinds have no text of their own.
        SCOPED_TRACE(std::to_string(k.color_type) + "/" + std::to_string(k.depth) + " " +
                     std::to_string(k.w) + "x" + std::to_string(k.h));
        png_stream p = made_png(k.w, k.h, k.depth, k.color_type, seed++);
        // One chunk for everything, then a chunk for each byte, then 4093 bytes, which lines up
        // with neither rows nor samples. At one byte the decoder has to carry its state over a
        // chunk border at every possible place.
        for (size_t cut : {(size_t)0, (size_t)1, (size_t)4093}) {
            p.idat_bytes = cut;
            write_file(dir / "k.png", p.bytes());
            // libpng's verdict is taken once per file and serves as the reference for each width.
            // It must succeed, or the comparisons would only show that both fail alike.
            const png_verdict libpng = read_png_verdict(dir / "k.png", false);
            ASSERT_EQ(libpng.code, 0) << libpng.err;
            EXPECT_EQ(libpng.decoded_here, 0);
            for (int width : {1, 4, -4}) { // -4: 4, every thread busy
                executor_in_use ex(std::abs(width), width < 0);
                const png_verdict here = read_png_verdict(dir / "k.png", true);
                EXPECT_EQ(here.decoded_here, 1);
                EXPECT_TRUE(here == libpng) << here.err;
                // and as rows, where two pieces decode it (the inflating one
                // alone when the other comes late)
                bool as_rows = false;
                EXPECT_TRUE(read_png_verdict_as_rows(dir / "k.png", &as_rows) == libpng);
                // The size of the decoded samples. Kinds with alpha get 0, which is harmless
                // because those in the list are far below the threshold. The two large ones are
                // just above 1 MB (1048576 bytes): 700 x 800 x 2 = 1120000 and 500 x 700 x 3 =
                // 1050000.
                const size_t bytes = (size_t)k.w * k.h * (k.depth / 8) *
                                     (size_t)(k.color_type == PNG_COLOR_TYPE_GRAY ? 1 : k.color_type == PNG_COLOR_TYPE_RGB ? 3 : 0);
                // Rows are handed out only when two conditions meet: more than one thread, and at
                // least 1 MB of samples. Otherwise the record must come with its data as usual.
                EXPECT_EQ(as_rows, width != 1 && bytes >= ((size_t)1 << 20));
            }
        }
    }

    // the same stream damaged, each way libpng has a word for, and some it
    // has none for: the same outcome, messages and samples, whoever decodes
    const int w = 600, h = 600;
    // 600 x 600 x 3 = 1080000 bytes is over the 1 MB needed for two pieces, so the damaged files
    // go through the parallel decoder as well when there is an executor.
    const png_stream good = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7);
    // A row with its filter byte, 1801 bytes; row y's filter sits at 1801 x y in the inflated
    // data.
    const size_t line = 1 + (size_t)w * 3;
    auto filter_byte_at = [&](int y, char value) {
        // rewritten through the raw rows: inflate, change, deflate again
        png_stream p = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7);
        std::string raw(line * h, '\0');
        z_stream z;
        memset(&z, 0, sizeof z);
        EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(&p.deflated[0]);
        z.avail_in = (uInt)p.deflated.size();
        z.next_out = reinterpret_cast<Bytef *>(&raw[0]);
        z.avail_out = (uInt)raw.size();
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
        // Row 300 has filter 0 in the original, being a multiple of 5. Setting it to 4 gives a
        // sound file with other pixels, and 5 or 255 a number that PNG does not define.
        raw[line * (size_t)y] = value;
        uLongf n = compressBound((uLong)raw.size());
        std::string zl(n, '\0');
        EXPECT_EQ(compress(reinterpret_cast<Bytef *>(&zl[0]), &n, reinterpret_cast<const Bytef *>(raw.data()),
                           (uLong)raw.size()),
                  Z_OK);
        zl.resize(n);
        // compress makes a full zlib stream, which is cut into the three parts of png_stream: 2
        // header bytes, 4 checksum bytes at the end, and the raw data between. The checksum
        // belongs to the changed rows, so the filter number is the only thing wrong.
        p.wrapper = zl.substr(0, 2);
        p.deflated = zl.substr(2, zl.size() - 6);
        p.adler = zl.substr(zl.size() - 4);
        return p;
    };
    struct damage {
        const char *what;
        std::string bytes;
        bool decoded_here;
    };
    // Each case carries its finished bytes and whether the reader is expected to complete it
    // without handing the file to libpng. The default is that it is not, the outcome of damage to
    // the image data.
    std::vector<damage> cases;
    auto add = [&](const char *what, const png_stream &p, bool here = false) {
        cases.push_back({what, p.bytes(), here});
    };
    add("sound", good, true);
    {
        png_stream p = good;
        p.idat_bytes = 8192;
        add("sound, in 8 KB chunks", p, true);
        // the chunks after the data are libpng's to read, whoever decodes it
        const std::string text = png_stream::chunk("tEXt", std::string("Comment\0after the data", 22));
        // The copy has one bit of its last byte flipped, which is part of the CRC; the chunk's
        // length and content stay valid.
        std::string bad_crc = text;
        bad_crc.back() ^= 1;
        const std::vector<std::pair<const char *, std::vector<std::string>>> after = {
            {"a text chunk after the data", {text}},
            {"text, time and compressed text after the data",
             {text, png_stream::chunk("tIME", std::string("\x07\xea\x0c\x15\x11\x25\x1f", 7)),
              png_stream::chunk("zTXt", std::string("k\0\0\x78\x9c\x03\0\0\0\0\x01", 11))}},
            {"a time chunk of the wrong length", {png_stream::chunk("tIME", "xyz")}},
            {"a text chunk whose CRC is wrong", {bad_crc}},
            {"a private chunk", {png_stream::chunk("prVt", "whatever")}},
            {"an unknown critical chunk", {png_stream::chunk("CRIT", "x")}},
            {"a palette after the data", {png_stream::chunk("PLTE", std::string(6, '\x10'))}},
            {"a text chunk, then an empty IDAT", {text, png_stream::chunk("IDAT", "")}},
            {"a text chunk, then more image data", {text, png_stream::chunk("IDAT", "xy")}},
            {"a text chunk cut short", {text.substr(0, 20)}},
        };
        // p keeps the 8 KB chunks set above, so these files also have several IDATs. The
        // expectation is read from the case's name, so the words "cut short", "IDAT", "more image"
        // and "compressed" in the names have a meaning and must survive a rewording.
        for (const auto &a : after) {
            const std::string what = a.first;
            p.before_iend = a.second;
            // The cut chunk has to be the end of the file; an IEND after it would be taken as the
            // missing part of its data.
            p.iend = what.find("cut short") == std::string::npos;
            // libpng reads a compressed chunk with the zlib stream it keeps
            // for the image data: such chunks and more image data go back
            add(a.first, p, what.find("IDAT") == std::string::npos && what.find("more image") == std::string::npos &&
                                what.find("compressed") == std::string::npos);
        }
        p.before_iend = {png_stream::chunk("IDAT", "")};
        p.iend = true;
        add("an empty IDAT after the data", p);
        p.before_iend = {png_stream::chunk("IDAT", "xy")};
        add("two bytes more in an IDAT after the data", p);
        p.before_iend = {};
        p.iend = false;
        add("no IEND", p);
        p.iend = true;
        add("bytes after IEND", p, true);
        // Added to the finished bytes, because png_stream has no place for anything after IEND.
        cases.back().bytes += "trailing bytes";
        std::string s = good.bytes();
        // IEND is the last chunk, and its last byte belongs to the CRC. The image data is complete
        // by then, so the file is still decoded here, with whatever libpng says of the chunk.
        s[s.size() - 1] ^= 1;
        cases.push_back({"IEND's CRC", s, true});
        s = good.bytes();
        s.insert(s.size() - 4, "x");
        s[s.size() - 13] = 1;
        cases.push_back({"IEND with a byte in it", s, true});
        s = good.bytes();
        // Counted from the end: 12 bytes of IEND, 4 of the IDAT's CRC, and 2 of the 4 checksum
        // bytes of the zlib stream.
        s.resize(s.size() - 12 - 4 - 2);
        cases.push_back({"cut inside the checksum", s, false});
        s = good.bytes();
        s.resize(s.size() / 2);
        cases.push_back({"cut inside the data", s, false});
        s = good.bytes();
        s[s.size() - 12 - 1] ^= 1; // the last byte before IEND
        cases.push_back({"IDAT's CRC", s, false});
    }
    {
        png_stream p = good;
        // The last of the four bytes, in the zlib checksum; the chunk's CRC is computed afterwards
        // by bytes() and stays right. The two checks are thus tested apart.
        p.adler[3] ^= 1;
        add("the data's checksum", p);
        p = good;
        p.adler += "zz";
        add("bytes after the checksum", p);
        p = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7, -1);
        add("a row short", p);
        p = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7, 1);
        add("a row too many", p);
        add("filter 5 in the middle", filter_byte_at(h / 2, 5));
        add("filter 255 in the last row", filter_byte_at(h - 1, (char)255));
        add("the filters rewritten, sound", filter_byte_at(h / 2, 4), true);
        p = good;
        // 0x20 in the second header byte says that a preset dictionary is needed. The low five
        // bits are then computed anew so that the header is still a multiple of 31: 0x78 with 0x20
        // becomes 78 3F, 30783 = 31 x 993. Otherwise the header check would fail first and the
        // flag would not be tested.
        p.wrapper[1] = (char)(p.wrapper[1] | 0x20);
        p.wrapper[1] = (char)((p.wrapper[1] & 0xe0) | (31 - ((unsigned char)p.wrapper[0] * 256 + (p.wrapper[1] & 0xe0)) % 31));
        add("a preset dictionary", p);
        p = good;
        // The high half of 0x88 asks for a window of 2^16 bytes, twice what deflate allows, and
        // the second byte is again chosen to pass the check by 31.
        p.wrapper = {(char)0x88, (char)(31 - (0x88 * 256) % 31)};
        add("a window past 32 KB", p);
        p = good;
        p.wrapper[1] ^= 1;
        add("the wrapper's check", p);
        p = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7, 0, 8, true);
        add("a 256-byte window, matches 1801 bytes back", p);
        p = made_png(w, h, 8, PNG_COLOR_TYPE_RGB, 7, 0, 15, true);
        add("repeated rows, 32 KB window", p, true);
        std::string s = good.bytes();
        // Start of the first IDAT chunk, its length field being 4 bytes before the name. Inserting
        // at this place puts a chunk directly before the image data.
        const size_t idat = s.find("IDAT") - 4;
        const std::string text = png_stream::chunk("tEXt", std::string("a\0b", 3));
        s.insert(idat, text);
        cases.push_back({"a text chunk before the data", s, true});
        // Inserted at the same position in the same string, so this file has the compressed text
        // first, then the plain text of the case before, then the data.
        s.insert(idat, png_stream::chunk("zTXt", std::string("k\0\0\x78\x9c\x03\0\0\0\0\x01", 11)));
        cases.push_back({"and compressed text before the data", s, true});
        p = good;
        p.idat_bytes = 100000;
        s = p.bytes();
        // The second search starts behind the first IDAT's name and so finds the second one,
        // giving the border between two data chunks. 100000 bytes per chunk make sure there is a
        // second.
        s.insert(s.find("IDAT", s.find("IDAT") + 4) - 4, text);
        cases.push_back({"a text chunk between IDATs", s, false});
    }
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "d.png", c.bytes);
        // libpng's outcome is read afresh for each file, and the reads below have to match it in
        // code, messages and samples, be it a success or a failure.
        const png_verdict libpng = read_png_verdict(dir / "d.png", false);
        for (int width : {1, 3}) {
            executor_in_use ex(width);
            const png_verdict here = read_png_verdict(dir / "d.png", true);
            EXPECT_EQ(here.decoded_here, c.decoded_here ? 1 : 0);
            EXPECT_EQ(here.code, libpng.code);
            EXPECT_EQ(here.err, libpng.err);
            EXPECT_TRUE(here.bytes == libpng.bytes);
            // a host of rows has them all only from a sound decode here, and
            // otherwise libpng's outcome, whatever rows came first
            bool as_rows = false;
            const png_verdict rows = read_png_verdict_as_rows(dir / "d.png", &as_rows);
            EXPECT_EQ(rows.code, libpng.code);
            EXPECT_EQ(rows.err, libpng.err);
            EXPECT_TRUE(rows.bytes == libpng.bytes);
            // Rows need an executor, a decode completed here and a sound file. In the other cases
            // the host may have seen some rows, but the result must be what libpng gives.
            EXPECT_EQ(as_rows, width > 1 && c.decoded_here && libpng.code == 0);
        }
    }
}

// A header that the record could never hold is refused by its size before
// libpng allocates its rows, and without a libpng message.
TEST(PngRead, SizesBeyondTheLimitsAreRefusedFirst)
{
    struct huge {
        uint32_t w, h;
        int depth, color_type;
        const char *message;
    };
    // Samples are counted with their channels: 30000 x 30000 x 4 = 3600000000, and for a palette
    // with the 3 channels it expands to. The grey image has 1600000000 samples, which an int
    // holds; its bytes, twice as many, do not.
    const huge cases[] = {
        {30000, 30000, 8, PNG_COLOR_TYPE_RGB_ALPHA, "png image: 3600000000 samples"},
        {40000, 40000, 16, PNG_COLOR_TYPE_GRAY, "png image: 3200000000 bytes"},
        {30000, 30000, 8, PNG_COLOR_TYPE_PALETTE, "png image: 2700000000 samples"},
    };
    scratch_dir dir;
    for (const huge &c : cases) {
        SCOPED_TRACE(c.message);
        std::string ihdr = "IHDR";
        for (uint32_t v : {c.w, c.h})
            ihdr += std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
        ihdr += std::string{(char)c.depth, (char)c.color_type, 0, 0, 0};
        // Here the body begins with the type name, so the length field is the body's size less 4
        // while the checksum runs over all of it. The checksums must be right, or libpng would
        // stop at the header before the size is looked at.
        auto chunk = [](const std::string &body) {
            uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
            uint32_t n = (uint32_t)body.size() - 4;
            return std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n} + body +
                   std::string{(char)(crc >> 24), (char)(crc >> 16), (char)(crc >> 8), (char)crc};
        };
        std::string plte = c.color_type == PNG_COLOR_TYPE_PALETTE ? chunk("PLTE" + std::string(6, '\x10')) : "";
        // The data chunk is ten zero bytes and no valid zlib stream. It is enough, because the
        // refusal comes before any row is read.
        std::string file = "\x89PNG\r\n\x1a\n" + chunk(ihdr) + plte + chunk("IDAT" + std::string(10, '\0'));
        write_file(dir / "huge.png", file);
        image_read got(dir / "huge.png");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, refused_by_size(c.message));
        EXPECT_THAT(got.err, Not(HasSubstr("libpng")));
        EXPECT_THAT(got.err, Not(HasSubstr("png error")));
    }
}

// ===========================================================================
// JPEG

TEST(JpegRead, AgreesWithDjpeg)
{
    struct jpeg_case {
        const char *what;
        int channels;
        const char *cjpeg_options;
    };
    const jpeg_case cases[] = {
        {"grey baseline", 1, ""},
        {"colour baseline", 3, ""},
        {"colour progressive", 3, "-progressive"},
        {"colour without subsampling", 3, "-sample 1x1"},
        {"colour with restart markers", 3, "-restart 1"},
        {"grey optimised, arithmetic-free", 1, "-optimize -quality 40"},
    };
    scratch_dir dir;
    uint32_t seed = 20;
    for (const jpeg_case &c : cases) {
        SCOPED_TRACE(c.what);
        // 29 x 17 is no multiple of 8 or 16, so the last blocks in both directions are partly
        // outside the picture and have to be cut off.
        write_file(dir / "in.pnm", smooth_ppm(29, 17, c.channels, seed++));
        const std::string jpg = dir / "t.jpg";
        run(std::string("cjpeg ") + c.cjpeg_options + " '" + (dir / "in.pnm") + "' > '" + jpg + "'");
        int w, h, channels;
        // djpeg decodes with libjpeg's default settings, so the comparison can be exact although
        // JPEG loses detail: both sides start from the same compressed file, not from the picture
        // it was made of.
        std::string want = pnm_samples(run("djpeg -pnm '" + jpg + "'"), &w, &h, &channels);
        image_read got(jpg);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.x.dimension, 2);
        EXPECT_EQ(got.x.sizes[0], 29);
        EXPECT_EQ(got.x.sizes[1], 17);
        EXPECT_EQ(got.x.pixel_dimension, c.channels);
        EXPECT_EQ(got.x.type, QUV_TYPE_CHAR);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(got.bytes(), want);
    }
}

// ImageMagick writes Adobe CMYK files, stored inverted; it gives the true
// ink values back, while libjpeg hands over the stored ones.
TEST(JpegRead, FourComponentsAsStored)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(23, 11, 3, 5));
    const std::string jpg = dir / "c.jpg";
    run("/usr/bin/convert '" + (dir / "in.ppm") + "' -colorspace cmyk '" + jpg + "'");
    std::string inks = run("/usr/bin/convert '" + jpg + "' -depth 8 cmyk:-");
    image_read got(jpg);
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.x.pixel_dimension, 4);
    EXPECT_EQ(got.x.type, QUV_TYPE_CHAR);
    ASSERT_EQ(got.samples(), inks.size());
    std::string stored = inks;
    // The inversion is undone byte by byte: an ink value of 0 from ImageMagick is a stored 255.
    // The read makes no conversion, so its bytes have to equal the stored ones.
    for (char &b : stored)
        b = (char)(255 - (uint8_t)b);
    EXPECT_EQ(got.bytes(), stored);
}

TEST(JpegRead, FromStandardInputAsFromAFile)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(16, 9, 3, 7));
    run("cjpeg '" + (dir / "in.ppm") + "' > '" + (dir / "t.jpg") + "'");
    image_read named(dir / "t.jpg");
    ASSERT_EQ(named.code, 0);
    stdin_from in(file_contents(dir / "t.jpg"));
    image_read piped("-");
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.bytes(), named.bytes());
}

// Fatal libjpeg errors fail with libjpeg's own text, the one djpeg prints.
TEST(JpegRead, DamagedFilesFailWithLibjpegsText)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(40, 30, 3, 11));
    run("cjpeg '" + (dir / "in.ppm") + "' > '" + (dir / "t.jpg") + "'");
    const std::string good = file_contents(dir / "t.jpg");
    // Start of the baseline frame header. Counted from the marker, the precision is at 4, height
    // at 5, width at 7, the number of components at 9, and the first component's id, sampling and
    // table number from 10 to 12. The patches below use these offsets.
    const size_t sof = good.find("\xff\xc0");
    const size_t dht = good.find("\xff\xc4");
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(dht, std::string::npos);

    struct damage {
        const char *what;
        std::string bytes;
        const char *text; // what libjpeg says, when it is known beforehand
    };
    const damage cases[] = {
        {"cut before any frame", good.substr(0, 40), "JPEG datastream contains no image"},
        {"cut in a Huffman table", good.substr(0, dht + 30), nullptr},
        {"12-bit samples", at_offset(good, sof + 4, "\x0c"), "Unsupported JPEG data precision 12"},
        {"zero components", at_offset(good, sof + 9, std::string(1, '\0')), nullptr},
        {"zero height", at_offset(good, sof + 5, std::string(2, '\0')), nullptr},
        {"a marker cut short", at_offset(good, dht + 2, std::string(2, '\0')), nullptr},
        {"three components, one table id wrong", at_offset(good, sof + 12, "\x07"), nullptr},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "bad.jpg", c.bytes);
        // The order of the redirections matters: standard error goes to the pipe first, and then
        // standard output, the picture, is thrown away. djpeg fails on most of these files, hence
        // "true" at the end.
        std::string djpeg = run("djpeg '" + (dir / "bad.jpg") + "' 2>&1 > /dev/null; true");
        ASSERT_FALSE(djpeg.empty());
        // Drops the final newline, so that the search for the last newline finds the one before
        // the last line. If there is one line only, rfind gives npos, and npos + 1 is 0, the start
        // of the text.
        djpeg.pop_back(); // libjpeg's fatal text is the last line djpeg prints
        const std::string text = djpeg.substr(djpeg.rfind('\n') + 1);
        // Where the text is fixed in advance, djpeg is checked too; elsewhere its output is the
        // reference, which keeps the test free of wording that may differ between libjpeg builds.
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        image_read got(dir / "bad.jpg");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr("): " + text + "\n\n"));
    }
}

// A cut in the scan data is only a warning for libjpeg: the missing rows
// come grey, as djpeg shows them.
TEST(JpegRead, CutScanDataIsReadAsLibjpegFillsIt)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(64, 64, 3, 13));
    run("cjpeg '" + (dir / "in.ppm") + "' > '" + (dir / "t.jpg") + "'");
    const std::string good = file_contents(dir / "t.jpg");
    write_file(dir / "cut.jpg", good.substr(0, good.size() * 3 / 4));
    int w, h, channels;
    std::string want = pnm_samples(run("djpeg -pnm '" + (dir / "cut.jpg") + "' 2>/dev/null; true"), &w, &h, &channels);
    image_read got(dir / "cut.jpg");
    // The read succeeds although the file is cut, and the warning is shown nevertheless, so both
    // the code and the message are tested.
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_THAT(got.err, HasSubstr("Premature end of JPEG file"));
    EXPECT_EQ(got.bytes(), want);
}

TEST(JpegRead, SizesBeyondTheLimitsAreRefusedFirst)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(8, 8, 3, 17));
    run("cjpeg '" + (dir / "in.ppm") + "' > '" + (dir / "t.jpg") + "'");
    const std::string good = file_contents(dir / "t.jpg");
    // Only the height and width are changed, to 0x7530 = 30000 each. The scan data stays that of
    // an 8 x 8 picture, so a read that went on to decode would be seen by a different message.
    const size_t sof = good.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // height and width 30000: 2700000000 samples
    write_file(dir / "huge.jpg", at_offset(good, sof + 5, "\x75\x30\x75\x30"));
    image_read got(dir / "huge.jpg");
    EXPECT_EQ(got.code, 1);
    EXPECT_THAT(got.err, refused_by_size("jpeg image: 2700000000 samples"));
}

// ===========================================================================
// TIFF

TEST(TiffRead, EverySampleType)
{
    struct type_case {
        const char *what;
        tiff_fixture layout;
        uint32_t w, h;
        int pd, type;
    };
    // pd is the number of channels in the record. A complex sample counts as two, so 2 complex
    // samples per pixel give 4 channels of the type of one half. Samples below 8 bits are read
    // into one byte each.
    const type_case cases[] = {
        {"uint8 grey", {1, 8, SAMPLEFORMAT_UINT}, 7, 5, 1, QUV_TYPE_UINT8},
        {"uint8 rgb", {3, 8, SAMPLEFORMAT_UINT}, 7, 5, 3, QUV_TYPE_UINT8},
        {"uint16", {2, 16, SAMPLEFORMAT_UINT}, 7, 5, 2, QUV_TYPE_UINT16},
        {"uint16 big-endian", {2, 16, SAMPLEFORMAT_UINT, false, false, true}, 7, 5, 2, QUV_TYPE_UINT16},
        {"uint32", {1, 32, SAMPLEFORMAT_UINT}, 7, 5, 1, QUV_TYPE_UINT32},
        {"uint32 big-endian", {1, 32, SAMPLEFORMAT_UINT, false, false, true}, 7, 5, 1, QUV_TYPE_UINT32},
        {"int8", {1, 8, SAMPLEFORMAT_INT}, 7, 5, 1, QUV_TYPE_INT8},
        {"int16", {3, 16, SAMPLEFORMAT_INT}, 7, 5, 3, QUV_TYPE_INT16},
        {"int32", {1, 32, SAMPLEFORMAT_INT}, 7, 5, 1, QUV_TYPE_INT32},
        {"float", {2, 32, SAMPLEFORMAT_IEEEFP}, 7, 5, 2, QUV_TYPE_FLOAT},
        {"double big-endian", {1, 64, SAMPLEFORMAT_IEEEFP, false, false, true}, 7, 5, 1, QUV_TYPE_DOUBLE},
        {"complex int 16: two int8", {1, 16, SAMPLEFORMAT_COMPLEXINT}, 7, 5, 2, QUV_TYPE_INT8},
        {"complex int 32: two int16", {1, 32, SAMPLEFORMAT_COMPLEXINT}, 7, 5, 2, QUV_TYPE_INT16},
        {"complex int 64: two int32", {2, 64, SAMPLEFORMAT_COMPLEXINT}, 7, 5, 4, QUV_TYPE_INT32},
        {"complex float 64: two floats", {1, 64, SAMPLEFORMAT_COMPLEXIEEEFP}, 7, 5, 2, QUV_TYPE_FLOAT},
        {"complex float 128: two doubles", {1, 128, SAMPLEFORMAT_COMPLEXIEEEFP}, 7, 5, 2, QUV_TYPE_DOUBLE},
        {"1 bit, width 16", {1, 1, SAMPLEFORMAT_UINT}, 16, 3, 1, QUV_TYPE_UINT8},
        {"1 bit, two samples, width 12", {2, 1, SAMPLEFORMAT_UINT}, 12, 3, 2, QUV_TYPE_UINT8},
        {"2 bits, width 4", {1, 2, SAMPLEFORMAT_UINT}, 4, 5, 1, QUV_TYPE_UINT8},
        {"4 bits, three samples, width 6", {3, 4, SAMPLEFORMAT_UINT}, 6, 5, 3, QUV_TYPE_UINT8},
        {"uint16 separate planes", {3, 16, SAMPLEFORMAT_UINT, true}, 7, 5, 3, QUV_TYPE_UINT16},
        {"double separate planes", {2, 64, SAMPLEFORMAT_IEEEFP, true}, 7, 5, 2, QUV_TYPE_DOUBLE},
        {"uint16 tiles", {2, 16, SAMPLEFORMAT_UINT, false, true}, 37, 23, 2, QUV_TYPE_UINT16},
        {"float tiles, separate planes", {2, 32, SAMPLEFORMAT_IEEEFP, true, true}, 37, 23, 2, QUV_TYPE_FLOAT},
        {"complex float tiles", {1, 64, SAMPLEFORMAT_COMPLEXIEEEFP, false, true}, 20, 17, 2, QUV_TYPE_FLOAT},
        {"int8 tiles 16x32, separate", {3, 8, SAMPLEFORMAT_INT, true, true, false, 16, 32}, 37, 40, 3, QUV_TYPE_INT8},
        // a complex sample of a plane holds both halves: they stay together
        {"complex int, separate planes", {2, 32, SAMPLEFORMAT_COMPLEXINT, true}, 7, 5, 4, QUV_TYPE_INT16},
        {"complex double, separate planes", {2, 128, SAMPLEFORMAT_COMPLEXIEEEFP, true}, 7, 5, 4, QUV_TYPE_DOUBLE},
        {"complex float tiles, separate planes", {3, 64, SAMPLEFORMAT_COMPLEXIEEEFP, true, true}, 20, 17, 6,
         QUV_TYPE_FLOAT},
        {"complex int tiles, separate planes", {2, 16, SAMPLEFORMAT_COMPLEXINT, true, true}, 20, 17, 4,
         QUV_TYPE_INT8},
    };
    scratch_dir dir;
    uint32_t seed = 100;
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.what);
        const tiff_fixture &s = c.layout;
        const int stored_spp = c.pd;
        // Bytes of one sample in the record, not in the file: complex samples are split into
        // halves. For 64-bit complex floats with one sample per pixel this is 8 x 1 / 2 = 4.
        const size_t B = s.bps < 8 ? 1 : (size_t)c.layout.bps / 8 * (size_t)s.spp / (size_t)c.pd;
        std::string samples = noise_bytes((size_t)c.w * c.h * stored_spp * B, seed++);
        if (s.bps < 8)
            for (char &b : samples)
                b = (char)((uint8_t)b % (1 << s.bps));
        // On a little-endian machine the last byte of a float or double holds the sign and the top
        // of the exponent. Clearing its two highest bits keeps the exponent from being all ones,
        // so neither NaNs nor infinities occur.
        if (s.fmt == SAMPLEFORMAT_IEEEFP || s.fmt == SAMPLEFORMAT_COMPLEXIEEEFP) // no NaN patterns
            for (size_t i = 0; i < samples.size(); i += B)
                samples[i + B - 1] = (char)(samples[i + B - 1] & 0x3f);
        const std::string path = dir / "t.tif";
        write_tiff(path, c.w, c.h, s, samples);
        image_read got(path);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.dimension, 2);
        EXPECT_EQ(got.x.sizes[0], (int)c.w);
        EXPECT_EQ(got.x.sizes[1], (int)c.h);
        EXPECT_EQ(got.x.pixel_dimension, c.pd);
        EXPECT_EQ(got.x.type, c.type);
        EXPECT_EQ(got.x.tag, -42);
        EXPECT_EQ(got.x.format, QUV_FORMAT_TIFF); // what detection found
        EXPECT_EQ(got.bytes(), samples);
        // Reading separate planes from strips prints the size of a full row and of one plane's
        // row. Three planes of 16 bits and 7 pixels give "42,14". For separate planes in tiles the
        // message is not checked in this test.
        if (s.separate && !s.tiled && s.spp > 1) {
            const size_t row = (size_t)c.w * (size_t)s.bps / 8; // one plane's row
            EXPECT_EQ(got.err, "scanline_size,sls = " + std::to_string(row * s.spp) + "," + std::to_string(row) + "\n");
        } else if (!s.separate) {
            EXPECT_EQ(got.err, "");
        }
    }
}

// One picture in the layouts that tiffcp makes, each read as ImageMagick
// reads it.
TEST(TiffRead, LayoutsAgreeWithImageMagick)
{
    scratch_dir dir;
    write_file(dir / "in.ppm", smooth_ppm(37, 23, 3, 31));
    const std::string base8 = dir / "base8.tif", base16 = dir / "base16.tif";
    run("/usr/bin/convert '" + (dir / "in.ppm") + "' -depth 8 -compress none '" + base8 + "'");
    run("/usr/bin/convert '" + (dir / "in.ppm") + "' -evaluate multiply 257.3 -depth 16 -compress none '" + base16 + "'");
    struct layout_case {
        const char *what;
        std::string command; // writes the file named after it
        bool sixteen;
        const char *says;
    };
    // The start of each command, with the output file added in the loop. In the messages, a full
    // row of 37 pixels with 3 channels is 111 bytes and one plane's row 37, and at 16 bits twice
    // that.
    const std::string b8 = "tiffcp '" + base8 + "' ", b16 = "tiffcp '" + base16 + "' ";
    const std::string im16 = "/usr/bin/convert '" + (dir / "in.ppm") + "' -evaluate multiply 257.3 -depth 16 ";
    const layout_case cases[] = {
        {"strips of 5 rows", b8 + "-r 5", false, ""},
        {"one strip, lzw", b8 + "-c lzw -r 23", false, ""},
        {"separate planes", b8 + "-p separate", false, "scanline_size,sls = 111,37\n"},
        {"separate planes, deflate in strips of 10 rows", b8 + "-p separate -c zip -r 10", false,
         "scanline_size,sls = 111,37\n"},
        {"tiles 16x16", b8 + "-t -w 16 -l 16", false, ""},
        {"tiles 32x16, packbits", b8 + "-t -w 32 -l 16 -c packbits", false, ""},
        {"tiles, separate planes", b8 + "-t -w 16 -l 16 -p separate", false, "scanline_size,sls = 111,37\n"},
        {"tiles, separate planes, deflate", b8 + "-t -w 16 -l 48 -p separate -c zip", false,
         "scanline_size,sls = 111,37\n"},
        {"16 bits, strips", b16 + "-r 3", true, ""},
        {"16 bits, tiles, lzw with predictor", b16 + "-t -w 16 -l 16 -c lzw:2", true, ""},
        {"16 bits, big-endian", b16 + "-B", true, ""},
        {"16 bits, separate planes", im16 + "-interlace plane -compress none", true, "scanline_size,sls = 222,74\n"},
        {"16 bits, separate planes, deflate", im16 + "-interlace plane -compress zip", true,
         "scanline_size,sls = 222,74\n"},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "t.tif";
        run(c.command + " '" + path + "'");
        image_read got(path);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, c.says);
        EXPECT_EQ(got.x.sizes[0], 37);
        EXPECT_EQ(got.x.sizes[1], 23);
        EXPECT_EQ(got.x.pixel_dimension, 3);
        EXPECT_EQ(got.x.type, c.sixteen ? QUV_TYPE_UINT16 : QUV_TYPE_UINT8);
        std::vector<int> ours;
        for (size_t i = 0; i < got.samples(); i++)
            ours.push_back((int)got.value(i));
        EXPECT_EQ(ours, magick_samples(path, 3, c.sixteen));
    }
}

TEST(TiffRead, DirectoriesByName)
{
    scratch_dir dir;
    std::vector<std::string> pages;
    for (int k = 0; k < 3; k++) {
        std::string page = dir / ("page" + std::to_string(k) + ".tif");
        // Page k is 2 + k pixels wide and filled with 10k + 1, so both the width and the first
        // sample tell which page was read. The check below computes the value back from the width:
        // a width of 4 means page 2 and 21.
        write_tiff(page, 2 + k, 1, {1, 8, SAMPLEFORMAT_UINT}, std::string((size_t)(2 + k), (char)(10 * k + 1)));
        pages.push_back("'" + page + "'");
    }
    const std::string m = dir / "m.tif";
    run("tiffcp " + pages[0] + " " + pages[1] + " " + pages[2] + " '" + m + "'");
    write_file(dir / "b.png", file_contents(m)); // a TIFF whatever its name says
    png_rows p = {1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {{7}}, {}, {}, false, {}};
    write_png(dir / "real.png", p);

    struct name_case {
        std::string name;
        int width; // 0: fails
        std::string says;
    };
    // Names of the form "file,page". An empty page means the first, and leading zeros are dropped.
    // A number too long for an integer is still reported digit by digit. What follows the comma
    // must be digits, and the base must be a TIFF by its content; otherwise the whole name is
    // taken as that of a file.
    const name_case cases[] = {
        {m, 2, ""},
        {m + ",0", 2, ""},
        {m + ",", 2, ""},
        {m + ",1", 3, ""},
        {m + ",2", 4, ""},
        {m + ",002", 4, ""},
        // past the last directory: the pages there are, and the one asked
        {m + ",3", 0, "): \"" + m + "\" has 3 pages (0 to 2); page 3 asked\n"},
        {m + ",12", 0, "): \"" + m + "\" has 3 pages (0 to 2); page 12 asked\n"},
        {m + ",0012", 0, "): \"" + m + "\" has 3 pages (0 to 2); page 12 asked\n"},
        {m + ",99999999999999999999999999", 0,
         "): \"" + m + "\" has 3 pages (0 to 2); page 99999999999999999999999999 asked\n"},
        {dir / "page0.tif,1", 0, "): \"" + (dir / "page0.tif") + "\" has 1 page (0 to 0); page 1 asked\n"},
        {dir / "b.png,1", 3, ""},
        {m + ",2x", 0, "can not open file \""},
        {m + ",-1", 0, "can not open file \""},
        {dir / "real.png,1", 0, "can not open file \""},
        {dir / "missing.tif,1", 0, "can not open file \""},
        {"-" + m + ",1", 0, "can not open file \""},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        image_read got(c.name);
        if (c.width == 0) {
            EXPECT_EQ(got.code, 1);
            EXPECT_THAT(got.err, HasSubstr(c.says));
            continue;
        }
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.sizes[0], c.width);
        EXPECT_EQ(got.value(0), 10 * (c.width - 2) + 1);
    }
    // the open failure names the base file, not the whole name
    image_read missing(dir / "missing.tif,1");
    EXPECT_THAT(missing.err, HasSubstr("can not open file \"" + (dir / "missing.tif") + "\" in mode \"rb\""));
    // This base exists but is a PNG, so the comma is not understood as a page and the message has
    // the name with its ",1". For the missing file above, the base alone is named.
    image_read png(dir / "real.png,1");
    EXPECT_THAT(png.err, HasSubstr("can not open file \"" + (dir / "real.png,1") + "\" in mode \"rb\""));
}

TEST(TiffRead, CommaNamedTiffConditions)
{
    scratch_dir dir;
    write_tiff(dir / "a.tif", 1, 1, {1, 8, SAMPLEFORMAT_UINT}, "x");
    write_file(dir / "p.pgm", "P5 1 1 255\n\x07");
    // One byte, less than is needed to tell a TIFF from something else. It serves the last of the
    // failing names below.
    write_file(dir / "short", "I");
    EXPECT_TRUE(comma_named_tiff((dir / "a.tif,3").c_str()));
    EXPECT_TRUE(comma_named_tiff((dir / "a.tif,").c_str()));
    EXPECT_FALSE(comma_named_tiff((dir / "a.tif").c_str()));
    EXPECT_FALSE(comma_named_tiff((dir / "a.tif,3,x").c_str()));
    EXPECT_FALSE(comma_named_tiff((dir / "a.tif,+3").c_str()));
    EXPECT_FALSE(comma_named_tiff((dir / "p.pgm,1").c_str()));
    EXPECT_FALSE(comma_named_tiff("-,1"));
    EXPECT_FALSE(comma_named_tiff("-x.tif,1"));
    // base names that no buffer of the system's path length holds: not
    // directory names, and nothing is opened
    EXPECT_FALSE(comma_named_tiff((std::string(5000, 'a') + ",1").c_str()));
    EXPECT_FALSE(comma_named_tiff((std::string(4096, 'a') + ",1").c_str()));

    // a base that cannot be opened fails the read, as detection on a base
    // too short for it does
    const struct {
        std::string name, says;
    } failing[] = {
        {dir / "none,1", "can not open file \"" + (dir / "none") + "\" in mode \"rb\""},
        {dir / "short,1", "input file ended before expected"},
    };
    for (const auto &c : failing) {
        SCOPED_TRACE(c.name);
        image_read got(c.name);
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr(c.says));
    }
}

TEST(TiffRead, FromStandardInputThroughATemporaryFile)
{
    scratch_dir dir;
    const std::string samples = noise_bytes(9 * 4 * 3, 55);
    write_tiff(dir / "t.tif", 9, 4, {3, 8, SAMPLEFORMAT_UINT}, samples);
    const std::string file = file_contents(dir / "t.tif");
    // Taken before standard input is replaced, so a temporary file made by the read cannot be in
    // this set and would be reported as left over.
    const std::set<std::string> before = library_temporaries();
    {
        stdin_from in(file);
        image_read got("-");
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.bytes(), samples);
    }
    EXPECT_THAT(leftovers_holding(before, file), testing::IsEmpty());

    // a copy that libtiff refuses is removed too; the message names it
    const std::string damaged = "II*\0" + le32(0x7fffff00) + std::string(300, '\x01');
    {
        stdin_from in(damaged);
        image_read got("-");
        EXPECT_EQ(got.code, 1);
        const size_t at = got.err.find("could not open TIFF file \"/tmp/quv_tmp_file_");
        ASSERT_NE(at, std::string::npos) << got.err;
        // The fixed text up to the quote has 26 characters. The name after it has 24: 18 for
        // "/tmp/quv_tmp_file_" and 6 that vary. The file must be gone although its name is still
        // in the message.
        std::string name = got.err.substr(at + 26, 24);
        EXPECT_FALSE(exists(name)) << name;
    }
    EXPECT_THAT(leftovers_holding(before, damaged), testing::IsEmpty());
}

TEST(TiffRead, RefusedFilesAndTheirMessages)
{
    struct refusal {
        const char *what;
        tiff_fixture layout;
        uint32_t w;
        const char *message;
    };
    // For complex formats the message gives the size of one half, so 8 bits are refused as 4 and
    // 128-bit integers as 64. That 64-bit integers can be read on their own does not extend to the
    // halves of a pair.
    const refusal cases[] = {
        {"untyped samples", {1, 8, SAMPLEFORMAT_VOID}, 4, "unrecognized tiff sample format 4 (see tiff.h)"},
        {"complex int of 8 bits", {1, 8, SAMPLEFORMAT_COMPLEXINT}, 4, "unrecognized INT type of size 4 bits"},
        // integers of 1 to 32 bits and of 64 are read (PackedSamplesOfEveryDepth,
        // SixtyFourBitIntegersAsDoubles), and so are half floats; not these
        {"33-bit unsigned", {1, 33, SAMPLEFORMAT_UINT}, 4,
         "unrecognized UINT type of size 33 bits (tiff bits per sample from 1 to 32, or 64)"},
        {"65-bit signed", {1, 65, SAMPLEFORMAT_INT}, 4,
         "unrecognized INT type of size 65 bits (tiff bits per sample from 1 to 32, or 64)"},
        {"48-bit unsigned tiles", {1, 48, SAMPLEFORMAT_UINT, false, true}, 4,
         "unrecognized UINT type of size 48 bits (tiff bits per sample from 1 to 32, or 64)"},
        {"24-bit floats", {1, 24, SAMPLEFORMAT_IEEEFP}, 4, "unrecognized FLOAT type of size 24 bits"},
        {"64-bit untyped samples", {1, 64, SAMPLEFORMAT_VOID}, 4, "unrecognized tiff sample format 4 (see tiff.h)"},
        // the halves of complex samples keep the sizes of the sample types
        {"complex int of 128 bits", {1, 128, SAMPLEFORMAT_COMPLEXINT}, 4, "unrecognized INT type of size 64 bits"},
        {"complex int of 24 bits", {1, 24, SAMPLEFORMAT_COMPLEXINT}, 4, "unrecognized INT type of size 12 bits"},
        {"complex float of 32 bits", {1, 32, SAMPLEFORMAT_COMPLEXIEEEFP}, 4,
         "unrecognized FLOAT type of size 16 bits"},
    };
    scratch_dir dir;
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "t.tif";
        const uint32_t h = 3;
        const size_t B = unpacked_bytes(c.layout.bps);
        // Samples too deep to be written by the helper are left blank in the file. That does no
        // harm: the type is refused before a value matters.
        write_tiff(path, c.w, h, c.layout, std::string(c.w * h * (size_t)c.layout.spp * B, '\1'));
        image_read got(path);
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr(std::string("): ") + c.message + "\n\n"));
    }
}

// Subsampled YCbCr that is not JPEG-compressed is stored in blocks of
// luma and chroma samples, which libtiff's sizes count: rows and tiles are
// refused by the size libtiff gives them.
TEST(TiffRead, SubsampledColourIsRefused)
{
    struct subsampled {
        const char *what;
        int bps;
        bool tiled;
        const char *printed, *message;
    };
    // With 2 x 2 subsampling, 4 pixels share 4 luma and 2 chroma samples, 6 instead of 12, so
    // libtiff's sizes are half of the full ones. A row of 32 pixels takes 48 bytes, not 96; a 16 x
    // 16 tile 384, not 768; and at 12 bits 576, not 1152.
    const subsampled cases[] = {
        {"strips", 8, false, "scanline_size,sls = 96,48\n",
         "tiff rows of 32 pixels of 3 samples of 8 bits take 48 bytes in libtiff, not 96"},
        {"tiles", 8, true, "scanline_size,sls = 96,48\n",
         "tiff tiles of 384 bytes, 768 expected for 16x16 pixels of 3 samples of 8 bits"},
        // packed samples print no sizes first
        {"4-bit strips", 4, false, nullptr,
         "tiff rows of 32 pixels of 3 samples of 4 bits take 24 bytes in libtiff, not 48"},
        {"12-bit tiles", 12, true, nullptr,
         "tiff tiles of 576 bytes, 1152 expected for 16x16 pixels of 3 samples of 12 bits"},
    };
    scratch_dir dir;
    for (const subsampled &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "ycc.tif";
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (c.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            // The buffers take their size from libtiff, which counts the subsampled blocks. A size
            // computed from width, height and channels would be twice too large.
            std::string tile((size_t)TIFFTileSize(t), '\x40');
            for (uint32_t x0 = 0; x0 < 32; x0 += 16)
                ASSERT_NE(TIFFWriteTile(t, &tile[0], x0, 0, 0, 0), -1);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
            std::string strip((size_t)TIFFStripSize(t), '\x40');
            ASSERT_NE(TIFFWriteEncodedStrip(t, 0, &strip[0], (tmsize_t)strip.size()), -1);
        }
        TIFFClose(t);
        image_read got(path);
        EXPECT_EQ(got.code, 1);
        if (c.printed)
            EXPECT_THAT(got.err, HasSubstr(c.printed));
        else
            EXPECT_THAT(got.err, Not(HasSubstr("scanline_size")));
        EXPECT_THAT(got.err, HasSubstr(std::string("): ") + c.message + "\n\n"));
    }
}

// Values at every depth from 1 to 32 bits, in every layout, written packed
// by libtiff and read back as the smallest integer type that holds them:
// the record's bytes are the samples written.
TEST(TiffRead, PackedSamplesOfEveryDepth)
{
    struct packed_case {
        const char *what;
        tiff_fixture layout;
        uint32_t w, h;
        int type;
    };
    const int U = SAMPLEFORMAT_UINT, S = SAMPLEFORMAT_INT;
    // Odd widths leave part of the last byte of a row unused at most depths: 13 samples of 12 bits
    // are 156 bits in 20 bytes. Tiles also end in the middle of the image at 37 x 23, where
    // unpacking must stop at the image's edge and not the tile's.
    const packed_case cases[] = {
        {"1 bit, 13 wide, strips", {1, 1, U}, 13, 5, QUV_TYPE_UINT8},
        {"1 bit, 13 wide, tiles", {1, 1, U, false, true}, 13, 19, QUV_TYPE_UINT8},
        {"1 bit, 5 wide", {1, 1, U}, 5, 3, QUV_TYPE_UINT8},
        {"1 bit, 5 wide, tiles", {1, 1, U, false, true}, 5, 3, QUV_TYPE_UINT8},
        {"1 bit, two planes of strips", {2, 1, U, true}, 16, 3, QUV_TYPE_UINT8},
        {"1 bit, two planes, 13 wide, tiles 32x16", {2, 1, U, true, true, false, 32, 16}, 13, 19, QUV_TYPE_UINT8},
        {"1 bit, fill order 2", {1, 1, U, false, false, false, 16, 16, FILLORDER_LSB2MSB}, 13, 5, QUV_TYPE_UINT8},
        {"2 bits, three samples, 7 wide", {3, 2, U}, 7, 5, QUV_TYPE_UINT8},
        {"3 bits, two samples, 11 wide", {2, 3, U}, 11, 4, QUV_TYPE_UINT8},
        {"4 bits, three samples, 5 wide", {3, 4, U}, 5, 3, QUV_TYPE_UINT8},
        {"4 bits, three planes, strips", {3, 4, U, true}, 13, 5, QUV_TYPE_UINT8},
        {"4 bits, three planes, tiles", {3, 4, U, true, true}, 37, 23, QUV_TYPE_UINT8},
        {"4 bits, tiles 32 wide", {1, 4, U, false, true}, 32, 3, QUV_TYPE_UINT8},
        {"5 bits, big-endian", {1, 5, U, false, false, true}, 13, 5, QUV_TYPE_UINT8},
        {"6 bits, tiles", {2, 6, U, false, true}, 37, 23, QUV_TYPE_UINT8},
        {"7 bits, two planes", {2, 7, U, true}, 13, 5, QUV_TYPE_UINT8},
        {"10 bits", {1, 10, U}, 13, 5, QUV_TYPE_UINT16},
        {"12 bits, strips", {1, 12, U}, 37, 23, QUV_TYPE_UINT16},
        {"12 bits, three samples, strips", {3, 12, U}, 13, 5, QUV_TYPE_UINT16},
        {"12 bits, three planes, strips", {3, 12, U, true}, 13, 5, QUV_TYPE_UINT16},
        {"12 bits, three samples, tiles", {3, 12, U, false, true}, 37, 23, QUV_TYPE_UINT16},
        {"12 bits, three planes, tiles", {3, 12, U, true, true}, 37, 23, QUV_TYPE_UINT16},
        {"12 bits, big-endian, fill order 2", {1, 12, U, false, false, true, 16, 16, FILLORDER_LSB2MSB}, 13, 5,
         QUV_TYPE_UINT16},
        {"14 bits", {1, 14, U}, 13, 5, QUV_TYPE_UINT16},
        {"17 bits, two samples", {2, 17, U}, 13, 5, QUV_TYPE_UINT32},
        {"24 bits", {1, 24, U}, 13, 5, QUV_TYPE_UINT32},
        {"24 bits, three samples, big-endian", {3, 24, U, false, false, true}, 13, 5, QUV_TYPE_UINT32},
        {"24 bits, three planes, tiles", {3, 24, U, true, true}, 37, 23, QUV_TYPE_UINT32},
        {"31 bits, tiles 16x32", {1, 31, U, false, true, false, 16, 32}, 37, 40, QUV_TYPE_UINT32},
        {"signed, 1 bit", {1, 1, S}, 13, 3, QUV_TYPE_INT8},
        {"signed, 4 bits, tiles", {2, 4, S, false, true}, 37, 23, QUV_TYPE_INT8},
        {"signed, 12 bits, three planes", {3, 12, S, true}, 13, 5, QUV_TYPE_INT16},
        {"signed, 24 bits, big-endian", {1, 24, S, false, false, true}, 13, 5, QUV_TYPE_INT32},
        {"signed, 31 bits, three planes, tiles", {3, 31, S, true, true}, 20, 17, QUV_TYPE_INT32},
    };
    scratch_dir dir;
    uint32_t seed = 300;
    for (const packed_case &c : cases) {
        SCOPED_TRACE(c.what);
        const tiff_fixture &s = c.layout;
        const size_t B = unpacked_bytes(s.bps), n = (size_t)c.w * c.h * (size_t)s.spp;
        // For 12 bits the mask is 0xFFF and top 0x800. The shift is done in 64 bits before it is
        // narrowed.
        const uint32_t mask = (uint32_t)((1ULL << s.bps) - 1), top = 1u << (s.bps - 1);
        // the largest value, the top bit alone, the one below it, then noise
        noise r(seed++);
        std::string samples;
        for (size_t i = 0; i < n; i++) {
            uint32_t v = (i == 0 ? mask : i == 1 ? top : i == 2 ? top - 1 : r.next() ^ r.next() << 16) & mask;
            // Extends the sign by turning the top bit over and subtracting it. At 12 bits 0xFFF
            // becomes 0x7FF - 0x800 = -1, and 0x800 becomes 0 - 0x800 = -2048. The string then
            // holds what an int16 of that value holds, while the file gets the low 12 bits alone.
            if (s.fmt == S)
                v = (uint32_t)((int64_t)(v ^ top) - (int64_t)top); // the value of the field's two's complement
            samples.append((const char *)&v, B);
        }
        const std::string path = dir / "t.tif";
        write_tiff(path, c.w, c.h, s, samples);
        image_read got(path);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.x.sizes[0], (int)c.w);
        EXPECT_EQ(got.x.sizes[1], (int)c.h);
        EXPECT_EQ(got.x.pixel_dimension, s.spp);
        EXPECT_EQ(got.x.type, c.type);
        EXPECT_EQ(got.bytes(), samples);
    }
}

// The bits as the file holds them, written by hand: packed the most
// significant bit first (FillOrder 2: the least), each row from a byte.
TEST(TiffRead, PackedBitsAsTheFileHoldsThem)
{
    struct bits_case {
        const char *what;
        int bps, fmt, fill_order;
        uint32_t w, h;
        std::string data;
        std::vector<int64_t> values;
    };
    // The values can be followed by hand. E2 A2 is 111 000 101 010 001 and one spare bit: 7, 0, 5,
    // 2, 1. In the first case the 13 bits of a row end inside its second byte, and the next row
    // starts with 80. The bytes 83 1A of fill order 2 are C1 58 with the bits of each byte
    // reversed.
    const bits_case cases[] = {
        {"1 bit, 13 wide", 1, SAMPLEFORMAT_UINT, 1, 13, 2, bytes_of({0xC1, 0x58, 0x80, 0x08}),
         {1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"1 bit, fill order 2", 1, SAMPLEFORMAT_UINT, 2, 13, 1, bytes_of({0x83, 0x1A}),
         {1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1}},
        {"3 bits", 3, SAMPLEFORMAT_UINT, 1, 5, 1, bytes_of({0xE2, 0xA2}), {7, 0, 5, 2, 1}},
        {"12 bits, 3 wide", 12, SAMPLEFORMAT_UINT, 1, 3, 1, bytes_of({0x12, 0x34, 0x56, 0x78, 0x9A}),
         {0x123, 0x456, 0x789}},
        {"signed 12 bits", 12, SAMPLEFORMAT_INT, 1, 3, 1, bytes_of({0xFF, 0xF8, 0x00, 0x7F, 0xF0}),
         {-1, -2048, 2047}},
        {"24 bits", 24, SAMPLEFORMAT_UINT, 1, 2, 1, bytes_of({0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}),
         {0x123456, 0xABCDEF}},
        {"signed 24 bits", 24, SAMPLEFORMAT_INT, 1, 2, 1, bytes_of({0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x00}),
         {-2, -8388608}},
        {"32 bits of 31", 31, SAMPLEFORMAT_UINT, 1, 1, 2, bytes_of({0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x02}),
         {0x7FFFFFFF, 1}},
    };
    scratch_dir dir;
    for (const bits_case &c : cases) {
        SCOPED_TRACE(c.what);
        // One uncompressed strip with all rows: it starts at offset 8, where hand_made_tiff puts
        // the data, and the rows per strip equal the height. Tag 258 has the depth, 266 the fill
        // order and 339 the sample format.
        write_file(dir / "t.tif",
                   hand_made_tiff(c.data, {{256, 4, {c.w}}, {257, 4, {c.h}}, {258, 3, {(uint32_t)c.bps}}, {259, 3, {1}},
                                           {262, 3, {1}}, {266, 3, {(uint32_t)c.fill_order}}, {273, 4, {8}},
                                           {277, 3, {1}}, {278, 4, {c.h}}, {279, 4, {(uint32_t)c.data.size()}},
                                           {339, 3, {(uint32_t)c.fmt}}}));
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        ASSERT_EQ(got.samples(), c.values.size());
        std::vector<int64_t> values;
        for (size_t i = 0; i < got.samples(); i++)
            switch (got.x.type) {
            case QUV_TYPE_UINT8: values.push_back(got.at<uint8_t>(i)); break;
            case QUV_TYPE_UINT16: values.push_back(got.at<uint16_t>(i)); break;
            case QUV_TYPE_UINT32: values.push_back(got.at<uint32_t>(i)); break;
            case QUV_TYPE_INT16: values.push_back(got.at<int16_t>(i)); break;
            case QUV_TYPE_INT32: values.push_back(got.at<int32_t>(i)); break;
            default: ADD_FAILURE() << "type " << got.x.type;
            }
        EXPECT_EQ(values, c.values);
    }
}

// 16-bit floats become the floats of the same value, bit for bit: zeros
// of both signs, normal and subnormal values, infinities, NaNs with their
// sign and payload.
TEST(TiffRead, HalfFloatsAsFloats)
{
    const struct {
        uint16_t half;
        uint32_t bits;
    } values[] = {
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x3C00, 0x3F800000}, {0xC000, 0xC0000000},
        {0x3555, 0x3EAAA000}, {0x7BFF, 0x477FE000}, {0x0400, 0x38800000}, {0x0001, 0x33800000},
        {0x03FF, 0x387FC000}, {0x8201, 0xB8004000}, {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000},
        {0x7E00, 0x7FC00000}, {0xFE01, 0xFFC02000}, {0x7C01, 0x7F802000},
    };
    // the value of a finite half, from its fields
    auto value_of = [](uint16_t h) {
        // A normal half is (1024 + m) x 2^(e - 25): 0x3C00 has e = 15 and m = 0, so 1024 / 1024 =
        // 1. With e = 0 there is no hidden bit and the unit is 2^-24. Doubles hold these values
        // exactly.
        const int e = h >> 10 & 0x1F, m = h & 0x3FF;
        const double v = e ? std::ldexp(1024 + m, e - 25) : std::ldexp(m, -24);
        return h & 0x8000 ? -v : v;
    };
    struct half_case {
        const char *what;
        tiff_fixture layout;
        uint32_t w, h;
    };
    const half_case cases[] = {
        {"strips, two samples", {2, 16, SAMPLEFORMAT_IEEEFP}, 7, 5},
        {"big-endian", {1, 16, SAMPLEFORMAT_IEEEFP, false, false, true}, 7, 5},
        {"three planes", {3, 16, SAMPLEFORMAT_IEEEFP, true}, 7, 5},
        {"tiles, big-endian", {1, 16, SAMPLEFORMAT_IEEEFP, false, true, true}, 37, 23},
        {"tiles, two planes", {2, 16, SAMPLEFORMAT_IEEEFP, true, true}, 20, 17},
    };
    scratch_dir dir;
    for (const half_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 15 values are repeated through the image, and the smallest one has 35 samples, so
        // each value occurs in each layout.
        const size_t n = (size_t)c.w * c.h * (size_t)c.layout.spp, count = sizeof values / sizeof values[0];
        std::string samples;
        for (size_t i = 0; i < n; i++)
            samples.append((const char *)&values[i % count].half, 2);
        write_tiff(dir / "t.tif", c.w, c.h, c.layout, samples);
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.type, QUV_TYPE_FLOAT);
        EXPECT_EQ(got.x.pixel_dimension, c.layout.spp);
        ASSERT_EQ(got.samples(), n);
        for (size_t i = 0; i < n; i++) {
            const float f = got.at<float>(i);
            // Compared as bits, because a NaN is not equal to itself and -0 is equal to 0; a lost
            // sign or payload would pass a comparison of floats.
            uint32_t bits;
            memcpy(&bits, &f, 4);
            ASSERT_EQ(bits, values[i % count].bits) << "sample " << i;
            // An exponent of all ones marks infinities and NaNs, for which value_of has no
            // meaning. The others are checked a second time against the formula, which also tests
            // the table.
            if ((values[i % count].half & 0x7C00) != 0x7C00) {
                ASSERT_EQ((double)f, value_of(values[i % count].half)) << "sample " << i;
            }
        }
    }
}

// 64-bit integers become the nearest doubles: exact up to 2^53, ties to
// even beyond it.
TEST(TiffRead, SixtyFourBitIntegersAsDoubles)
{
    const double two53 = 9007199254740992.0, two63 = 9223372036854775808.0;
    // Beyond 2^53 doubles are 2 apart. 2^53 + 1 lies halfway and goes down to 2^53, whose last bit
    // is even, while 2^53 + 3 goes up to 2^53 + 4. A conversion that cuts instead of rounding
    // would fail on the second. The largest int64 rounds up to 2^63.
    const struct {
        int64_t stored;
        double value;
    } signed_values[] = {
        {0, 0.0}, {1, 1.0}, {-1, -1.0}, {(1LL << 53) - 1, two53 - 1}, {1LL << 53, two53}, {-(1LL << 53), -two53},
        {(1LL << 53) + 1, two53}, {-(1LL << 53) - 1, -two53}, {(1LL << 53) + 3, two53 + 4},
        {INT64_MAX, two63}, {INT64_MIN, -two63},
    };
    // Near 2^64 doubles are 2048 apart: 2^64 - 2048 is exact, and 2^64 - 1024 is halfway and
    // rounds up to 2^64. Values from 2^63 on would come out negative if the samples were taken as
    // signed.
    const struct {
        uint64_t stored;
        double value;
    } unsigned_values[] = {
        {0, 0.0}, {(1ULL << 53) - 1, two53 - 1}, {1ULL << 53, two53}, {(1ULL << 53) + 1, two53},
        {(1ULL << 53) + 3, two53 + 4}, {1ULL << 63, two63}, {(1ULL << 63) + 1, two63},
        {UINT64_MAX - 2047, 2 * two63 - 2048}, {UINT64_MAX - 1023, 2 * two63}, {UINT64_MAX, 2 * two63},
    };
    struct int64_case {
        const char *what;
        tiff_fixture layout;
        uint32_t w, h;
    };
    const int64_case cases[] = {
        {"signed, strips", {1, 64, SAMPLEFORMAT_INT}, 7, 5},
        {"signed, big-endian, two samples", {2, 64, SAMPLEFORMAT_INT, false, false, true}, 7, 5},
        {"signed, three planes", {3, 64, SAMPLEFORMAT_INT, true}, 7, 5},
        {"signed, tiles", {1, 64, SAMPLEFORMAT_INT, false, true}, 37, 23},
        {"unsigned, strips", {1, 64, SAMPLEFORMAT_UINT}, 7, 5},
        {"unsigned, big-endian", {1, 64, SAMPLEFORMAT_UINT, false, false, true}, 7, 5},
        {"unsigned, two planes of tiles", {2, 64, SAMPLEFORMAT_UINT, true, true}, 20, 17},
    };
    scratch_dir dir;
    for (const int64_case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool is_signed = c.layout.fmt == SAMPLEFORMAT_INT;
        const size_t n = (size_t)c.w * c.h * (size_t)c.layout.spp;
        const size_t count = is_signed ? sizeof signed_values / sizeof signed_values[0]
                                       : sizeof unsigned_values / sizeof unsigned_values[0];
        std::string samples;
        for (size_t i = 0; i < n; i++)
            samples.append(is_signed ? (const char *)&signed_values[i % count].stored
                                     : (const char *)&unsigned_values[i % count].stored,
                           8);
        write_tiff(dir / "t.tif", c.w, c.h, c.layout, samples);
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.type, QUV_TYPE_DOUBLE);
        EXPECT_EQ(got.x.pixel_dimension, c.layout.spp);
        ASSERT_EQ(got.samples(), n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(got.at<double>(i), is_signed ? signed_values[i % count].value : unsigned_values[i % count].value)
                << "sample " << i;
    }
}

// JPEG-compressed YCbCr comes as RGB, sample for sample what libtiff's own
// RGBA reading gives, whatever the subsampling, in strips or tiles.
TEST(TiffRead, JpegYcbcrAsLibtiffConvertsIt)
{
    struct jpeg_case {
        const char *what;
        uint16_t hs, vs;
        uint32_t tw, tl; // 0: strips of 16 rows
        uint32_t w, h;
    };
    const jpeg_case cases[] = {
        {"2x2, strips", 2, 2, 0, 0, 37, 23},
        {"2x2, tiles", 2, 2, 16, 16, 37, 23},
        {"2x1, strips", 2, 1, 0, 0, 37, 23},
        {"1x1, strips", 1, 1, 0, 0, 21, 9},
        {"4x2, tiles", 4, 2, 32, 16, 40, 33},
    };
    scratch_dir dir;
    for (const jpeg_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "ycc.tif";
        // The slopes stay within a byte for the sizes used: the first channel reaches 196 at x =
        // 39, the second 156 at y = 32, and the third falls to 90. A wrap would put a sharp edge
        // into the picture and raise the JPEG error.
        std::string rgb; // gentle slopes of three colours
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++)
                rgb += bytes_of({(int)(40 + 4 * x), (int)(60 + 3 * y), (int)(200 - 2 * x - y)});
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, c.hs, c.vs);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        // This setting belongs to the JPEG codec and exists only once the compression is set, so
        // it has to come after it. The file still stores YCbCr; libtiff converts on the way in.
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libtiff takes RGB
        if (c.tw) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tw);
            TIFFSetField(t, TIFFTAG_TILELENGTH, c.tl);
            // The buffer is not cleared between tiles, so the part of an edge tile outside the
            // image repeats older samples. Both readers decode the same file, and neither returns
            // those pixels.
            std::string tile((size_t)TIFFTileSize(t), '\0');
            for (uint32_t y0 = 0; y0 < c.h; y0 += c.tl)
                for (uint32_t x0 = 0; x0 < c.w; x0 += c.tw) {
                    for (uint32_t j = 0; j < c.tl && y0 + j < c.h; j++)
                        for (uint32_t k = 0; k < c.tw && x0 + k < c.w; k++)
                            memcpy(&tile[(j * c.tw + k) * 3], &rgb[((y0 + j) * c.w + x0 + k) * 3], 3);
                    ASSERT_NE(TIFFWriteTile(t, &tile[0], x0, y0, 0, 0), -1);
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
            for (uint32_t y = 0; y < c.h; y++)
                ASSERT_EQ(TIFFWriteScanline(t, const_cast<char *>(&rgb[y * c.w * 3]), y, 0), 1);
        }
        TIFFClose(t);

        std::vector<uint32_t> raster((size_t)c.w * c.h);
        t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t);
        // libtiff's RGBA reading puts the bottom row first unless told otherwise. With the top
        // left as origin the raster has the order of the record's rows, and the loop below drops
        // the alpha.
        ASSERT_EQ(TIFFReadRGBAImageOriented(t, c.w, c.h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
        TIFFClose(t);
        std::string libtiffs;
        for (uint32_t p : raster)
            libtiffs += bytes_of({(int)TIFFGetR(p), (int)TIFFGetG(p), (int)TIFFGetB(p)});

        image_read got(path);
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.x.sizes[0], (int)c.w);
        EXPECT_EQ(got.x.sizes[1], (int)c.h);
        EXPECT_EQ(got.x.pixel_dimension, 3);
        EXPECT_EQ(got.x.type, QUV_TYPE_UINT8);
        EXPECT_EQ(got.bytes(), libtiffs);
        // RGB close to the picture written, not luma and chroma
        double error = 0;
        // The comparison above would also hold for a file written with wrong colours. The mean
        // difference from the original, below 8 levels of 256, shows that the picture went in and
        // came out as RGB.
        for (size_t i = 0; i < rgb.size(); i++)
            error += std::abs((int)(uint8_t)rgb[i] - (int)got.at<uint8_t>(i));
        EXPECT_LT(error / (double)rgb.size(), 8.0);
    }
}

// A page past the last of a file of many fails, naming them; every page
// there is reads as it always has.
TEST(TiffRead, PagesPastTheLast)
{
    scratch_dir dir;
    const std::string path = dir / "f.tif";
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    for (uint32_t k = 0; k < 40; k++) {
        // TIFFWriteDirectory ends a page and the next starts with no fields, so they are set again
        // in each round. Page k is k + 1 pixels wide and filled with k, which identifies it twice.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1 + k);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::string row(1 + k, (char)k);
        ASSERT_EQ(TIFFWriteScanline(t, &row[0], 0, 0), 1);
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
    for (int k : {0, 1, 17, 39}) {
        image_read got(path + "," + std::to_string(k));
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.sizes[0], 1 + k);
        EXPECT_EQ(got.value(0), k);
    }
    for (const char *asked : {"40", "100", "0100", "18446744073709551616"}) {
        SCOPED_TRACE(asked);
        image_read got(path + "," + asked);
        EXPECT_EQ(got.code, 1);
        // The message gives the number without its leading zero. One is skipped, which is enough
        // for "0100". The last number asked is 2^64, one more than an unsigned 64-bit integer
        // holds, and must not wrap to page 0.
        const std::string page = asked[0] == '0' ? asked + 1 : asked;
        EXPECT_THAT(got.err, HasSubstr("): \"" + path + "\" has 40 pages (0 to 39); page " + page + " asked\n\n"));
    }

    // a directory that the chain points to beyond the end of the file ends
    // the pages there, and libtiff says why
    std::string one = hand_made_tiff("\x07\x07", {{256, 4, {2}}, {257, 4, {1}}, {258, 3, {8}}, {259, 3, {1}},
                                                 {262, 3, {1}}, {273, 4, {8}}, {277, 3, {1}}, {278, 4, {1}},
                                                 {279, 4, {2}}});
    // Two data bytes put the directory at 8 + 2 = 10. After its 2-byte count come nine entries of
    // 12 bytes, so the link is at 120. Page 0 still reads; only the step to page 1 meets the bad
    // link.
    const size_t next = 10 + 2 + 12 * 9; // the directory's link to the next
    write_file(dir / "chain.tif", at_offset(one, next, le32(0x7ffff000)));
    image_read first(dir / "chain.tif,0");
    ASSERT_EQ(first.code, 0) << first.err;
    image_read got(dir / "chain.tif,1");
    EXPECT_EQ(got.code, 1);
    EXPECT_THAT(got.err, HasSubstr("): \"" + (dir / "chain.tif") + "\" has 1 page (0 to 0); page 1 asked\n\n"));
    EXPECT_THAT(got.err, HasSubstr("TIFFReadDirectory"));
}

// Damage that libtiff's writer would never make, by hand: unreadable data,
// missing fields, absurd sizes.
TEST(TiffRead, DamagedFiles)
{
    auto strips = [](uint32_t w, uint32_t h, uint16_t spp, uint16_t planar, std::vector<uint32_t> offsets,
                     std::vector<uint32_t> counts, uint32_t rows_per_strip) {
        // The fields of a plain 8-bit image in strips. planar is 1 for interleaved samples and 2
        // for separate planes, in which case the offsets list the strips of plane 0 first, then
        // those of the next. The depth is repeated for each sample, as TIFF wants it.
        return std::vector<tiff_entry>{
            {256, 4, {w}}, {257, 4, {h}}, {258, 3, std::vector<uint32_t>(spp, 8)}, {259, 3, {1}},
            {262, 3, {1}}, {273, 4, offsets}, {277, 3, {spp}}, {278, 4, {rows_per_strip}},
            {279, 4, counts}, {284, 3, {planar}},
        };
    };
    // the entries with one field's values replaced, or added
    auto with = [](std::vector<tiff_entry> e, uint16_t tag, std::vector<uint32_t> values) {
        // A field that exists keeps its type and gets new values; a new one is added as SHORT. It
        // goes to the end, which is fine because hand_made_tiff sorts the entries. Calls can be
        // nested to change several fields.
        for (tiff_entry &f : e)
            if (f.tag == tag) {
                f.values = values;
                return e;
            }
        e.push_back({tag, 3, values});
        return e;
    };
    // Twelve bytes, three rows of 4, at offsets 8, 12 and 16 in the file. An offset of 0x7ffff000
    // lies far behind the end and makes one strip unreadable while the others are sound.
    const std::string rows = std::string(4, '\x11') + std::string(4, '\x22') + std::string(4, '\x33');
    struct damage {
        const char *what;
        std::string bytes;
        const char *message;
    };
    // The numbers in the read errors tell where it stopped: "1/3" is row 1 of 3, counted from 0,
    // and "0/2;2" is row 0 of 2 in plane 2. The absurd sizes are counted in the record's type:
    // 40000 x 30000 samples of 12 bits take 2 bytes each, 2400000000 in all.
    const damage cases[] = {
        {"directory beyond the end", "II*\0" + le32(0x7fffff00) + std::string(300, '\x01'),
         "could not open TIFF file \""},
        {"big-endian mark, little-endian rest", "MM\0*" + le32(0x08000000) + std::string(300, '\x01'),
         "could not open TIFF file \""},
        {"second strip beyond the end", hand_made_tiff(rows, strips(4, 3, 1, 1, {8, 0x7ffff000, 16}, {4, 4, 4}, 1)),
         "error reading tiff row 1/3"},
        {"second plane beyond the end",
         hand_made_tiff(rows, strips(2, 2, 3, 2, {8, 12, 0x7ffff000}, {4, 4, 4}, 2)),
         "tiff bad 0/2;2"},
        {"width 0: libtiff refuses it", hand_made_tiff(rows, strips(0, 3, 1, 1, {8}, {12}, 3)), "could not open TIFF file \""},
        {"height 0: so does it", hand_made_tiff(rows, strips(4, 0, 1, 1, {8}, {12}, 3)), "could not open TIFF file \""},
        {"absurd size", hand_made_tiff(rows, strips(30000, 30000, 3, 1, {8}, {12}, 30000)),
         "tiff image: 2700000000 samples"},
        {"absurd size, 4-byte samples",
         hand_made_tiff(rows, {{256, 4, {30000}}, {257, 4, {30000}}, {258, 3, {32}}, {259, 3, {1}}, {262, 3, {1}},
                               {273, 4, {8}}, {277, 3, {1}}, {278, 4, {30000}}, {279, 4, {12}}}),
         "tiff image: 3600000000 bytes"},
        // packed samples, half floats and 64-bit integers
        {"bits per sample 0: libtiff refuses it", hand_made_tiff(rows, with(strips(4, 3, 1, 1, {8}, {12}, 3), 258, {0})),
         "Cannot handle zero scanline size"},
        {"64-bit samples of two sample formats: so does it",
         hand_made_tiff(rows, with(with(strips(1, 1, 2, 1, {8}, {12}, 1), 258, {64, 64}), 339, {3, 2})),
         "Cannot handle different values per sample for \"SampleFormat\""},
        {"samples of 64 and 32 bits: so does it",
         hand_made_tiff(rows, with(with(strips(1, 1, 2, 1, {8}, {12}, 1), 258, {64, 32}), 339, {3, 3})),
         "Cannot handle different values per sample for \"BitsPerSample\""},
        {"4-bit rows, second strip beyond the end",
         hand_made_tiff(rows, with(strips(4, 3, 1, 1, {8, 0x7ffff000, 16}, {4, 4, 4}, 1), 258, {4})),
         "error reading tiff row 1/3"},
        {"12-bit planes, the third beyond the end",
         hand_made_tiff(rows, with(strips(2, 2, 3, 2, {8, 14, 0x7ffff000}, {6, 6, 6}, 2), 258, {12, 12, 12})),
         "tiff bad 0/2;2"},
        {"half floats, second strip beyond the end",
         hand_made_tiff(rows, with(with(strips(2, 3, 1, 1, {8, 0x7ffff000, 16}, {4, 4, 4}, 1), 258, {16}), 339, {3})),
         "error reading tiff row 1/3"},
        {"absurd size, 12-bit samples",
         hand_made_tiff(rows, with(strips(40000, 30000, 1, 1, {8}, {12}, 30000), 258, {12})),
         "tiff image: 2400000000 bytes"},
        {"absurd size, 64-bit integers",
         hand_made_tiff(rows, with(strips(20000, 20000, 1, 1, {8}, {12}, 20000), 258, {64})),
         "tiff image: 3200000000 bytes"},
    };
    scratch_dir dir;
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "bad.tif", c.bytes);
        image_read got(dir / "bad.tif");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr(c.message));
        EXPECT_THAT(got.err, HasSubstr("QUV_ERROR("));
    }
}

// Tiles that libtiff cannot deliver read as 0xFF bytes, contiguous or a
// single plane of separate ones; the rest of the image is intact.
TEST(TiffRead, UnreadableTilesReadAsOnes)
{
    // 20 x 4 pixels in tiles of 16 x 16: two tiles across, the second
    // clipped to 4 columns
    auto tiled = [](uint16_t spp, uint16_t planar, std::vector<uint32_t> offsets, std::vector<uint32_t> counts) {
        // The offsets and byte counts have one value per tile, in order across the image, and with
        // separate planes the tiles of plane 0 come before those of plane 1. The tile width and
        // length are entries 7 and 8 of this list, and the last cases change them by those
        // positions.
        return std::vector<tiff_entry>{
            {256, 4, {20}}, {257, 4, {4}}, {258, 3, std::vector<uint32_t>(spp, 8)}, {259, 3, {1}},
            {262, 3, {1}}, {277, 3, {spp}}, {284, 3, {planar}}, {322, 4, {16}}, {323, 4, {16}},
            {324, 4, offsets}, {325, 4, counts},
        };
    };
    auto with_bits = [](std::vector<tiff_entry> e, uint32_t bits) {
        // Changes the depth for all samples at once and keeps their number. The byte counts are
        // not adjusted, so the caller passes those that fit the new depth.
        for (tiff_entry &f : e)
            if (f.tag == 258)
                f.values.assign(f.values.size(), bits);
        return e;
    };
    std::string tile_a(256, '\0');
    // Column plus 16 times the row is the index itself, so each of the 256 bytes is different and
    // a byte taken from the wrong place shows. The tile's last byte is 255, like the fill value,
    // but it is in row 15, outside the 4 rows of the image.
    for (size_t i = 0; i < tile_a.size(); i++)
        tile_a[i] = (char)(i % 16 + 16 * (i / 16)); // column + 16 x row

    scratch_dir dir;
    {
        SCOPED_TRACE("contiguous, second tile beyond the end");
        // The first offset is sound, and the second points beyond the file. The read must still
        // succeed: columns 0 to 15 hold the tile and 16 to 19 the fill value.
        write_file(dir / "t.tif", hand_made_tiff(tile_a, tiled(1, 1, {8, 0x7ffff000}, {256, 256})));
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 20; x++)
                EXPECT_EQ(got.value((size_t)(20 * y + x)), x < 16 ? x + 16 * y : 0xFF) << x << "," << y;
    }
    {
        SCOPED_TRACE("separate planes, plane 1 of the first tile beyond the end");
        // offsets: tile 0 plane 0, tile 1 plane 0, tile 0 plane 1, tile 1 plane 1
        write_file(dir / "t.tif", hand_made_tiff(tile_a + tile_a, tiled(2, 2, {8, 8, 0x7ffff000, 264}, {256, 256, 256, 256})));
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        ASSERT_EQ(got.x.pixel_dimension, 2);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 20; x++) {
                // Index of the pixel's first channel; the second follows it. The failure must stay
                // in channel 1 of the first 16 columns, with channel 0 beside it intact.
                const size_t i = (size_t)(20 * y + x) * 2;
                EXPECT_EQ(got.value(i), x % 16 + 16 * y) << x << "," << y;
                EXPECT_EQ(got.value(i + 1), x < 16 ? 0xFF : x % 16 + 16 * y) << x << "," << y;
            }
    }
    {
        SCOPED_TRACE("1-bit tiles, the second beyond the end: its samples are ones");
        // tiles of 16 x 16 pixels, two bytes a row
        write_file(dir / "t.tif", hand_made_tiff(tile_a, with_bits(tiled(1, 1, {8, 0x7ffff000}, {32, 32}), 1)));
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.type, QUV_TYPE_UINT8);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 20; x++)
                EXPECT_EQ(got.value((size_t)(20 * y + x)), x < 16 ? (uint8_t)tile_a[2 * y + x / 8] >> (7 - x % 8) & 1 : 1)
                    << x << "," << y;
    }
    {
        SCOPED_TRACE("12-bit planes of tiles, the second plane beyond the end: 4095");
        // tiles of 16 x 16 pixels, 24 bytes a row
        const std::string tile_12 = tile_a + tile_a.substr(0, 128);
        write_file(dir / "t.tif",
                   hand_made_tiff(tile_12, with_bits(tiled(2, 2, {8, 8, 0x7ffff000, 8}, {384, 384, 384, 384}), 12)));
        image_read got(dir / "t.tif");
        ASSERT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.x.type, QUV_TYPE_UINT16);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 20; x++) {
                // Two 12-bit samples share 3 bytes. Column 2 begins at byte 3 and takes it with
                // the high half of byte 4; column 3 begins in the low half of byte 4 (3 x 3 / 2 =
                // 4) and ends with byte 5. That is why odd and even columns are put together
                // differently.
                const size_t i = (size_t)(20 * y + x) * 2, at = (size_t)(24 * y + x % 16 * 3 / 2);
                const int stored = x % 2 ? ((uint8_t)tile_12[at] & 15) << 8 | (uint8_t)tile_12[at + 1]
                                         : (uint8_t)tile_12[at] << 4 | (uint8_t)tile_12[at + 1] >> 4;
                EXPECT_EQ(got.value(i), stored) << x << "," << y;
                EXPECT_EQ(got.value(i + 1), x < 16 ? 4095 : stored) << x << "," << y;
            }
    }
    {
        SCOPED_TRACE("tile width 0: libtiff refuses it");
        auto e = tiled(1, 1, {8, 8}, {256, 256});
        e[7].values = {0};
        write_file(dir / "t.tif", hand_made_tiff(tile_a, e));
        image_read got(dir / "t.tif");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, HasSubstr("could not open TIFF file \""));
    }
    {
        SCOPED_TRACE("tiles of 4 gigapixels on a small image");
        auto e = tiled(1, 1, {8}, {256});
        // 65536 x 65536 = 4294967296 samples, while the image has 80. The size of the tile is
        // checked apart from that of the image, because a whole tile has to be held in memory to
        // read even a corner of it.
        e[7].values = {65536};
        e[8].values = {65536};
        write_file(dir / "t.tif", hand_made_tiff(tile_a, e));
        image_read got(dir / "t.tif");
        EXPECT_EQ(got.code, 1);
        EXPECT_THAT(got.err, refused_by_size("tiff tile: 4294967296 samples"));
    }
}
