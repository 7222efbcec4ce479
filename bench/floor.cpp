// The floor: what a file costs with the codec library alone.  A read decodes
// with libpng, libjpeg, libtiff, fread or strtod and converts into a fresh
// column-major double array, as Octave receives it; a write reorders a
// column-major array, as Octave holds it, into interleaved rows and encodes
// them with the settings of the library's own writers.  Each command prints
// the median over N runs of the whole operation and of the codec part alone,
// in seconds, and a checksum that keeps the work from being optimised away.
//
// usage: bench_floor read-png|read-jpeg|read-tiff|read-pfm|read-csv FILE [N]
//        bench_floor write-png|write-tiff|write-tiff-float SOURCE OUT [N]
#include "floor_kernels.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// after <cstdio>: jpeglib.h uses FILE and size_t without declaring them
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace {

// Ends the whole process with status 1. Being noreturn, it lets callers use a pointer or handle
// straight after their check, with no error path of their own.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "bench_floor: %s\n", what.c_str());
    exit(1);
}

// Monotonic time in seconds, so a change of the wall clock during a run can't distort a
// measurement. Only the difference of two calls means anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Takes its vector by value, so sorting leaves the caller's samples in run order. An even count
// averages the two middle values: 1, 2, 3, 10 gives 2.5. The vector must not be empty, which holds
// because the run count is at least 1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Uninitialised memory for n plain values, to be released with free(). Nothing is zeroed here, so
// the cost of first touching the pages falls on whoever fills the block.
template <class T> T *alloc(size_t n)
{
    T *p = static_cast<T *>(malloc(n * sizeof(T)));
    if (!p)
        die("out of memory");
    return p;
}

// Decoded interleaved samples, as the codec gives them.
struct samples {
    // Owned by the struct and freed by its destructor, so it must come from alloc(). Pass the
    // struct by pointer or reference: a copy would free the same block twice.
    void *data = nullptr;
    int w = 0, h = 0, d = 0;
    int kind = 0; // 1 uint8, 2 uint16, 3 float
    ~samples() { free(data); }
};

// --- decoders ---------------------------------------------------------------

bool png_decode_rows(png_structp png, png_infop info, FILE *f, samples *s)
{
    // libpng reports an error by jumping back here, which makes setjmp return nonzero. It has to
    // come before the calls that can fail; the caller then releases the libpng structs and the
    // file.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_info(png, info);
    // the library's transforms: no sample below a byte, palettes expanded
    png_set_packing(png);
    png_set_expand(png);
    // PNG stores 16-bit samples high byte first. Swapping gives the order a little-endian machine
    // needs to read them as uint16_t in convert().
    if (png_get_bit_depth(png, info) == 16)
        png_set_swap(png);
    // Must follow the transforms and precede the queries below: from here on the getters describe
    // the transformed rows. An opaque palette image, for example, now reports 3 channels instead
    // of 1, and its row size grows to match.
    png_read_update_info(png, info);
    s->w = (int)png_get_image_width(png, info);
    s->h = (int)png_get_image_height(png, info);
    s->d = png_get_channels(png, info);
    s->kind = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    const size_t row = png_get_rowbytes(png, info);
    s->data = alloc<uint8_t>(row * s->h);
    std::vector<png_bytep> rows(s->h);
    for (int y = 0; y < s->h; y++)
        rows[y] = (png_bytep)s->data + y * row;
    png_read_image(png, rows.data());
    // Reads on to the end of the file's chunks, so damage found after the last row still counts as
    // a failure. The null info drops any metadata found there.
    png_read_end(png, nullptr);
    return true;
}

void decode_png(const char *path, samples *s)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        die(std::string("cannot open ") + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        die("libpng setup failed");
    // The result is kept until the structs and the file are released, and only then turned into an
    // exit.
    bool ok = png_decode_rows(png, info, f, s);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    if (!ok)
        die(std::string("libpng failed on ") + path);
}

// Reads the file whole, taking its size from a seek to the end. An empty file, a failed size query
// or a short read ends the program, so callers get at least one byte.
std::vector<uint8_t> load_file(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        die(std::string("cannot open ") + path);
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> v(n > 0 ? (size_t)n : 0);
    if (n <= 0 || fread(v.data(), 1, v.size(), f) != v.size())
        die(std::string("cannot read ") + path);
    fclose(f);
    return v;
}

void decode_jpeg(const char *path, samples *s)
{
    std::vector<uint8_t> file = load_file(path);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err); // a damaged corpus file exits
    jpeg_create_decompress(&c);
    // The decoder reads from this buffer in place, so `file` must stay alive and unchanged until
    // decompression is finished.
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    s->w = (int)c.output_width;
    s->h = (int)c.output_height;
    s->d = c.output_components;
    s->kind = 1;
    const size_t row = (size_t)s->w * s->d;
    s->data = alloc<uint8_t>(row * s->h);
    while (c.output_scanline < c.output_height) {
        // Offers up to 8 rows a call, fewer at the bottom of the picture. libjpeg may deliver
        // fewer than offered, so the pointers are rebuilt from output_scanline each time: if 2 of
        // 8 arrive, the next batch starts 2 rows further down.
        JSAMPROW rows[8];
        int k = 0;
        for (; k < 8 && c.output_scanline + k < c.output_height; k++)
            rows[k] = (JSAMPROW)s->data + (c.output_scanline + k) * row;
        jpeg_read_scanlines(&c, rows, k);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

void decode_tiff(const char *path, samples *s)
{
    TIFF *t = TIFFOpen(path, "r");
    if (!t)
        die(std::string("cannot open ") + path);
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 8, fmt = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies TIFF's default for an absent tag. A missing bit depth
    // therefore becomes 1, not the 8 set above, and is refused below.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    s->w = (int)w;
    s->h = (int)h;
    s->d = spp;
    // Float is tested first and only at 32 bits. A 64-bit float or a 32-bit integer falls through
    // to 0, which ends the program before any buffer is sized.
    s->kind = fmt == 3 && bps == 32 ? 3 : bps == 16 ? 2 : bps == 8 ? 1 : 0;
    if (!s->kind)
        die(std::string("the floor reads 8, 16 or float samples only: ") + path);
    // Bytes per pixel over all its samples: 3 for 8-bit RGB, 4 for one float. The offsets below
    // are in these units because the buffer is addressed as bytes.
    const size_t pixel = (size_t)spp * (bps / 8), bytes = (size_t)w * h * pixel;
    s->data = alloc<uint8_t>(bytes);
    if (TIFFIsTiled(t)) { // each tile decoded, then its rows copied into place
        uint32_t tw = 0, tl = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
        for (uint32_t y0 = 0; y0 < h; y0 += tl)
            for (uint32_t x0 = 0; x0 < w; x0 += tw) {
                if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0)
                    die(std::string("libtiff failed on ") + path);
                // Tiles at the right and bottom edges are stored full size with padding, so only
                // the part inside the image is copied. With w = 8000 and 256-wide tiles the last
                // column starts at 7936 and gives 64 pixels.
                const uint32_t cols = std::min(tw, w - x0), rows = std::min(tl, h - y0);
                // Source rows are a full tile width apart even when fewer columns are copied,
                // while destination rows are an image width apart.
                for (uint32_t j = 0; j < rows; j++)
                    memcpy((uint8_t *)s->data + ((size_t)(y0 + j) * w + x0) * pixel,
                           tile.data() + (size_t)j * tw * pixel, cols * pixel);
            }
        TIFFClose(t);
        return;
    }
    // Byte offset of the next strip. Strips are decoded end to end, and advancing by the size
    // returned handles a last strip with fewer rows. The -1 asks for the whole strip.
    size_t at = 0;
    for (tstrip_t k = 0; k < TIFFNumberOfStrips(t); k++) {
        tmsize_t got = TIFFReadEncodedStrip(t, k, (uint8_t *)s->data + at, -1);
        if (got < 0)
            die(std::string("libtiff failed on ") + path);
        at += (size_t)got;
    }
    TIFFClose(t);
}

void decode_pfm(const char *path, samples *s)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        die(std::string("cannot open ") + path);
    char kind = 0;
    double scale = 0;
    // The fgetc consumes the single separator after the scale. Skipping whitespace in general
    // would be wrong here, since the first sample's bytes may look like blanks.
    if (fscanf(f, "P%c %d %d %lf", &kind, &s->w, &s->h, &scale) != 4 || fgetc(f) == EOF)
        die(std::string("bad PFM header in ") + path);
    s->d = kind == 'F' ? 3 : 1;
    s->kind = 3;
    const size_t n = (size_t)s->w * s->h * s->d;
    s->data = alloc<float>(n);
    if (fread(s->data, sizeof(float), n, f) != n)
        die(std::string("short PFM file ") + path);
    fclose(f);
}

// Picks the element type from `kind`, which must match what the decoder stored. X needs room for w
// * h * d doubles.
void convert(double *X, const samples &s)
{
    switch (s.kind) {
    case 1: floor_kernels::to_columns(X, (const uint8_t *)s.data, s.w, s.h, s.d); break;
    case 2: floor_kernels::to_columns(X, (const uint16_t *)s.data, s.w, s.h, s.d); break;
    default: floor_kernels::to_columns(X, (const float *)s.data, s.w, s.h, s.d); break;
    }
}

// The text table: shape from the separators, then strtod field by field
// straight into the column-major array (narrowed to float, as stored).
double *read_csv(const char *path, int *pw, int *ph, double *codec)
{
    double t0 = now();
    std::vector<uint8_t> file = load_file(path);
    file.push_back(0); // strtod stops at the end
    const char *b = (const char *)file.data(), *e = b + file.size() - 1;
    // Every row, the last included, must end in a newline to be counted. A table of 3 rows and 4
    // columns has 9 commas, and 9 / 3 + 1 gives the width 4.
    long rows = std::count(b, e, '\n'), commas = std::count(b, e, ',');
    if (rows <= 0)
        die(std::string("no rows in ") + path);
    const int h = (int)rows, w = (int)(commas / rows + 1);
    double *X = alloc<double>((size_t)w * h);
    const char *p = b;
    for (long k = 0; k < (long)w * h && p < e; k++) {
        while (p < e && (*p == ',' || *p == '\n'))
            p++;
        char *end;
        double v = strtod(p, &end);
        // strtod leaves `end` at `p` when it finds no number. Stepping over one character then
        // keeps the loop moving; the field is stored as 0.
        p = end == p ? p + 1 : end;
        // Field k in reading order is row k / w, column k % w. With w = 4 and h = 3, field 6 is
        // row 1, column 2 and lands at 2 * 3 + 1 = 7.
        X[(k % w) * (size_t)h + k / w] = (double)(float)v;
    }
    *pw = w;
    *ph = h;
    *codec = now() - t0;
    // The caller owns X and frees it. Parsing and placing are one pass, so the codec time covers
    // both, along with loading the file.
    return X;
}

// Samples every 4099th element, enough to make the result observable at little cost. It runs after
// the clock has stopped.
double checksum(const double *X, size_t n)
{
    double c = 0;
    for (size_t k = 0; k < n; k += 4099)
        c += X[k];
    return c;
}

int run_read(const std::string &what, const char *path, int runs)
{
    std::vector<double> total, codec;
    double sum = 0;
    for (int r = 0; r < runs; r++) {
        double t0 = now(), tc = 0;
        double *X;
        size_t n;
        if (what == "read-csv") {
            int w, h;
            X = read_csv(path, &w, &h, &tc);
            n = (size_t)w * h;
        } else {
            // Scoped to this block so that the decoded buffer is freed before the total is taken:
            // its release counts in the total but not in the codec time.
            samples s;
            if (what == "read-png")
                decode_png(path, &s);
            else if (what == "read-jpeg")
                decode_jpeg(path, &s);
            else if (what == "read-tiff")
                decode_tiff(path, &s);
            else if (what == "read-pfm")
                decode_pfm(path, &s);
            else
                die("unknown command " + what);
            tc = now() - t0;
            n = (size_t)s.w * s.h * s.d;
            X = alloc<double>(n); // fresh, as every Octave array is
            convert(X, s);
        }
        total.push_back(now() - t0);
        codec.push_back(tc);
        sum += checksum(X, n);
        free(X);
    }
    // The sum runs over all runs, so checksums compare only between calls with the same N.
    printf("%.6f %.6f %.17g\n", median(total), median(codec), sum);
    return 0;
}

// --- encoders ---------------------------------------------------------------

bool png_encode_rows(png_structp png, png_infop info, FILE *f, int w, int h, int d, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    // the library's settings: SUB on every row, zlib's run-length strategy
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    // This and the strategy must be set before png_write_png, which compresses the rows with them.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    // The depth is fixed at 8 because run_write lets only 8-bit sources reach this encoder.
    png_set_IHDR(png, info, w, h, 8, d == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

void encode_png(const char *out, const uint8_t *x, int w, int h, int d)
{
    FILE *f = fopen(out, "wb");
    if (!f)
        die(std::string("cannot create ") + out);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        die("libpng setup failed");
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; y++)
        rows[y] = (png_bytep)x + (size_t)y * w * d;
    bool ok = png_encode_rows(png, info, f, w, h, d, rows.data());
    png_destroy_write_struct(&png, &info);
    // on the disk before it counts as written, as the library's writes are
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that the file is closed, and its result checked, even when an earlier
    // step has failed.
    if (fclose(f) != 0 || !ok)
        die(std::string("libpng failed on ") + out);
}

// BigTIFF in one uncompressed strip: the library's layout for large images
void encode_tiff(const char *out, const void *x, int w, int h, int d, int bytes, int format)
{
    TIFF *t = TIFFOpen(out, "w8");
    if (!t)
        die(std::string("cannot create ") + out);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)d);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)(8 * bytes));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)format);
    // A strip as tall as the image makes strip 0 the whole picture, so a single write below
    // carries everything: 4096 x 4096 floats are 67108864 bytes.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)h);
    const tmsize_t n = (tmsize_t)w * h * d * bytes;
    if (TIFFWriteEncodedStrip(t, 0, const_cast<void *>(x), n) != n)
        die(std::string("libtiff failed on ") + out);
    // Closing writes out the directory, so it must come before the sync. fsync acts on the file,
    // not on the descriptor that wrote it, hence a fresh read-only one will do.
    TIFFClose(t);
    // on the disk before it counts as written, as the library's writes are
    const int fd = open(out, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0)
        die(std::string("cannot sync ") + out);
    close(fd);
}

// Turns decoded rows into the planar, column-major layout that to_rows later undoes. T must match
// s.kind. With w = 4, h = 3, d = 3, channel 2 of row 1, column 2 moves from index 20 to 2 * 12 + 2
// * 3 + 1 = 31.
template <class T> T *columns_of(const samples &s)
{
    T *X = alloc<T>((size_t)s.w * s.h * s.d);
    const T *x = (const T *)s.data;
    const size_t wh = (size_t)s.w * s.h;
    for (int j = 0; j < s.h; j++)
        for (int i = 0; i < s.w; i++)
            for (int l = 0; l < s.d; l++)
                X[l * wh + (size_t)i * s.h + j] = x[((size_t)j * s.w + i) * s.d + l];
    return X;
}

int run_write(const std::string &what, const char *source, const char *out, int runs)
{
    samples s;
    const bool as_float = what == "write-tiff-float";
    // Float sources are always read as TIFF; otherwise ".tif" anywhere in the path selects the
    // TIFF decoder and anything else is taken as PNG.
    if (as_float)
        decode_tiff(source, &s);
    else if (strstr(source, ".tif"))
        decode_tiff(source, &s);
    else
        decode_png(source, &s);
    // Guards the casts below, which trust the buffer to hold float or uint8_t samples.
    if (s.kind != (as_float ? 3 : 1))
        die(std::string("unexpected sample type in ") + source);
    const size_t n = (size_t)s.w * s.h * s.d;
    // the array as Octave holds it, made before the clock starts
    void *X = as_float ? (void *)columns_of<float>(s) : (void *)columns_of<uint8_t>(s);
    std::vector<double> total, codec;
    for (int r = 0; r < runs; r++) {
        double t0 = now();
        void *rows;
        if (as_float) {
            rows = alloc<float>(n);
            floor_kernels::to_rows((float *)rows, (const float *)X, s.w, s.h, s.d);
        } else {
            rows = alloc<uint8_t>(n);
            floor_kernels::to_rows((uint8_t *)rows, (const uint8_t *)X, s.w, s.h, s.d);
        }
        // Splits the run: allocating and reordering come before this point, encoding and syncing
        // after it.
        double t1 = now();
        if (what == "write-png")
            encode_png(out, (const uint8_t *)rows, s.w, s.h, s.d);
        else if (what == "write-tiff")
            encode_tiff(out, rows, s.w, s.h, s.d, 1, SAMPLEFORMAT_UINT);
        else if (as_float)
            encode_tiff(out, rows, s.w, s.h, s.d, 4, SAMPLEFORMAT_IEEEFP);
        else
            die("unknown command " + what);
        // Freed before the clock is read, so the release counts in both the codec time and the
        // total.
        free(rows);
        double t2 = now();
        total.push_back(t2 - t0);
        codec.push_back(t2 - t1);
    }
    free(X);
    // The 0 fills the checksum column, keeping the three fields run_read prints. The encoded data
    // goes to a file, so no checksum is needed to keep the work.
    printf("%.6f %.6f 0\n", median(total), median(codec));
    return 0;
}

// Accepts 1 to 1000 and nothing after the digits, so "5x" is refused. errno is cleared first
// because strtol sets it only on failure, and an old value would look like an overflow.
int runs_of(const char *arg)
{
    char *end;
    errno = 0;
    long n = strtol(arg, &end, 10);
    if (errno || *end || n < 1 || n > 1000)
        die(std::string("bad run count ") + arg);
    return (int)n;
}

} // namespace

// Only the prefix and the argument count are checked here; the run functions reject an unknown
// full name. N defaults to 5. Wrong usage returns 2, while die() exits with 1.
int main(int argc, char **argv)
{
    if (argc >= 3 && strncmp(argv[1], "read-", 5) == 0 && argc <= 4)
        return run_read(argv[1], argv[2], argc == 4 ? runs_of(argv[3]) : 5);
    if (argc >= 4 && strncmp(argv[1], "write-", 6) == 0 && argc <= 5)
        return run_write(argv[1], argv[2], argv[3], argc == 5 ? runs_of(argv[4]) : 5);
    fprintf(stderr, "usage: bench_floor read-png|read-jpeg|read-tiff|read-pfm|read-csv FILE [N]\n"
                    "       bench_floor write-png|write-tiff|write-tiff-float SOURCE OUT [N]\n");
    return 2;
}
