// The benchmark corpus: photograph-sized images of smooth gradients plus
// noise from a fixed seed, written with the codec libraries themselves so
// that every machine makes the same bytes.  A file is made only when it is
// missing; each is written under a temporary name and renamed when complete,
// so an interrupted run never leaves a truncated file in the cache.
//
// usage: bench_corpus DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// after <cstdio>: jpeglib.h uses FILE and size_t without declaring them
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

// Bump when the content changes: a stale cache is then made again.
const char *const corpus_version = "1";

// xorshift64*: the same sequence everywhere, unlike rand()
struct noise {
    uint64_t s;
    explicit noise(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    // uniform integer in [-a, a]
    int centered(int a) { return (int)(next() >> 33) % (2 * a + 1) - a; }
};

// A triangle wave in [0, 1] of the given period: smooth structure without
// relying on libm's last bits.
double tri(double t, double period)
{
    double u = t / period;
    u -= (double)(long long)u;
    if (u < 0)
        u += 1;
    return u < 0.5 ? 2 * u : 2 - 2 * u;
}

// Smooth content in [0, 1] for channel c at (x, y) of a w x h picture.
double smooth(int x, int y, int c, int w, int h)
{
    double gx = (double)x / (w > 1 ? w - 1 : 1), gy = (double)y / (h > 1 ? h - 1 : 1);
    double grad = c == 0 ? gx : c == 1 ? gy : 0.5 * (gx + gy);
    double wave = tri(x + 2.0 * y + 97.0 * c, 700.0) * tri(3.0 * x - y + 1000.0, 1100.0);
    // fine texture, so that JPEG has detail to code, as in a photograph
    double fine = tri(0.9 * x + 1.7 * y + 3.0 * c, 9.0) * tri(1.3 * x - 0.6 * y, 23.0);
    return 0.5 * grad + 0.38 * wave + 0.12 * fine;
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

std::vector<uint8_t> bytes_image(int w, int h, int d, uint64_t seed)
{
    std::vector<uint8_t> v((size_t)w * h * d);
    noise n(seed);
    size_t k = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < d; c++)
                v[k++] = (uint8_t)clamp((int)(8 + 239 * smooth(x, y, c, w, h)) + n.centered(4), 0, 255);
    return v;
}

std::vector<uint16_t> words_image(int w, int h, uint64_t seed)
{
    std::vector<uint16_t> v((size_t)w * h);
    noise n(seed);
    size_t k = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[k++] = (uint16_t)clamp((int)(2000 + 61000 * smooth(x, y, 0, w, h)) + n.centered(300), 0, 65535);
    return v;
}

// Non-integral values: a float read through a 16-bit path would lose them.
std::vector<float> floats_image(int w, int h, int d, double scale, uint64_t seed)
{
    std::vector<float> v((size_t)w * h * d);
    noise n(seed);
    size_t k = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < d; c++)
                v[k++] = (float)(scale * (smooth(x, y, c, w, h) + n.centered(500) * 1e-5) + 0.03125);
    return v;
}

[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "bench_corpus: %s\n", what.c_str());
    exit(1);
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// setjmp lives in a frame of its own with nothing to destroy
bool png_write_rows(png_structp png, png_infop info, FILE *f, int w, int h, int bits, int color,
                    png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bits, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

void write_png(const std::string &path, const void *data, int w, int h, int d, int bits)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        die("libpng setup failed");
    const size_t row = (size_t)w * d * (bits / 8);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; y++)
        rows[y] = (png_bytep)data + (size_t)y * row;
    const int color = d == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    bool ok = png_write_rows(png, info, f, w, h, bits, color, rows.data());
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0 || !ok)
        die("writing " + path + " failed");
}

void write_jpeg(const std::string &path, const uint8_t *data, int w, int h, int quality)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err); // a fatal error exits: fine for a corpus tool
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = (JSAMPROW)(data + (size_t)c.next_scanline * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    if (fclose(f) != 0)
        die("writing " + path + " failed");
}

// Classic (not Big) TIFF, uncompressed, libtiff's default strips: what
// cameras and most programs write.
void write_tiff(const std::string &path, const void *data, int w, int h, int d, int bits, int format)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        die("cannot create " + path);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)d);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const size_t row = (size_t)w * d * (bits / 8);
    for (int y = 0; y < h; y++)
        if (TIFFWriteScanline(t, (uint8_t *)data + (size_t)y * row, y, 0) < 0)
            die("writing " + path + " failed");
    TIFFClose(t);
}

// A stack: `pages` directories of one 16-bit gray page each, uncompressed,
// as microscopes and tifffile write them.
void write_tiff_stack(const std::string &path, int w, int h, int pages)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        die("cannot create " + path);
    for (int k = 0; k < pages; k++) {
        const std::vector<uint16_t> page = words_image(w, h, 1000 + k);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)16);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)SAMPLEFORMAT_UINT);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)h);
        const tmsize_t n = (tmsize_t)w * h * 2;
        if (TIFFWriteEncodedStrip(t, 0, const_cast<uint16_t *>(page.data()), n) != n || !TIFFWriteDirectory(t))
            die("writing " + path + " failed");
    }
    TIFFClose(t);
}

// A large float raster as GIS programs write it: tiles of 256 x 256,
// Deflate (GDAL's usual layout for a GeoTIFF).
void write_tiled_float_tiff(const std::string &path, int w, int h)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        die("cannot create " + path);
    const int tile = 256;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, (uint16_t)SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, (uint32_t)tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, (uint32_t)tile);
    std::vector<float> buf((size_t)tile * tile);
    for (int y0 = 0; y0 < h; y0 += tile)
        for (int x0 = 0; x0 < w; x0 += tile) {
            for (int j = 0; j < tile; j++)
                for (int i = 0; i < tile; i++) {
                    const int x = x0 + i < w ? x0 + i : w - 1, y = y0 + j < h ? y0 + j : h - 1;
                    // terrain-like: smooth, with the last bits of noise that real data has
                    const double v = 500.0 * smooth(x, y, 0, w, h) + 0.01 * (double)((x * 7919 + y * 104729) % 97);
                    buf[(size_t)j * tile + i] = (float)v;
                }
            if (TIFFWriteTile(t, buf.data(), (uint32_t)x0, (uint32_t)y0, 0, 0) < 0)
                die("writing " + path + " failed");
        }
    TIFFClose(t);
}

void write_pfm(const std::string &path, const float *data, int w, int h, int d)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    // rows top first, as the library's own PFM writer stores them
    fprintf(f, "P%c\n%d %d\n%g\n", d == 3 ? 'F' : 'f', w, h, -1.0);
    fwrite(data, sizeof(float), (size_t)w * h * d, f);
    if (fclose(f) != 0)
        die("writing " + path + " failed");
}

void write_csv(const std::string &path, const float *data, int w, int h)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            fprintf(f, "%.6g%c", (double)data[(size_t)y * w + x], x + 1 < w ? ',' : '\n');
    if (fclose(f) != 0)
        die("writing " + path + " failed");
}

// Makes `name` in `dir` unless it is there, through a temporary name.
void make(const std::string &dir, const std::string &name,
          const std::function<void(const std::string &)> &write)
{
    const std::string path = dir + "/" + name;
    if (exists(path))
        return;
    const std::string tmp = dir + "/.part-" + name;
    fprintf(stderr, "bench_corpus: making %s\n", name.c_str());
    write(tmp);
    if (rename(tmp.c_str(), path.c_str()) != 0)
        die("cannot rename " + tmp);
}

void check_version(const std::string &dir)
{
    const std::string stamp = dir + "/VERSION";
    char have[32] = "";
    if (FILE *f = fopen(stamp.c_str(), "r")) {
        if (!fgets(have, sizeof have, f))
            have[0] = 0;
        fclose(f);
    }
    have[strcspn(have, "\n")] = 0;
    if (strcmp(have, corpus_version) == 0)
        return;
    // another content: everything is made again
    const std::string wipe = "rm -f '" + dir + "'/*.png '" + dir + "'/*.jpg '" + dir + "'/*.tif '" +
                             dir + "'/*.pfm '" + dir + "'/*.csv";
    if (system(wipe.c_str()) != 0)
        die("cannot clear " + dir);
    FILE *f = fopen(stamp.c_str(), "w");
    if (!f)
        die("cannot write " + stamp);
    fprintf(f, "%s\n", corpus_version);
    fclose(f);
}

// One family of files at one size: name prefix, sizes.
void make_family(const std::string &dir, const std::string &prefix, int w, int h)
{
    const uint64_t seed = 0x9e3779b97f4a7c15ULL ^ ((uint64_t)w << 32) ^ (uint64_t)h;
    std::vector<uint8_t> rgb;
    auto bytes = [&]() -> const std::vector<uint8_t> & {
        if (rgb.empty())
            rgb = bytes_image(w, h, 3, seed);
        return rgb;
    };
    make(dir, prefix + "rgb8.png", [&](const std::string &p) { write_png(p, bytes().data(), w, h, 3, 8); });
    make(dir, prefix + "rgb8.jpg", [&](const std::string &p) { write_jpeg(p, bytes().data(), w, h, 90); });
    make(dir, prefix + "rgb8.tif", [&](const std::string &p) { write_tiff(p, bytes().data(), w, h, 3, 8, 1); });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (mkdir(dir.c_str(), 0755) != 0 && !exists(dir))
        die("cannot create " + dir);
    check_version(dir);

    // the main corpus, and tiny twins that load each reader before a measurement
    for (int tiny = 0; tiny < 2; tiny++) {
        const std::string p = tiny ? "tiny_" : "";
        const int w = tiny ? 16 : 4000, h = tiny ? 12 : 3000;
        const int fw = tiny ? 16 : 4096, fh = tiny ? 16 : 4096;
        const int cw = tiny ? 8 : 2000, ch = tiny ? 8 : 2000;
        make_family(dir, p, w, h);
        make(dir, p + "gray16.png", [&](const std::string &path) {
            write_png(path, words_image(w, h, 77).data(), w, h, 1, 16);
        });
        make(dir, p + "gray32f.tif", [&](const std::string &path) {
            write_tiff(path, floats_image(fw, fh, 1, 1000.0, 78).data(), fw, fh, 1, 32, 3);
        });
        make(dir, p + "rgb32f.pfm", [&](const std::string &path) {
            write_pfm(path, floats_image(w, h, 3, 1.0, 79).data(), w, h, 3);
        });
        make(dir, p + "table.csv", [&](const std::string &path) {
            write_csv(path, floats_image(cw, ch, 1, 1000.0, 80).data(), cw, ch);
        });
    }
    // a stack of 2000 pages of 256 x 256 16-bit samples, and its tiny twin
    make(dir, "stack2000.tif", [&](const std::string &path) { write_tiff_stack(path, 256, 256, 2000); });
    make(dir, "tiny_stack2000.tif", [&](const std::string &path) { write_tiff_stack(path, 8, 8, 3); });
    // an 8000 x 8000 float raster in Deflate tiles, and its tiny twin
    make(dir, "tiled8000.tif", [&](const std::string &path) { write_tiled_float_tiff(path, 8000, 8000); });
    make(dir, "tiny_tiled8000.tif", [&](const std::string &path) { write_tiled_float_tiff(path, 300, 260); });
    // four frames of a series, for several names in one call, and the tiny twin
    for (int k = 1; k <= 4; k++)
        make(dir, "frame" + std::to_string(k) + ".png", [&](const std::string &path) {
            write_png(path, bytes_image(4000, 3000, 3, 500 + (uint64_t)k).data(), 4000, 3000, 3, 8);
        });
    make(dir, "tiny_frame1.png", [&](const std::string &path) {
        write_png(path, bytes_image(16, 12, 3, 500).data(), 16, 12, 3, 8);
    });
    // the same picture at 1, 4 and 16 megapixels, for the time per pixel
    const int sides[] = {1000, 2000, 4000};
    for (int s : sides)
        make_family(dir, "mp" + std::to_string(s * s / 1000000) + "_", s, s);
    return 0;
}
