// TIFF files through libtiff, which reads by name: striped or tiled, samples
// contiguous or in separate planes, integer, floating and complex samples,
// and any directory of a multi-directory file ("file.tif,N"; one past the
// last fails, saying how many there are).  A stream with no name goes
// through a temporary file, no longer than the input limit.  The row, strip
// and tile loops see the host's interrupt.  Samples are copied as libtiff delivers them
// (machine order); a complex sample becomes two channels.  Integers of 1 to
// 32 bits other than 8, 16 and 32 are unpacked to the smallest type that
// holds them, 64-bit integers become doubles and 16-bit floats floats;
// JPEG-compressed YCbCr comes as RGB.
// Every handle is opened with error handlers of its own (see tiff_open).
#include "../quv_internal.h"
#include "../formats.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <atomic>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

// ---------------------------------------------------------------------------
// opening: libtiff's default handlers are process-wide, and a host may have
// replaced them: Octave's image functions install GraphicsMagick's, which
// abort when called outside GraphicsMagick's own reads.  So each handle
// reports its errors itself, as libtiff's default handler words them, and
// keeps its warnings quiet.

namespace {

__attribute__((format(printf, 4, 0)))
int tiff_error(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    if (module)
        quv::message("%s: ", module);
    quv::vmessage(fmt, ap);
    quv::message(".\n");
    return 1; // handled: the process-wide handler is not called
}

int tiff_warning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct tiff_options_deleter {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, tiff_options_deleter> tiff_options(TIFFErrorHandlerExtR error, void *data)
{
    std::unique_ptr<TIFFOpenOptions, tiff_options_deleter> opts(TIFFOpenOptionsAlloc());
    if (opts) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), error, data);
        TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_warning, nullptr);
    }
    return opts;
}

// For writing: libtiff takes the descriptor `fd` (and closes it), `name`
// only names it.
TIFF *tiff_open(const char *name, const char *mode, int fd)
{
    auto opts = tiff_options(tiff_error, nullptr);
    return opts ? TIFFFdOpenExt(fd, name, mode, opts.get()) : nullptr;
}

// For reading: a file already open.  Every handle of a read has a position
// of its own in the one descriptor and reads with pread, so the handles of
// a parallel read share it.  No memory mapping: a file that shrinks
// meanwhile fails a read instead of faulting.
struct tiff_client {
    int fd;
    toff_t at;
};

tmsize_t client_read(thandle_t h, void *buf, tmsize_t n)
{
    tiff_client *c = static_cast<tiff_client *>(h);
    size_t done = 0;
    ssize_t got = 0;
    while (done < (size_t)n) {
        got = pread(c->fd, static_cast<char *>(buf) + done, (size_t)n - done, (off_t)(c->at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    c->at += done;
    return got < 0 ? -1 : (tmsize_t)done;
}

tmsize_t client_write(thandle_t, void *, tmsize_t)
{
    errno = EBADF;
    return -1;
}

toff_t client_size(thandle_t h)
{
    struct stat st;
    if (fstat(static_cast<tiff_client *>(h)->fd, &st) != 0)
        return 0;
    return (toff_t)st.st_size;
}

toff_t client_seek(thandle_t h, toff_t off, int whence)
{
    tiff_client *c = static_cast<tiff_client *>(h);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = (int64_t)c->at;
    else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(c->fd, &st) != 0)
            return (toff_t)-1;
        base = (int64_t)st.st_size;
    }
    const int64_t to = base + (int64_t)off;
    if (to < 0) {
        errno = EINVAL;
        return (toff_t)-1;
    }
    c->at = (toff_t)to;
    return c->at;
}

int client_close(thandle_t) { return 0; } // the descriptor is its opener's

int client_map(thandle_t, void **, toff_t *) { return 0; }

void client_unmap(thandle_t, void *, toff_t) {}

// A handle on `c` (its descriptor at the start), `name` naming it in
// libtiff's messages, which go to `error`.
TIFF *tiff_open_client(const char *name, const char *mode, tiff_client *c, TIFFErrorHandlerExtR error,
                       void *data)
{
    auto opts = tiff_options(error, data);
    if (!opts)
        return nullptr;
    c->at = 0;
    return TIFFClientOpenExt(name, mode, c, client_read, client_write, client_seek, client_close, client_size,
                             client_map, client_unmap, opts.get());
}

} // namespace

// ---------------------------------------------------------------------------
// reading

namespace {

// The last comma of a name when only digits (or nothing) follow it.
const char *directory_comma(const char *name)
{
    const char *comma = strrchr(name, ',');
    if (!comma)
        return nullptr;
    for (const char *p = comma + 1; *p; p++)
        if (*p < '0' || *p > '9')
            return nullptr;
    return comma;
}

// The file of a name whose directory_comma is `comma` (null: the whole name).
std::string file_part(const char *name, const char *comma)
{
    return comma ? std::string(name, (size_t)(comma - name)) : std::string(name);
}

// The value of the digit run, saturated: no file has that many directories,
// so a walk of that many stops at the file's last one anyway.
unsigned long long directory_index(const char *digits)
{
    unsigned long long v = 0;
    for (; *digits; digits++) {
        if (v > (~0ULL - 9) / 10)
            return ~0ULL;
        v = 10 * v + (unsigned)(*digits - '0');
    }
    return v;
}

// libtiff's reads of the file open on `fd` (`file` names it in libtiff's
// messages), or "could not open TIFF file" naming `shown`.
struct tiff_handle {
    tiff_client client;
    TIFF *tif;
    tiff_handle(int fd, const char *file, const char *shown) : client{fd, 0}, tif(nullptr)
    {
        tif = tiff_open_client(file, "rm", &client, tiff_error, nullptr);
        if (!tif)
            fail("could not open TIFF file \"%s\"", shown);
    }
    ~tiff_handle() { if (tif) TIFFClose(tif); }
    tiff_handle(const tiff_handle &) = delete;
    tiff_handle &operator=(const tiff_handle &) = delete;
};

// From directory `at` (the current one) on to directory k.  libtiff stays
// on the last directory it could read; the step that fails tells how many
// the file has, and the read fails there, naming them and `asked` (k as the
// caller wrote it).
void walk_on_to_directory(TIFF *tif, const char *file, unsigned long long at, unsigned long long k,
                          const char *asked)
{
    for (unsigned long long i = at; i < k; i++)
        if (!TIFFReadDirectory(tif))
            fail("\"%s\" has %llu page%s (0 to %llu); page %s asked", file, i + 1, i ? "s" : "", i, asked);
}

// From the first directory to the one that `digits` asks for.
void walk_to_directory(TIFF *tif, const char *file, const char *digits)
{
    const char *asked = digits; // as written, without leading zeros
    while (asked[0] == '0' && asked[1])
        asked++;
    walk_on_to_directory(tif, file, 0, directory_index(digits), asked);
}

// How the samples that libtiff delivers become the record's.
enum class delivery {
    as_stored, // whole bytes, copied
    packed,    // fields of 1 to 32 bits, each widened to 8, 16 or 32 bits
    half,      // 16-bit floats, widened to float
    int64,     // 64-bit integers, to the nearest double
    uint64,
};

struct tiff_samples {
    delivery how;
    int type;
};

struct sample_kind {
    int fmt, bps, type;
};

const sample_kind sample_kinds[] = {
    {SAMPLEFORMAT_UINT, 1, QUV_TYPE_UINT8},   {SAMPLEFORMAT_UINT, 2, QUV_TYPE_UINT8},
    {SAMPLEFORMAT_UINT, 4, QUV_TYPE_UINT8},   {SAMPLEFORMAT_UINT, 8, QUV_TYPE_UINT8},
    {SAMPLEFORMAT_UINT, 16, QUV_TYPE_UINT16}, {SAMPLEFORMAT_UINT, 32, QUV_TYPE_UINT32},
    {SAMPLEFORMAT_INT, 8, QUV_TYPE_INT8},     {SAMPLEFORMAT_INT, 16, QUV_TYPE_INT16},
    {SAMPLEFORMAT_INT, 32, QUV_TYPE_INT32},   {SAMPLEFORMAT_IEEEFP, 32, QUV_TYPE_FLOAT},
    {SAMPLEFORMAT_IEEEFP, 64, QUV_TYPE_DOUBLE},
};

// The smallest integer type that holds `bps` bits (1 to 32).
int packed_type(bool is_signed, int bps)
{
    if (bps <= 8)
        return is_signed ? QUV_TYPE_INT8 : QUV_TYPE_UINT8;
    if (bps <= 16)
        return is_signed ? QUV_TYPE_INT16 : QUV_TYPE_UINT16;
    return is_signed ? QUV_TYPE_INT32 : QUV_TYPE_UINT32;
}

// The halves of a complex sample are read only at the sizes of the table.
tiff_samples tiff_sample_type(int fmt, int bps, bool complex)
{
    for (const sample_kind &k : sample_kinds)
        if (k.fmt == fmt && k.bps == bps)
            return {bps % 8 ? delivery::packed : delivery::as_stored, k.type};
    const bool integer = fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_INT;
    if (!complex && integer) {
        const bool is_signed = fmt == SAMPLEFORMAT_INT;
        if (bps >= 1 && bps <= 32)
            return {delivery::packed, packed_type(is_signed, bps)};
        if (bps == 64)
            return {is_signed ? delivery::int64 : delivery::uint64, QUV_TYPE_DOUBLE};
        fail("unrecognized %s type of size %d bits (tiff bits per sample from 1 to 32, or 64)",
             is_signed ? "INT" : "UINT", bps);
    }
    if (!complex && fmt == SAMPLEFORMAT_IEEEFP && bps == 16)
        return {delivery::half, QUV_TYPE_FLOAT};
    switch (fmt) {
    case SAMPLEFORMAT_UINT: fail("unrecognized UINT type of size %d bits", bps);
    case SAMPLEFORMAT_INT: fail("unrecognized INT type of size %d bits", bps);
    case SAMPLEFORMAT_IEEEFP: fail("unrecognized FLOAT type of size %d bits", bps);
    default: fail("unrecognized tiff sample format %d (see tiff.h)", fmt);
    }
}

// One plane of a tile into the image, clipped to it: each pixel of the
// plane is a unit of U bytes (a sample, or the two halves of a complex one)
// that goes `offset` bytes into a pixel of `pixel` bytes.
template <size_t U>
void copy_plane_tile(uint8_t *image, const uint8_t *tile, size_t w, size_t pixel, size_t offset, size_t x0,
                     size_t y0, size_t tw, size_t cols, size_t rows)
{
    for (size_t j = 0; j < rows; j++) {
        const uint8_t *in = tile + tw * j * U;
        uint8_t *out = image + (w * (y0 + j) + x0) * pixel + offset;
        for (size_t k = 0; k < cols; k++)
            memcpy(out + k * pixel, in + k * U, U);
    }
}

void copy_plane_tile(size_t unit, uint8_t *image, const uint8_t *tile, size_t w, size_t pixel, size_t offset,
                     size_t x0, size_t y0, size_t tw, size_t cols, size_t rows)
{
    switch (unit) {
    case 1: copy_plane_tile<1>(image, tile, w, pixel, offset, x0, y0, tw, cols, rows); break;
    case 2: copy_plane_tile<2>(image, tile, w, pixel, offset, x0, y0, tw, cols, rows); break;
    case 4: copy_plane_tile<4>(image, tile, w, pixel, offset, x0, y0, tw, cols, rows); break;
    case 8: copy_plane_tile<8>(image, tile, w, pixel, offset, x0, y0, tw, cols, rows); break;
    default:
        QUV_ASSERT(unit == 16);
        copy_plane_tile<16>(image, tile, w, pixel, offset, x0, y0, tw, cols, rows);
        break;
    }
}

// planes: libtiff's sample planes (1 when contiguous); parts: samples of the
// record in each sample of a plane, 2 for complex samples in separate planes
struct tiff_layout {
    uint32_t w, h;
    int spp, bps, bytes; // bytes per stored sample (packed: per sample of the record)
    bool separate;
    int planes, parts;
};

// The bytes of a packed row of `samples` samples: rows start on a byte.
long long packed_row_bytes(const tiff_layout &t, long long samples)
{
    return (samples * t.bps + 7) / 8;
}

struct tile_geometry {
    uint32_t tw, tl;
    long long tisize;
    long long row; // bytes of a row of a tile
};

// Tile sizes checked before anything is allocated: the copy reads
// tw x tl samples of each tile (times spp when contiguous), which the
// buffer of TIFFTileSize bytes must hold.
tile_geometry check_tiles(TIFF *tif, const tiff_layout &t, bool packed)
{
    tile_geometry g = {0, 0, TIFFTileSize(tif), 0};
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &g.tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &g.tl);
    if (g.tw == 0 || g.tl == 0)
        fail("bad tiff tile size %ux%u", g.tw, g.tl);
    const int stride = t.separate ? t.parts : t.spp;
    const int samples = quv::checked_count("tiff tile", {g.tw, g.tl, stride}, (size_t)t.bytes);
    long long needed = (long long)samples * t.bytes;
    g.row = (long long)g.tw * stride * t.bytes;
    if (packed) {
        g.row = packed_row_bytes(t, (long long)g.tw * stride);
        needed = g.row * g.tl;
    }
    if (g.tisize < needed)
        fail("tiff tiles of %lld bytes, %lld expected for %ux%u pixels of %d samples of %d bits",
             g.tisize, needed, g.tw, g.tl, stride, t.bps);
    return g;
}

void read_separate_strips(TIFF *tif, const tiff_layout &t, uint8_t *image, uint8_t *row, size_t sls)
{
    const size_t planes = (size_t)t.planes;
    for (int c = 0; c < t.planes; c++)
        for (uint32_t r = 0; r < t.h; r++) {
            quv::check_interrupt();
            if (TIFFReadScanline(tif, row, r, (uint16_t)c) < 0)
                fail("tiff bad %d/%d;%d", (int)r, (int)t.h, c);
            memcpy(image + planes * r * sls + (size_t)c * sls, row, sls);
        }
}

void read_contiguous_strips(TIFF *tif, const tiff_layout &t, uint8_t *image, uint8_t *row, size_t sls)
{
    for (uint32_t r = 0; r < t.h; r++) {
        quv::check_interrupt();
        if (TIFFReadScanline(tif, row, r, 0) < 0)
            fail("error reading tiff row %d/%d", (int)r, (int)t.h);
        memcpy(image + r * sls, row, sls);
    }
}

// ---------------------------------------------------------------------------
// packed samples: fields of `bits` bits one after the other, the most
// significant bit first, each row starting on a byte, in the bytes that
// libtiff delivers.  libtiff has already put the bits of a file of
// FillOrder 2 in this order; in a file of the other byte order it reverses
// the three bytes of each 24-bit sample, which undoes what it did when a
// writer through libtiff packed them (GDAL's files read as GDAL reads them).

// Sample k of a row; BITS 0: `bits`, known only at run time.
template <int BITS> uint32_t packed_sample(const uint8_t *row, size_t k, int bits)
{
    if (BITS) { // 1, 2 or 4: within one byte
        const size_t first = k * BITS;
        return (uint32_t)(row[first / 8] >> (8 - BITS - first % 8)) & ((1u << BITS) - 1);
    }
    const size_t first = k * (size_t)bits;
    const uint8_t *p = row + first / 8;
    const unsigned lead = (unsigned)(first % 8);
    const unsigned span = (lead + (unsigned)bits + 7) / 8; // 1 to 5 bytes, all within the row
    uint64_t v = 0;
    for (unsigned i = 0; i < span; i++)
        v = v << 8 | p[i];
    return (uint32_t)((v >> (8 * span - lead - (unsigned)bits)) & ((1ULL << bits) - 1));
}

// Samples 0 to count-1 of a row into out[0], out[stride], ...; signed
// samples are two's complement of `bits` bits.
template <class T, int BITS>
void unpack_row_as(uint8_t *image, size_t stride, const uint8_t *row, size_t count, int bits)
{
    T *out = reinterpret_cast<T *>(image);
    const int64_t top = (int64_t)1 << (bits - 1);
    for (size_t k = 0; k < count; k++) {
        const uint32_t v = packed_sample<BITS>(row, k, bits);
        if (std::is_signed<T>::value)
            out[k * stride] = (T)((int64_t)(v ^ (uint32_t)top) - top);
        else
            out[k * stride] = (T)v;
    }
}

// Samples of 8 bits at most, the depths within a byte by a shorter way.
template <class T> void unpack_row_as(uint8_t *out, size_t stride, const uint8_t *row, size_t count, int bits)
{
    switch (bits) {
    case 1: unpack_row_as<T, 1>(out, stride, row, count, bits); break;
    case 2: unpack_row_as<T, 2>(out, stride, row, count, bits); break;
    case 4: unpack_row_as<T, 4>(out, stride, row, count, bits); break;
    default: unpack_row_as<T, 0>(out, stride, row, count, bits); break;
    }
}

void unpack_row(int type, uint8_t *out, size_t stride, const uint8_t *row, size_t count, int bits)
{
    switch (type) {
    case QUV_TYPE_UINT8: unpack_row_as<uint8_t>(out, stride, row, count, bits); break;
    case QUV_TYPE_INT8: unpack_row_as<int8_t>(out, stride, row, count, bits); break;
    case QUV_TYPE_UINT16: unpack_row_as<uint16_t, 0>(out, stride, row, count, bits); break;
    case QUV_TYPE_INT16: unpack_row_as<int16_t, 0>(out, stride, row, count, bits); break;
    case QUV_TYPE_UINT32: unpack_row_as<uint32_t, 0>(out, stride, row, count, bits); break;
    default:
        QUV_ASSERT(type == QUV_TYPE_INT32);
        unpack_row_as<int32_t, 0>(out, stride, row, count, bits);
        break;
    }
}

// Rows of strips: a whole pixel row when contiguous, one plane's otherwise.
void read_packed_strips(TIFF *tif, const tiff_layout &t, int type, uint8_t *image, uint8_t *row)
{
    const size_t w = t.w, spp = (size_t)t.spp, B = (size_t)t.bytes;
    for (int c = 0; c < t.planes; c++)
        for (uint32_t r = 0; r < t.h; r++) {
            quv::check_interrupt();
            if (TIFFReadScanline(tif, row, r, (uint16_t)c) < 0) {
                if (t.separate)
                    fail("tiff bad %d/%d;%d", (int)r, (int)t.h, c);
                fail("error reading tiff row %d/%d", (int)r, (int)t.h);
            }
            uint8_t *out = image + (w * r * spp + (size_t)c) * B;
            if (t.separate)
                unpack_row(type, out, spp, row, w, t.bps);
            else
                unpack_row(type, out, 1, row, w * spp, t.bps);
        }
}

// ---------------------------------------------------------------------------
// samples widened after the read, in place: n samples of 2 or 8 bytes at
// the start of a buffer that holds n of the record's

// A 16-bit float as the float of the same value, bit for bit: subnormals
// become normal floats, infinities stay, a NaN keeps its sign and payload.
uint32_t half_to_float_bits(uint16_t h)
{
    const uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0x1F)
        return sign | 0x7F800000u | mantissa << 13;
    if (exponent != 0)
        return sign | (exponent + 112) << 23 | mantissa << 13; // rebiased: 127 - 15
    if (mantissa == 0)
        return sign;
    uint32_t e = 113; // a subnormal: mantissa x 2^-24, shifted up to a leading one
    while (!(mantissa & 0x400u)) {
        mantissa <<= 1;
        e--;
    }
    return sign | e << 23 | (mantissa & 0x3FFu) << 13;
}

void widen_halves(uint8_t *image, size_t n)
{
    for (size_t i = n; i-- > 0;) { // from the end: sample i lands on halves i and above
        uint16_t h;
        memcpy(&h, image + 2 * i, 2);
        const uint32_t f = half_to_float_bits(h);
        memcpy(image + 4 * i, &f, 4);
    }
}

void widen_64bit_integers(uint8_t *image, size_t n, bool is_signed)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t *p = image + 8 * i;
        uint64_t u;
        memcpy(&u, p, 8);
        int64_t s;
        memcpy(&s, p, 8);
        const double d = is_signed ? (double)s : (double)u;
        memcpy(p, &d, 8);
    }
}

// A JPEG-compressed YCbCr image is handed over as libjpeg converts it to
// RGB, as TIFFReadRGBAImage does; libtiff's sizes then count RGB pixels.
// Whether it asked.
bool ask_for_rgb(TIFF *tif, int spp, int bps, int planar)
{
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_CONTIG &&
        spp == 3 && bps == 8)
        return TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), true;
    return false;
}

// What the current directory holds and how it is read, every size checked
// before anything is allocated: its samples take n samples of `type` in the
// record (w x h pixels of t.spp).
struct tiff_directory {
    tiff_layout t;
    tiff_samples kind;
    int n;
    long long sls;       // libtiff's scanline size
    long long row_bytes; // of the row buffer, for strips
    bool tiled;
    tile_geometry tiles;
    toff_t offset; // of the directory in the file
    bool rgb;      // asked for RGB (ask_for_rgb)
};

tiff_directory inspect_directory(TIFF *tif)
{
    tiff_directory dir;
    tiff_layout &t = dir.t;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.h))
        fail("can not read tiff of unknown size");
    uint16_t spp = 1, bps = 1, fmt = 1, planar = 1;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp))
        spp = 1;
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps))
        bps = 1;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &fmt))
        fmt = 1;
    t.spp = spp;
    t.bps = bps;
    int format = fmt;
    const bool complex = format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP;
    if (complex) {
        t.spp *= 2; // real and imaginary parts as two channels
        t.bps /= 2;
        format = format == SAMPLEFORMAT_COMPLEXINT ? SAMPLEFORMAT_INT : SAMPLEFORMAT_IEEEFP;
    }
    dir.kind = tiff_sample_type(format, t.bps, complex);
    const bool packed = dir.kind.how == delivery::packed;
    if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) != 1)
        planar = 1;
    t.separate = planar == PLANARCONFIG_SEPARATE;
    t.planes = t.separate ? spp : 1;
    t.parts = t.separate && complex ? 2 : 1;
    t.bytes = packed ? (int)quv_type_size(dir.kind.type) : t.bps / 8;
    dir.offset = TIFFCurrentDirOffset(tif);
    dir.rgb = format == SAMPLEFORMAT_UINT && ask_for_rgb(tif, t.spp, t.bps, planar);

    // sizes in 64 bits; the image must fit the record's 32-bit counts
    const size_t record_bytes = quv_type_size(dir.kind.type);
    const int n = dir.n = quv::checked_count("tiff image", {t.w, t.h, t.spp}, record_bytes);
    const long long sls = dir.sls = TIFFScanlineSize(tif);
    const bool tiled = dir.tiled = TIFFIsTiled(tif);
    dir.row_bytes = 0;
    if (packed) {
        // rows of whole bytes, one plane's when separate
        const long long expected = packed_row_bytes(t, (long long)t.w * (t.spp / t.planes));
        if (n > 0 && !tiled) {
            if (sls != expected)
                fail("tiff rows of %u pixels of %d samples of %d bits take %lld bytes in libtiff, not %lld%s",
                     t.w, t.spp / t.planes, t.bps, sls, expected, t.separate ? " (one plane)" : "");
            dir.row_bytes = quv::checked_count("tiff row", {expected});
        }
    } else {
        const long long scanline_size = (long long)t.spp * t.w * t.bps / 8;
        if (sls != scanline_size)
            quv::message("scanline_size,sls = %lld,%lld\n", scanline_size, sls);
        if (n > 0 && !tiled) {
            // rows that libtiff sizes otherwise (subsampled colour) are not read
            const long long expected = scanline_size / t.planes;
            if (sls * t.planes != scanline_size)
                fail("tiff rows of %u pixels of %d samples of %d bits take %lld bytes in libtiff, not %lld%s",
                     t.w, t.spp / t.planes, t.bps, sls, expected, t.separate ? " (one plane)" : "");
        }
        dir.row_bytes = scanline_size;
    }
    dir.tiles = {0, 0, 0, 0};
    if (n > 0 && tiled)
        dir.tiles = check_tiles(tif, t, packed);
    return dir;
}

// Plane p of the tile at (x0, y0), as libtiff delivered it, into the image,
// clipped to it.
void put_tile(const tiff_directory &dir, uint8_t *image, const uint8_t *tile, size_t x0, size_t y0, int p)
{
    const tiff_layout &t = dir.t;
    const size_t tw = dir.tiles.tw, tl = dir.tiles.tl, trow = (size_t)dir.tiles.row;
    const size_t w = t.w, h = t.h, spp = (size_t)t.spp, B = (size_t)t.bytes;
    const size_t cols = w - x0 < tw ? w - x0 : tw; // edge tiles are clipped
    const size_t rows = h - y0 < tl ? h - y0 : tl;
    if (dir.kind.how == delivery::packed) {
        for (size_t j = 0; j < rows; j++) {
            uint8_t *out = image + ((w * (y0 + j) + x0) * spp + (size_t)p) * B;
            if (t.separate)
                unpack_row(dir.kind.type, out, spp, tile + j * trow, cols, t.bps);
            else
                unpack_row(dir.kind.type, out, 1, tile + j * trow, cols * spp, t.bps);
        }
    } else if (!t.separate) {
        for (size_t j = 0; j < rows; j++)
            memcpy(image + (w * (y0 + j) + x0) * spp * B, tile + tw * j * spp * B, cols * spp * B);
    } else {
        const size_t unit = (size_t)t.parts * B;
        copy_plane_tile(unit, image, tile, w, spp * B, (size_t)p * unit, x0, y0, tw, cols, rows);
    }
}

void read_tiles(TIFF *tif, const tiff_directory &dir, uint8_t *image)
{
    const size_t tisize = (size_t)dir.tiles.tisize, tw = dir.tiles.tw, tl = dir.tiles.tl;
    quv::owned<uint8_t> tile(tisize);
    for (size_t x0 = 0; x0 < dir.t.w; x0 += tw)
        for (size_t y0 = 0; y0 < dir.t.h; y0 += tl) {
            quv::check_interrupt();
            for (int p = 0; p < dir.t.planes; p++) {
                // a tile, or a plane of one, that libtiff cannot deliver
                // reads as all ones
                if (TIFFReadTile(tif, tile.get(), (uint32_t)x0, (uint32_t)y0, 0, (uint16_t)p) == -1)
                    memset(tile.get(), 0xFF, tisize);
                put_tile(dir, image, tile.get(), x0, y0, p);
            }
        }
}

// ---------------------------------------------------------------------------
// the tiles or strips of a directory read in pieces through the host's
// executor.  A libtiff handle is for one thread at a time, so each piece
// opens one of its own on the same descriptor and directory, with the same
// pseudo-tags.  It is a fast way only: a piece that meets anything (an
// error of libtiff's, a tile or strip it cannot read, no memory, the host's
// interrupt) stops them all, and the directory is read again in turn, which
// then says and does what it always does.  The pieces print nothing.

// Below this many bytes of samples a loop in turn is as fast.
constexpr size_t bytes_worth_pieces = 1 << 20;
// Pieces per place in the executor, for an even end.
constexpr int pieces_per_width = 4;

int tiff_error_noted(TIFF *, void *trouble, const char *, const char *, va_list)
{
    static_cast<std::atomic<bool> *>(trouble)->store(true, std::memory_order_relaxed);
    return 1;
}

struct piece_handle {
    tiff_client client;
    TIFF *tif;
    // header only ("h"): the directory is read by its offset
    piece_handle(TIFF *main, const tiff_directory &dir, std::atomic<bool> *trouble)
        : client{static_cast<tiff_client *>(TIFFClientdata(main))->fd, 0}, tif(nullptr)
    {
        tif = tiff_open_client(TIFFFileName(main), "rmh", &client, tiff_error_noted, trouble);
        if (tif && !TIFFSetSubDirectory(tif, dir.offset)) {
            TIFFClose(tif);
            tif = nullptr;
        }
        if (tif && dir.rgb)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    ~piece_handle() { if (tif) TIFFClose(tif); }
    piece_handle(const piece_handle &) = delete;
    piece_handle &operator=(const piece_handle &) = delete;
};

// How strips are read in pieces: a unit is one strip, numbered as libtiff
// numbers them (plane by plane).
struct strip_plan {
    size_t rows;      // per strip
    size_t per_plane; // strips
    bool direct;      // whole strips straight into the image
};

// Strips are read whole (TIFFReadEncodedStrip) where that gives what the
// rows would: compressions whose strips decode as their rows do; plain
// strips only when each holds its rows' bytes exactly and the file all of
// them, for libtiff reads a plain strip's rows and the strip itself by
// different counts.
bool plan_strips(TIFF *tif, const tiff_directory &dir, strip_plan *plan)
{
    const tiff_layout &t = dir.t;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        break;
    default:
        return false;
    }
    uint32_t rps = 0;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps) || rps == 0)
        return false;
    const size_t rows = rps < t.h ? rps : t.h, sls = (size_t)dir.sls;
    const size_t per_plane = (t.h + rows - 1) / rows;
    if (TIFFNumberOfStrips(tif) != per_plane * (size_t)t.planes || TIFFVStripSize64(tif, (uint32_t)rows) != rows * sls)
        return false;
    if (compression == COMPRESSION_NONE) {
        struct stat st;
        if (fstat(static_cast<tiff_client *>(TIFFClientdata(tif))->fd, &st) != 0)
            return false;
        for (uint32_t u = 0; u < TIFFNumberOfStrips(tif); u++) {
            const size_t s = u % per_plane;
            const uint64_t bytes = (uint64_t)(s + 1 < per_plane ? rows : t.h - s * rows) * sls;
            const uint64_t at = TIFFGetStrileOffset(tif, u);
            if (TIFFGetStrileByteCount(tif, u) != bytes || at > (uint64_t)st.st_size || bytes > (uint64_t)st.st_size - at)
                return false;
        }
    }
    plan->rows = rows;
    plan->per_plane = per_plane;
    plan->direct = !t.separate && dir.kind.how != delivery::packed;
    return true;
}

bool stop(std::atomic<bool> &trouble)
{
    if (trouble.load(std::memory_order_relaxed))
        return true;
    if (!quv::interrupt_pending())
        return false;
    trouble.store(true, std::memory_order_relaxed);
    return true;
}

void read_tile_units(piece_handle &h, const tiff_directory &dir, uint8_t *image, size_t from, size_t to,
                     std::atomic<bool> &trouble)
{
    const size_t tw = dir.tiles.tw, tl = dir.tiles.tl, across = (dir.t.w + tw - 1) / tw;
    std::unique_ptr<uint8_t[]> tile(new (std::nothrow) uint8_t[(size_t)dir.tiles.tisize]);
    if (!tile)
        return trouble.store(true);
    for (size_t u = from; u < to; u++) {
        const size_t x0 = u % across * tw, y0 = u / across * tl;
        for (int p = 0; p < dir.t.planes; p++) {
            if (stop(trouble))
                return;
            if (TIFFReadTile(h.tif, tile.get(), (uint32_t)x0, (uint32_t)y0, 0, (uint16_t)p) == -1)
                return trouble.store(true);
            put_tile(dir, image, tile.get(), x0, y0, p);
        }
    }
}

void read_strip_units(piece_handle &h, const tiff_directory &dir, const strip_plan &plan, uint8_t *image,
                      size_t from, size_t to, std::atomic<bool> &trouble)
{
    const tiff_layout &t = dir.t;
    const size_t sls = (size_t)dir.sls, w = t.w, spp = (size_t)t.spp, B = (size_t)t.bytes;
    const size_t planes = (size_t)t.planes;
    std::unique_ptr<uint8_t[]> buffer;
    if (!plan.direct) {
        buffer.reset(new (std::nothrow) uint8_t[plan.rows * sls]);
        if (!buffer)
            return trouble.store(true);
    }
    for (size_t u = from; u < to; u++) {
        if (stop(trouble))
            return;
        const size_t c = u / plan.per_plane, r0 = u % plan.per_plane * plan.rows;
        const size_t rows = t.h - r0 < plan.rows ? t.h - r0 : plan.rows;
        const tmsize_t bytes = (tmsize_t)(rows * sls);
        uint8_t *into = plan.direct ? image + r0 * sls : buffer.get();
        if (TIFFReadEncodedStrip(h.tif, (uint32_t)u, into, bytes) != bytes)
            return trouble.store(true);
        if (plan.direct)
            continue;
        for (size_t j = 0; j < rows; j++) {
            const size_t r = r0 + j;
            const uint8_t *row = buffer.get() + j * sls;
            if (dir.kind.how != delivery::packed)
                memcpy(image + planes * r * sls + c * sls, row, sls);
            else if (t.separate)
                unpack_row(dir.kind.type, image + (w * r * spp + c) * B, spp, row, w, t.bps);
            else
                unpack_row(dir.kind.type, image + w * r * spp * B, 1, row, w * spp, t.bps);
        }
    }
}

// Units 0 .. units - 1 (strips or tiles) cut into pieces on the executor,
// each read by body (handle, from, to, trouble) with a libtiff handle of its
// own; whether no piece met any trouble.
template <class F> bool over_pieces(TIFF *tif, const tiff_directory &dir, size_t units, F &&body)
{
    const int pieces = (int)std::min(units, (size_t)quv::parallel_width() * pieces_per_width);
    std::atomic<bool> trouble{false};
    quv::parallel_for(pieces, [&](int i) {
        try {
            const size_t from = units * (size_t)i / (size_t)pieces, to = units * (size_t)(i + 1) / (size_t)pieces;
            if (stop(trouble))
                return;
            piece_handle h(tif, dir, &trouble);
            if (!h.tif)
                return trouble.store(true);
            body(h, from, to, trouble);
        } catch (...) { // no memory
            trouble.store(true);
        }
    });
    return !trouble.load();
}

// Whether the pieces read the whole directory.
bool read_in_pieces(TIFF *tif, const tiff_directory &dir, uint8_t *image)
{
    const int width = quv::parallel_width();
    if (width < 2 || quv::bytes_for(dir.n, quv_type_size(dir.kind.type)) < bytes_worth_pieces)
        return false;
    strip_plan plan{};
    size_t units;
    if (dir.tiled) {
        const size_t tw = dir.tiles.tw, tl = dir.tiles.tl;
        units = ((dir.t.w + tw - 1) / tw) * ((dir.t.h + tl - 1) / tl);
    } else {
        if (!plan_strips(tif, dir, &plan))
            return false;
        units = plan.per_plane * (size_t)dir.t.planes;
    }
    if (units < 2)
        return false;
    return over_pieces(tif, dir, units, [&](piece_handle &h, size_t from, size_t to, std::atomic<bool> &trouble) {
        // the rows this piece fills mapped here, at once: the system maps
        // the pages of several threads side by side, one by one for one
        const size_t row = (size_t)dir.t.w * (size_t)dir.t.spp * (size_t)dir.t.bytes;
        size_t r0 = 0, r1 = 0;
        if (dir.tiled) {
            const size_t across = (dir.t.w + dir.tiles.tw - 1) / dir.tiles.tw;
            r0 = from / across * dir.tiles.tl;
            r1 = (to - 1) / across * dir.tiles.tl + dir.tiles.tl;
        } else if (!dir.t.separate) {
            r0 = from * plan.rows;
            r1 = to * plan.rows;
        }
        r1 = std::min<size_t>(r1, dir.t.h);
        if (r1 > r0)
            quv::prefault(image + r0 * row, (r1 - r0) * row);
        if (dir.tiled)
            read_tile_units(h, dir, image, from, to, trouble);
        else
            read_strip_units(h, dir, plan, image, from, to, trouble);
    });
}

// Whether the host may take the directory's samples as rows while they are
// read (quv_read_for_host_rows): strips of one plane, each read whole as
// its rows are stored, in pieces.
bool rows_for_host(TIFF *tif, const tiff_directory &dir, strip_plan *plan)
{
    if (dir.tiled || dir.t.separate || dir.kind.how != delivery::as_stored || quv::parallel_width() < 2 ||
        quv::bytes_for(dir.n, quv_type_size(dir.kind.type)) < bytes_worth_pieces)
        return false;
    return plan_strips(tif, dir, plan) && plan->direct && plan->per_plane >= 2;
}

// Rows a piece hands to the host at a time at least (whole strips): each
// column of the host's array then takes as many samples in a run.
constexpr size_t rows_per_run = 64;

// The strips in pieces, each run of them handed to the host's sink once
// read, from a buffer of the piece's own: the record holds no samples.
// False on any trouble, as read_in_pieces.
bool rows_in_pieces(TIFF *tif, const tiff_directory &dir, const strip_plan &plan, const quv::row_sink &sink)
{
    const size_t sls = (size_t)dir.sls;
    const size_t strips_per_run = std::max<size_t>(1, (rows_per_run + plan.rows - 1) / plan.rows);
    return over_pieces(tif, dir, plan.per_plane, [&](piece_handle &h, size_t from, size_t to, std::atomic<bool> &trouble) {
        std::unique_ptr<uint8_t[]> run(new (std::nothrow) uint8_t[std::min(strips_per_run, to - from) * plan.rows * sls]);
        if (!run)
            return trouble.store(true);
        for (size_t u = from; u < to;) {
            const size_t first = u * plan.rows;
            size_t rows = 0;
            for (size_t k = 0; k < strips_per_run && u < to; k++, u++) {
                if (stop(trouble))
                    return;
                const size_t n = std::min<size_t>(plan.rows, dir.t.h - u * plan.rows);
                const tmsize_t bytes = (tmsize_t)(n * sls);
                if (TIFFReadEncodedStrip(h.tif, (uint32_t)u, run.get() + rows * sls, bytes) != bytes)
                    return trouble.store(true);
                rows += n;
            }
            sink.put(sink.context, (int)first, (int)rows, run.get());
        }
    });
}

// The samples of the current directory, as inspect_directory found it, into
// `image`, which holds dir.n samples of the record's type: the samples as
// libtiff delivers them take no more bytes than the record's.  The image's
// pages are mapped here, by the pieces or whole before a read in turn.
void read_directory(TIFF *tif, const tiff_directory &dir, uint8_t *image)
{
    const tiff_layout &t = dir.t;
    const bool packed = dir.kind.how == delivery::packed;
    if (!read_in_pieces(tif, dir, image)) {
        quv::prefault(image, quv::bytes_for(dir.n, quv_type_size(dir.kind.type)));
        if (dir.tiled) {
            read_tiles(tif, dir, image);
        } else if (packed) {
            quv::owned<uint8_t> row((size_t)dir.row_bytes);
            read_packed_strips(tif, t, dir.kind.type, image, row.get());
        } else {
            quv::owned<uint8_t> row((size_t)dir.row_bytes);
            if (t.separate)
                read_separate_strips(tif, t, image, row.get(), (size_t)dir.sls);
            else
                read_contiguous_strips(tif, t, image, row.get(), (size_t)dir.sls);
        }
    }
    if (t.separate && !dir.tiled && !packed) // rows of planes into pixels
        for (uint32_t r = 0; r < t.h; r++)
            repair_broken_pixels_inplace(image + (size_t)t.planes * r * (size_t)dir.sls, (int)t.w, t.planes,
                                         t.parts * t.bps / 8);
    if (dir.kind.how == delivery::half)
        widen_halves(image, (size_t)dir.n);
    else if (dir.kind.how == delivery::int64 || dir.kind.how == delivery::uint64)
        widen_64bit_integers(image, (size_t)dir.n, dir.kind.how == delivery::int64);
}

} // namespace

int read_whole_tiff(quv_image *x, const char *name, int fd)
{
    const char *comma = directory_comma(name);
    const std::string file = file_part(name, comma);
    tiff_handle handle(fd, file.c_str(), name);
    TIFF *tif = handle.tif;
    if (comma)
        walk_to_directory(tif, file.c_str(), comma + 1);

    const tiff_directory dir = inspect_directory(tif);
    int sizes[2] = {(int)dir.t.w, (int)dir.t.h};
    quv_image_fill(x, 2, sizes, dir.kind.type, dir.t.spp);
    x->tag = -42;
    x->format = -42;
    // allocated before the host is told (see forecast), mapped by
    // read_directory: in pieces by the threads that fill them (the host's
    // own where it keeps one)
    const size_t bytes = quv::bytes_for(dir.n, quv_type_size(dir.kind.type));
    quv::owned<uint8_t> image(static_cast<uint8_t *>(quv::host_buffer(bytes)));
    if (!image.get())
        image.reset(static_cast<uint8_t *>(xmalloc(bytes)));
    strip_plan plan{};
    if (quv::rows_offered() && rows_for_host(tif, dir, &plan)) {
        const quv::row_sink sink = quv::forecast_rows((int)dir.t.w, (int)dir.t.h, dir.t.spp, dir.kind.type, QUV_FORMAT_TIFF);
        if (sink.put) {
            image.reset(nullptr); // never touched, so given back at once
            if (rows_in_pieces(tif, dir, plan, sink))
                return 0; // every row is the host's, the record holds none
            image.reset(static_cast<uint8_t *>(xmalloc(bytes))); // read again, as ever
        }
    } else
        quv::forecast((int)dir.t.w, (int)dir.t.h, dir.t.spp, dir.kind.type);
    read_directory(tif, dir, image.get());
    x->data = image.release();
    return 0;
}

namespace {

// libtiff reads the stream's own file, when it is one that reads at any
// offset, through the stream's descriptor; anything else (standard input,
// a pipe, a FIFO) through a copy of it straight from the stream, bounded by
// the input limit and removed on every path.  whole(fd, name) reads it.
template <class F> int by_descriptor(FILE *f, const char *header, int nheader, F whole)
{
    if (const char *name = global_variable_containing_the_name_of_the_last_opened_file) {
        struct stat st;
        if (fstat(fileno(f), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
            return whole(fileno(f), name);
    }
    quv::temp_file copy;
    copy_to_temporary_file(f, header, (size_t)nheader, "the TIFF stream", copy.name());
    quv::fd_guard fd(open(copy.name(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail_because(strerror(errno), "could not open TIFF file \"%s\"", copy.name());
    return whole(fd.get(), copy.name());
}

} // namespace

int read_beheaded_tiff(quv_image *x, FILE *f, char *header, int nheader)
{
    return by_descriptor(f, header, nheader, [&](int fd, const char *name) { return read_whole_tiff(x, name, fd); });
}

namespace {

// A file that can be opened by name and starts as a TIFF file does, open
// for reading (its descriptor, the caller's to close), or -1.
int open_tiff_by_content(const char *file)
{
    if (file[0] == '-')
        return -1;
    quv::stream_guard f(xfopen(file, "r"));
    if (fseek(f.get(), 0, SEEK_CUR) != 0) {
        f.close();
        return -1;
    }
    char header[256] = {0};
    int nheader = 0;
    int fd = -1;
    if (guess_format(f.get(), header, &nheader, 256) == QUV_FORMAT_TIFF) {
        fd = fcntl(fileno(f.get()), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fail_because(strerror(errno), "could not open TIFF file \"%s\"", file);
    }
    f.close();
    return fd;
}

} // namespace

// ---------------------------------------------------------------------------
// descriptions: each directory's tags, decided as the read decides them
// (tiff_sample_type), and the page count from one walk of the chain

namespace {

const char *tiff_compression_name(int c)
{
    switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "CCITT RLE";
    case COMPRESSION_CCITTFAX3: return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4: return "CCITT Group 4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OJPEG: return "old JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE: return "Deflate";
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_JBIG: return "JBIG";
    case COMPRESSION_LZMA: return "LZMA";
    case 34887: return "LERC";
    case 50000: return "ZSTD";
    case 50001: return "WebP";
    case 50002: return "JPEG XL";
    default: return "other";
    }
}

// GDAL's nodata tag, text of a count that libtiff passes with it (16 or 32
// bits, as its field table says) or without.
bool gdal_nodata_text(TIFF *tif, std::string *out)
{
    const TIFFField *field = TIFFFindField(tif, TIFFTAG_GDAL_NODATA, TIFF_ANY);
    if (!field || TIFFFieldDataType(field) != TIFF_ASCII)
        return false;
    const char *text = nullptr;
    size_t n = 0;
    if (!TIFFFieldPassCount(field)) {
        if (TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &text) != 1 || !text)
            return false;
        n = strlen(text);
    } else if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        uint32_t count = 0;
        if (TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &count, &text) != 1 || !text)
            return false;
        n = count;
    } else {
        uint16_t count = 0;
        if (TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &count, &text) != 1 || !text)
            return false;
        n = count;
    }
    out->assign(text, strnlen(text, n));
    return true;
}

// The directory libtiff stands on, as a read of it would take it.
quv_description describe_directory(TIFF *tif, int page)
{
    uint32_t w, h;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        fail("can not read tiff of unknown size");
    uint16_t spp = 1, bps = 1, fmt = 1, planar = 1, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp))
        spp = 1;
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps))
        bps = 1;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &fmt))
        fmt = 1;
    int channels = spp, bits = bps, format = fmt;
    const bool complex = format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP;
    if (complex) {
        channels *= 2;
        bits /= 2;
        format = format == SAMPLEFORMAT_COMPLEXINT ? SAMPLEFORMAT_INT : SAMPLEFORMAT_IEEEFP;
    }
    const tiff_samples kind = tiff_sample_type(format, bits, complex);
    if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) != 1)
        planar = 1;
    describe_count("tiff image", {w, h, channels}, quv_type_size(kind.type));
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);

    quv_description d = plain_description((int)w, (int)h, 1, channels, kind.type, bps);
    d.page = page;
    d.compression = tiff_compression_name(compression);
    d.planar = planar == PLANARCONFIG_SEPARATE ? 2 : 1;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        if (tw == 0 || tl == 0)
            fail("bad tiff tile size %ux%u", tw, tl);
        d.tile_width = fits_int(tw) ? (int)tw : INT32_MAX;
        d.tile_height = fits_int(tl) ? (int)tl : INT32_MAX;
    }
    std::string nodata;
    if (gdal_nodata_text(tif, &nodata)) {
        char *end;
        const double v = strtod(nodata.c_str(), &end);
        if (end != nodata.c_str()) { // text that is no number is left out
            d.has_nodata = 1;
            d.nodata = v;
        }
    }
    return d;
}

} // namespace

void describe_whole_tiff(image_description *out, const char *name, int fd)
{
    const char *comma = directory_comma(name);
    const std::string file = file_part(name, comma);
    tiff_handle handle(fd, file.c_str(), name);
    TIFF *tif = handle.tif;
    int page = 0;
    if (comma) {
        walk_to_directory(tif, file.c_str(), comma + 1);
        page = (int)TIFFCurrentDirectory(tif);
        out->pages.push_back(describe_directory(tif, page));
    } else
        out->pages.push_back(describe_directory(tif, 0));
    int pages = page + 1;
    while (TIFFReadDirectory(tif)) {
        quv::check_interrupt();
        if (!comma)
            out->pages.push_back(describe_directory(tif, pages));
        pages++;
    }
    for (quv_description &d : out->pages)
        d.pages = pages;
}

int describe_tiff(image_description *out, FILE *f, char *header, int nheader)
{
    return by_descriptor(f, header, nheader, [&](int fd, const char *name) {
        describe_whole_tiff(out, name, fd);
        return 0;
    });
}

int open_comma_named_tiff(const char *name)
{
    const char *comma = directory_comma(name);
    // a file part too long to open names no file: the whole name is tried instead
    if (!comma || comma - name >= 4096)
        return -1;
    return open_tiff_by_content(file_part(name, comma).c_str());
}

bool comma_named_tiff(const char *name)
{
    quv::fd_guard fd(open_comma_named_tiff(name));
    return fd.get() >= 0;
}

// ---------------------------------------------------------------------------
// stacks: the pages asked, in one walk down the directory chain, each page
// read by read_directory straight into its place in the one buffer of the
// result.  Other images are stacks of one page (or of the planes of a
// 3-axis record).

namespace {

[[noreturn]] void fail_negative_page(const char *shown, int page)
{
    fail("page %d asked of \"%s\"; pages count from 0", page, shown);
}

// The sample count of n pages of w x h pixels of d samples of `type`, or a
// failure that says so before anything is allocated.
int stack_count(const char *shown, long long w, long long h, int d, int type, int n)
{
    char what[4200];
    snprintf(what, sizeof what, "a stack of %d page%s of %lldx%lld pixels of %d %s sample%s from \"%s\"", n,
             n == 1 ? "" : "s", w, h, d, quv_strtyp(type), d == 1 ? "" : "s", shown);
    return quv::checked_count(what, {w, h, d, n}, quv_type_size(type));
}

// Page k of `file` has to be like the first one read, page `first`.
void check_alike(const char *shown, int first, const tiff_directory &a, int k, const tiff_directory &b)
{
    if (a.t.w != b.t.w || a.t.h != b.t.h)
        fail("\"%s,%d\" differs from \"%s,%d\" in size: %ux%u pixels, not %ux%u; the pages of a stack "
             "are alike", shown, k, shown, first, b.t.w, b.t.h, a.t.w, a.t.h);
    if (a.t.spp != b.t.spp)
        fail("\"%s,%d\" differs from \"%s,%d\" in channels: %d, not %d; the pages of a stack are alike",
             shown, k, shown, first, b.t.spp, a.t.spp);
    if (a.kind.type != b.kind.type)
        fail("\"%s,%d\" differs from \"%s,%d\" in sample type: %s, not %s; the pages of a stack are alike",
             shown, k, shown, first, quv_strtyp(b.kind.type), quv_strtyp(a.kind.type));
}

void read_tiff_stack(quv_image *x, int fd, const char *file, const char *shown, const int *pages, int npages)
{
    tiff_handle handle(fd, file, shown);
    TIFF *tif = handle.tif;
    std::vector<int> all;
    if (!pages) { // every page: the chain's offsets counted first, no directory read
        const unsigned long long count = TIFFNumberOfDirectories(tif);
        if (count < 1 || count > INT_MAX)
            fail("\"%s\" has %llu pages", shown, count);
        all.resize((size_t)count);
        for (size_t i = 0; i < all.size(); i++)
            all[i] = (int)i;
        pages = all.data();
        npages = (int)count;
    }
    for (int i = 0; i < npages; i++)
        if (pages[i] < 0)
            fail_negative_page(shown, pages[i]);
    // the places of the result in the order of their pages, so that the walk
    // goes forward only; a page asked again is copied from its first place
    std::vector<int> order((size_t)npages);
    for (int i = 0; i < npages; i++)
        order[(size_t)i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pages[a] < pages[b]; });

    quv::owned<uint8_t> stack;
    tiff_directory first{};
    size_t page_bytes = 0;
    unsigned long long at = 0; // the current directory
    int last = -1;             // the place of the page last read
    for (int place : order) {
        const int k = pages[place];
        uint8_t *into = stack.get() + (size_t)place * page_bytes;
        if (last >= 0 && pages[last] == k) {
            memcpy(into, stack.get() + (size_t)last * page_bytes, page_bytes);
            continue;
        }
        if ((unsigned long long)k > at) {
            walk_on_to_directory(tif, shown, at, (unsigned long long)k, std::to_string(k).c_str());
            at = (unsigned long long)k;
        }
        const tiff_directory dir = inspect_directory(tif);
        if (last < 0) { // the first page read sets the stack's sizes
            first = dir;
            const int n = stack_count(shown, dir.t.w, dir.t.h, dir.t.spp, dir.kind.type, npages);
            page_bytes = quv::bytes_for(dir.n, quv_type_size(dir.kind.type));
            stack.reset(static_cast<uint8_t *>(quv::xmalloc_to_fill(quv::bytes_for(n, quv_type_size(dir.kind.type)))));
            into = stack.get() + (size_t)place * page_bytes;
        } else
            check_alike(shown, pages[order[0]], first, k, dir);
        read_directory(tif, dir, into);
        last = place;
    }
    put_in_record(x, (int)first.t.w, (int)first.t.h, first.t.spp, first.kind.type, stack.release(), npages);
    if (npages == 1) // put_in_record makes one page a 2-axis record
        x->dimension = 3, x->sizes[2] = 1;
    x->format = QUV_FORMAT_TIFF;
}

// Any other image: its planes (one, unless it has 3 axes) are the pages.
void read_other_stack(quv_image *x, const char *file, const char *shown, const int *pages, int npages)
{
    quv::owned_record r;
    if (read_image(&r.x, file))
        throw quv::failure(); // the message is printed
    if (r.x.dimension > 3)
        fail("\"%s\" has %d axes; a stack reads images of 2 or 3", shown, r.x.dimension);
    const int w = r.x.sizes[0], h = r.x.dimension > 1 ? r.x.sizes[1] : 1;
    const int depth = r.x.dimension > 2 ? r.x.sizes[2] : 1;
    const int d = r.x.pixel_dimension, type = r.x.type, format = r.x.format;
    if (!pages) {
        put_in_record(x, w, h, d, type, r.release(), depth);
    } else {
        for (int i = 0; i < npages; i++) {
            if (pages[i] < 0)
                fail_negative_page(shown, pages[i]);
            if (pages[i] >= depth)
                fail("\"%s\" has %d page%s (0 to %d); page %d asked", shown, depth, depth > 1 ? "s" : "",
                     depth - 1, pages[i]);
        }
        const int n = stack_count(shown, w, h, d, type, npages);
        const size_t page_bytes = (size_t)w * h * d * quv_type_size(type);
        quv::owned<uint8_t> stack(static_cast<uint8_t *>(quv::xmalloc_to_fill(quv::bytes_for(n, quv_type_size(type)))));
        for (int i = 0; i < npages; i++)
            memcpy(stack.get() + (size_t)i * page_bytes, (const uint8_t *)r.x.data + (size_t)pages[i] * page_bytes,
                   page_bytes);
        put_in_record(x, w, h, d, type, stack.release(), npages);
    }
    x->dimension = 3;
    x->sizes[1] = h;
    x->sizes[2] = pages ? npages : depth;
    x->format = format;
}

} // namespace

void read_stack(quv_image *x, const char *file, const char *shown, const int *pages, int npages)
{
    x->data = nullptr;
    if (pages && npages < 1)
        fail("no page asked of \"%s\"", shown);
    if (synthetic_name(file) || web_address(file) || raw_prefix(file)) // no file of their own here
        read_other_stack(x, file, shown, pages, npages);
    else if (comma_named_tiff(file)) {
        if (pages)
            fail("\"%s\" names a page; a list of pages goes with the file's name alone", shown);
        read_other_stack(x, file, shown, nullptr, 0); // that page alone
    } else {
        quv::fd_guard fd(open_tiff_by_content(file));
        if (fd.get() >= 0)
            read_tiff_stack(x, fd.get(), file, shown, pages, npages);
        else
            read_other_stack(x, file, shown, pages, npages);
    }
}

// ---------------------------------------------------------------------------
// writing: always BigTIFF, through quv::output_file.  libtiff seeks in what
// it writes, so an output that is no regular file ("-", a FIFO, a device)
// gets a temporary file copied to it.

namespace {

struct tiff_closer {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using tiff_output = std::unique_ptr<TIFF, tiff_closer>;

constexpr tmsize_t tiff_write_buffer_bytes = 256 * 1024;

int tiff_sample_format(int type)
{
    switch (type) { // the record's own type: INT (unsigned elsewhere) is signed here
    case QUV_TYPE_INT8:
    case QUV_TYPE_INT16:
    case QUV_TYPE_INT32:
    case QUV_TYPE_INT:
        return SAMPLEFORMAT_INT;
    case QUV_TYPE_UINT8:
    case QUV_TYPE_UINT16:
    case QUV_TYPE_UINT32:
        return SAMPLEFORMAT_UINT;
    case QUV_TYPE_FLOAT:
    case QUV_TYPE_DOUBLE:
        return SAMPLEFORMAT_IEEEFP;
    }
    fail("can not save samples of type %s on tiff file", quv_strtyp(type));
}

// The image into a seekable file that `out` stands for: libtiff gets a
// descriptor of its own for it, and what it buffers is flushed, checked,
// before it is closed.  A write that fails names out's name and the reason.
void write_tiff_into(quv::output_file &out, const quv_image *x)
{
    const int w = x->sizes[0], h = x->sizes[1], d = x->pixel_dimension;
    const int fd = dup(out.fd());
    if (fd < 0)
        out.fail_write(errno);
    tiff_output tif(tiff_open(out.name().c_str(), "w8", fd)); // "8": BigTIFF, 64-bit offsets
    if (!tif) {
        const int e = errno;
        close(fd);
        fail_because(strerror(e ? e : EIO), "could not open TIFF file \"%s\"", out.name().c_str());
    }
    TIFF *t = tif.get();
    const size_t sample_bytes = quv_type_size(x->type);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, d);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (int)(8 * sample_bytes));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d == 3 || d == 4 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (d == 4) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    // LZW only below 4 million pixels: larger images are written faster plain
    const long long pixels = (long long)w * h;
    TIFFSetField(t, TIFFTAG_COMPRESSION, pixels <= 3999999 ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, tiff_sample_format(x->type));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, (uint32_t)h));

    // libtiff would gather the whole strip (the whole image here) in a buffer
    // of its own before writing it; a small one, flushed whenever it fills,
    // gives the same file without touching that much fresh memory.
    if (!TIFFWriteBufferSetup(t, nullptr, tiff_write_buffer_bytes))
        fail("could not set up a TIFF write buffer of %d bytes", (int)tiff_write_buffer_bytes);
    const size_t row_bytes = (size_t)w * d * sample_bytes;
    for (int i = 0; i < h; i++) {
        quv::check_interrupt();
        errno = 0;
        if (TIFFWriteScanline(t, (char *)x->data + i * row_bytes, (uint32_t)i, 0) < 0) {
            if (errno)
                out.fail_write(errno);
            fail("error writing %dth TIFF scanline", i);
        }
        out.pace(row_bytes);
    }
    // an image that fits the buffer reaches the file only here
    errno = 0;
    if (!TIFFFlush(t))
        out.fail_write(errno);
    tif.reset();
}

} // namespace

void quv_write_image_as_tiff(const char *filename, quv_image *x, const char *opening)
{
    if (x->dimension != 2)
        fail("only 2d images can be saved as TIFFs");
    quv::nonempty_sample_count(x, "TIFF image");
    quv::output_file out(filename, opening);
    if (out.seekable()) {
        write_tiff_into(out, x);
        out.commit();
        return;
    }
    // a copy from a temporary file, removed on every way out
    quv::temp_file tmp;
    {
        quv::output_file copy(tmp.name(), "TIFF file");
        write_tiff_into(copy, x);
        copy.commit();
    }
    quv::stream_guard in(xfopen(tmp.name(), "r"));
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, in.get())) > 0)
        out.put(buf, got);
    if (ferror(in.get()))
        fail_because(strerror(errno), "could not read \"%s\": %s", tmp.name(), strerror(errno));
    in.close();
    out.commit();
}

void quv_write_image_as_tiff_smarter(const char *filename, quv_image *x, const char *opening)
{
    while (0 == strncmp(filename, "TIFF:", 5))
        filename += 5;
    quv_write_image_as_tiff(filename, x, opening);
}

bool sniff_tiff(const char *b, int)
{
    return (b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I');
}
