// PNG files.  Reading goes through libpng as png_read_png would (the
// packing and expansion transforms: palettes, low bit depths and
// transparency become bytes and an alpha channel; 16-bit samples stay
// 16-bit), but straight into the record's rows; the image data of the
// common kinds is decoded here, and libpng reads every chunk around it
// (below).  Writing takes 8- and 16-bit
// samples of 1 to 4 channels, exactly as the record holds them: libpng
// writes the header and the chunks, the image data is deflated here, in
// pieces that the host's executor can run at once.  libpng reports errors by
// longjmp, which only ever lands in a small frame that holds no C++ object;
// the caller then cleans up and fails.
#include "../quv_internal.h"
#include "../formats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <png.h>
#include <sched.h>
#include <zlib.h>

namespace {


// The image size after the transforms, watched from libpng's allocations:
// png_read_png allocates its row buffers before it returns, so an image that
// the record could never hold is stopped at the first allocation after its
// header, before those rows exist.
struct png_size_watch {
    png_infop info;
    bool too_large;
    long long w, h, channels;
    size_t sample_bytes;
};

int channels_after_expansion(png_structp png, png_infop info)
{
    int type = png_get_color_type(png, info);
    int c = (type & PNG_COLOR_MASK_COLOR) ? 3 : 1; // a palette expands to RGB
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        c++;
    return c;
}

png_voidp watched_malloc(png_structp png, png_alloc_size_t n)
{
    png_size_watch *watch = static_cast<png_size_watch *>(png_get_mem_ptr(png));
    if (watch && png_get_image_width(png, watch->info) > 0) {
        watch->w = png_get_image_width(png, watch->info);
        watch->h = png_get_image_height(png, watch->info);
        watch->channels = channels_after_expansion(png, watch->info);
        watch->sample_bytes = png_get_bit_depth(png, watch->info) == 16 ? 2 : 1;
        const long long bytes = (long long)watch->sample_bytes * watch->channels;
        if (watch->w > INT_MAX || watch->h > INT_MAX || watch->w * watch->h > INT_MAX ||
            watch->w * watch->h * bytes > INT_MAX) {
            watch->too_large = true;
            png_longjmp(png, 1); // silently: the caller names the size
        }
    }
    return malloc(n);
}

void watched_free(png_structp, png_voidp p)
{
    free(p);
}

// The header and every chunk before the image data, and the transforms set:
// what png_read_png does before it allocates its rows.  libpng comes back
// here by longjmp on any error; nothing in this frame has a destructor.
bool png_read_start(png_structp png, png_infop info, FILE *f, int nheader, png_size_watch *watch)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    png_set_mem_fn(png, watch, watched_malloc, watched_free);
    png_init_io(png, f);
    png_set_sig_bytes(png, nheader);
    png_read_info(png, info);
    png_set_packing(png);
    png_set_expand(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    png_set_swap(png); // 16-bit samples to this machine's order (PNG stores them big-endian)
#endif
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// The image data into ROWS, then the chunks after it up to IEND (checked as
// png_read_png checks them); the same landing as above.
bool png_read_rest(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// After image data decoded by the reader itself, the chunks after it up to
// IEND, read and checked by libpng as png_read_end always does; the image
// data is marked as libpng's to skip, so that it does not look for the rest
// of a stream that it never read.  The same landing as above.
bool png_read_tail(png_structp png, png_infop info)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    static const png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, idat, 1);
    png_read_end(png, info);
    return true;
}

// libpng's own reports, worded as its default handlers word them, where the
// library's messages go; an error then leaves by libpng's longjmp.
void png_report_error(png_structp png, png_const_charp text)
{
    quv::message("libpng error: %s\n", text && *text ? text : "undefined");
    png_longjmp(png, 1);
}

void png_report_warning(png_structp, png_const_charp text)
{
    quv::message("libpng warning: %s\n", text);
}

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_reader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_report_error, png_report_warning);
        if (!png)
            fail("png_create_read_struct fail");
        info = png_create_info_struct(png);
        if (!info) { // no destructor runs for a constructor that fails
            png_destroy_read_struct(&png, nullptr, nullptr);
            fail("png_create_info_struct fail");
        }
    }
    ~png_reader() { if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    png_reader(const png_reader &) = delete;
    png_reader &operator=(const png_reader &) = delete;
};

// libpng's two structures, destroyed together on every exit.
class png_writer {
public:
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer() = default;
    ~png_writer()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    png_writer(const png_writer &) = delete;
    png_writer &operator=(const png_writer &) = delete;
};

struct png_header {
    png_uint_32 w, h;
    int bit_depth, color_type;
};

// Where libpng's bytes go: the stream, and the system's reason when a write
// of it failed (libpng's own error says only that one did).
struct png_sink {
    FILE *f;
    int error;
    quv::output_file *out;
};

void png_sink_write(png_structp png, png_bytep data, png_size_t n)
{
    png_sink *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    if (fwrite(data, 1, n, sink->f) != n) {
        sink->error = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
    sink->out->pace(n);
}

void png_sink_flush(png_structp) {} // the output is flushed once, when complete

// The signature and IHDR; libpng checks the header as it writes it (a width
// past its limit fails here).  libpng leaves by longjmp on an error, so this
// frame holds nothing with a destructor; false: libpng failed, and the
// caller cleans up and fails.
bool png_write_header(png_structp png, png_infop info, png_sink *sink, const png_header &hd)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, sink, png_sink_write, png_sink_flush);
    png_set_IHDR(png, info, hd.w, hd.h, hd.bit_depth, hd.color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

// One chunk of up to three parts (any of them may be empty), its length and
// CRC counted by libpng; it leaves by longjmp as above.
bool png_write_parts(png_structp png, const char *name, const unsigned char *a, size_t na,
                     const unsigned char *b, size_t nb, const unsigned char *c, size_t nc)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_chunk_start(png, (png_const_bytep)name, (png_uint_32)(na + nb + nc));
    if (na)
        png_write_chunk_data(png, a, na);
    if (nb)
        png_write_chunk_data(png, b, nb);
    if (nc)
        png_write_chunk_data(png, c, nc);
    png_write_chunk_end(png);
    return true;
}

// The image data is cut into pieces of whole rows, about this many bytes
// each, that are filtered and deflated each on its own (through the host's
// executor when there is one).  Each piece but the last ends with a sync
// flush, so that the pieces laid end to end are one deflate stream; the zlib
// header goes before the first and the Adler-32 of the whole after the last.
// The cut depends on the row size alone, so the file is the same however
// many threads made it.
const size_t png_piece_bytes = 512 * 1024;

// Every row gets the SUB filter, and a piece zlib's run-length strategy:
// on photographs that is about as small as libpng's default of trying every
// filter with zlib's level 6, in a sixth of the time.  Drawn images repeat
// themselves further away than the next byte, which only string matching
// finds: a piece whose first bytes deflate much smaller that way than in
// runs is deflated that way whole, at level 6 (quick on such data).
const int png_filter_sub = 1;
const size_t png_sample_bytes = 16 * 1024;

struct png_piece {
    quv::owned<unsigned char> z;
    size_t z_bytes = 0;
    uLong adler = 1;
    size_t raw_bytes = 0;
};

// Row y's bytes as PNG stores them after the filter byte: each byte less
// the same byte of the pixel to its left (16-bit samples big-endian).
void sub_filter_row(unsigned char *o, const quv_image *x, int y, size_t row_samples, int channels,
                    bool sixteen)
{
    const size_t c = (size_t)channels;
    if (sixteen) {
        const uint16_t *v = static_cast<const uint16_t *>(x->data) + (size_t)y * row_samples;
        for (size_t i = 0; i < c && i < row_samples; i++) {
            o[2 * i] = (unsigned char)(v[i] >> 8);
            o[2 * i + 1] = (unsigned char)v[i];
        }
        for (size_t i = c; i < row_samples; i++) {
            o[2 * i] = (unsigned char)((v[i] >> 8) - (v[i - c] >> 8));
            o[2 * i + 1] = (unsigned char)(v[i] - v[i - c]);
        }
    } else {
        const unsigned char *v = static_cast<const unsigned char *>(x->data) + (size_t)y * row_samples;
        for (size_t i = 0; i < c && i < row_samples; i++)
            o[i] = v[i];
        for (size_t i = c; i < row_samples; i++)
            o[i] = (unsigned char)(v[i] - v[i - c]);
    }
}

// Frees zlib's state on every way out of a piece.
struct deflate_state {
    z_stream z;
    deflate_state(int level, int strategy)
    {
        memset(&z, 0, sizeof z);
        // raw deflate: the one zlib header and checksum are the writer's
        const int r = deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
        if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        QUV_ASSERT(r == Z_OK);
    }
    ~deflate_state() { deflateEnd(&z); }
    deflate_state(const deflate_state &) = delete;
    deflate_state &operator=(const deflate_state &) = delete;
};

// The deflated size of `n` bytes, into `out` of `room` bytes (enough for any).
size_t deflated_size(const unsigned char *data, size_t n, int level, int strategy, unsigned char *out,
                     size_t room)
{
    deflate_state d(level, strategy);
    d.z.next_in = const_cast<unsigned char *>(data);
    d.z.avail_in = (uInt)n;
    d.z.next_out = out;
    d.z.avail_out = (uInt)room;
    const int r = deflate(&d.z, Z_FINISH);
    QUV_ASSERT(r == Z_STREAM_END);
    return room - d.z.avail_out;
}

// Rows [y0, y1) filtered and deflated; the last piece ends the stream.
void deflate_piece(png_piece *p, const quv_image *x, int y0, int y1, bool last, size_t row_samples,
                   int channels, bool sixteen)
{
    const size_t line = 1 + row_samples * (sixteen ? 2 : 1);
    p->raw_bytes = line * (size_t)(y1 - y0);
    quv::owned<unsigned char> raw(p->raw_bytes);
    for (int y = y0; y < y1; y++) {
        unsigned char *o = raw.get() + line * (size_t)(y - y0);
        o[0] = png_filter_sub;
        sub_filter_row(o + 1, x, y, row_samples, channels, sixteen);
    }
    p->adler = adler32(adler32(0, nullptr, 0), raw.get(), (uInt)p->raw_bytes);

    int level = 1, strategy = Z_RLE;
    const size_t sample = std::min(p->raw_bytes, png_sample_bytes);
    size_t room = compressBound((uLong)p->raw_bytes) + 16; // a sync flush adds a few bytes
    p->z.reset(static_cast<unsigned char *>(xmalloc(room)));
    const size_t runs = deflated_size(raw.get(), sample, 1, Z_RLE, p->z.get(), room);
    const size_t strings = deflated_size(raw.get(), sample, 1, Z_DEFAULT_STRATEGY, p->z.get(), room);
    if (4 * strings < 3 * runs) {
        level = 6;
        strategy = Z_DEFAULT_STRATEGY;
    }
    deflate_state d(level, strategy);
    d.z.next_in = raw.get();
    d.z.avail_in = (uInt)p->raw_bytes;
    d.z.next_out = p->z.get();
    d.z.avail_out = (uInt)room;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int r = deflate(&d.z, flush);
        QUV_ASSERT(r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
        if (last ? r == Z_STREAM_END : d.z.avail_in == 0 && d.z.avail_out > 0)
            break;
        // out of room, which the bound should have left: more, and on
        const size_t used = room - d.z.avail_out;
        unsigned char *more = static_cast<unsigned char *>(xmalloc(2 * room));
        memcpy(more, p->z.get(), used);
        p->z.reset(more);
        room *= 2;
        d.z.next_out = p->z.get() + used;
        d.z.avail_out = (uInt)(room - used);
    }
    p->z_bytes = room - d.z.avail_out;
}

// ---------------------------------------------------------------------------
// The image data decoded here.  libpng inflates and unfilters a row at a
// time on one thread, and copies each row out of its own buffer.  For the
// common kinds (8 or 16 bits, grey or colour, with or without alpha, no
// transparency chunk, not interlaced) the reader inflates the IDAT chunks
// itself, straight into the record's rows, while a second piece of the
// host's executor, when there is one, checks and unfilters the rows behind
// it.  libpng still reads every chunk before the data and, from where the
// data ends, every chunk after it.  Anything the data holds that libpng
// would say a word about (a CRC or checksum that does not match, a filter
// it does not know, too little or too much data, a stream cut short), and
// any chunk after it that libpng would read with the data's own zlib stream
// (compressed text, more image data), makes this pass give up without a
// word: the stream goes back to where libpng left it, and libpng reads the
// rows as it always has, with its own messages.  Every check here is as
// strict as libpng's or stricter.

std::atomic<bool> decoding_here{true};
std::atomic<int> decoded_here{0};

uint32_t be32(const unsigned char *b)
{
    return u32_at(b, byte_order::big);
}

uLong crc_of_type(const unsigned char *type)
{
    return crc32(crc32(0, nullptr, 0), type, 4);
}

// A stream's bytes from its position on, read in large blocks (a PNG
// writer's IDAT chunks are often 8 KB), with the position of the next byte
// handed out.
class stream_blocks {
public:
    // BUF (not empty): the block, the caller's
    stream_blocks(FILE *f, long long at, std::vector<unsigned char> &buf) : f_(f), at_(at), buf_(buf) {}

    // Up to `most` bytes at the current position, in one piece: 0 at the
    // end of the stream or on a fault.
    size_t span(const unsigned char **p, size_t most)
    {
        if (next_ == have_ && !fill())
            return 0;
        const size_t n = std::min(most, have_ - next_);
        *p = buf_.data() + next_;
        next_ += n;
        return n;
    }

    bool copy(unsigned char *to, size_t n)
    {
        while (n > 0) {
            const unsigned char *p;
            const size_t k = span(&p, n);
            if (k == 0)
                return false;
            memcpy(to, p, k);
            to += k;
            n -= k;
        }
        return true;
    }

    long long position() const { return at_ - (long long)(have_ - next_); }

private:
    bool fill()
    {
        have_ = fread(buf_.data(), 1, buf_.size(), f_);
        next_ = 0;
        at_ += (long long)have_;
        return have_ > 0;
    }

    FILE *f_;
    long long at_; // the position after the block held
    std::vector<unsigned char> &buf_;
    size_t have_ = 0, next_ = 0;
};

// The image data of a run of IDAT chunks, with each chunk's CRC checked,
// and what follows the run.
class idat_run {
public:
    idat_run(stream_blocks &in, uint32_t first_length) : in_(in), left_(first_length)
    {
        crc_ = crc_of_type(reinterpret_cast<const unsigned char *>("IDAT"));
    }

    // Up to `most` bytes of the data, in one piece; 0 once the run has
    // ended, or on a fault.
    size_t span(const unsigned char **p, size_t most)
    {
        while (left_ == 0)
            if (!next_chunk())
                return 0;
        const size_t n = in_.span(p, std::min(most, (size_t)left_));
        if (n == 0) {
            ok_ = false;
            return 0;
        }
        crc_ = crc32(crc_, *p, (uInt)n);
        left_ -= (uint32_t)n;
        return n;
    }

    // Once the data is all read: the last chunk is whole and sound, and the
    // next is not an IDAT; where that next chunk's header begins.
    bool ends_whole(long long *next)
    {
        if (!ok_ || left_ != 0)
            return false;
        if (!ended_ && (next_chunk() || !ended_))
            return false; // more image data, or a fault
        *next = in_.position() - 8;
        return true;
    }

private:
    // The CRC closing this chunk, and the next chunk's header: true for one
    // more IDAT with data in it.
    bool next_chunk()
    {
        if (!ok_ || ended_)
            return false;
        unsigned char b[12];
        if (!in_.copy(b, sizeof b) || be32(b) != crc_) {
            ok_ = false;
            return false;
        }
        const uint32_t length = be32(b + 4);
        if (memcmp(b + 8, "IDAT", 4) != 0) {
            ended_ = true;
            return false;
        }
        if (length == 0 || length > 0x7fffffffu) { // libpng's to judge
            ok_ = false;
            return false;
        }
        left_ = length;
        crc_ = crc_of_type(b + 8);
        return true;
    }

    stream_blocks &in_;
    uint32_t left_; // of the current chunk's data
    uLong crc_;
    bool ok_ = true, ended_ = false;
};

// Frees zlib's state on every way out.
struct inflate_state {
    z_stream z;
    bool ready = false;
    explicit inflate_state(int window_bits)
    {
        memset(&z, 0, sizeof z);
        ready = inflateInit2(&z, -window_bits) == Z_OK; // raw: decode_from checks the zlib wrapper
    }
    ~inflate_state()
    {
        if (ready)
            inflateEnd(&z);
    }
    inflate_state(const inflate_state &) = delete;
    inflate_state &operator=(const inflate_state &) = delete;
};

// Row y unfiltered in place: PNG's four predictors, on BPP bytes per pixel,
// against the row above, already unfiltered (zeros above the first).
template <int bpp> void unfilter(unsigned char *r, const unsigned char *up, size_t n, int filter)
{
    switch (filter) {
    case 1:
        for (size_t i = bpp; i < n; i++)
            r[i] = (unsigned char)(r[i] + r[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; i++)
            r[i] = (unsigned char)(r[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < bpp && i < n; i++)
            r[i] = (unsigned char)(r[i] + (up[i] >> 1));
        for (size_t i = bpp; i < n; i++)
            r[i] = (unsigned char)(r[i] + ((r[i - bpp] + up[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < bpp && i < n; i++)
            r[i] = (unsigned char)(r[i] + up[i]);
        for (size_t i = bpp; i < n; i++) {
            const int a = r[i - bpp], b = up[i], c = up[i - bpp];
            const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
            const int p = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            r[i] = (unsigned char)(r[i] + p);
        }
        break;
    default: // 0: as stored
        break;
    }
}

using unfilter_fn = void (*)(unsigned char *, const unsigned char *, size_t, int);

unfilter_fn unfilter_for(int bpp)
{
    switch (bpp) {
    case 1: return unfilter<1>;
    case 2: return unfilter<2>;
    case 3: return unfilter<3>;
    case 4: return unfilter<4>;
    case 6: return unfilter<6>;
    default: return unfilter<8>;
    }
}

// Waiting for the other piece, which is running: a few pauses, then the
// processor for others.
void wait_a_little(int &spins)
{
    if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    sched_yield();
}

// Rows handed to a host that takes them (quv::forecast_rows), at a time at
// least: each column of the host's array then takes as many samples in a run.
constexpr int rows_per_run = 64;

// One decode.  The piece that arrives first inflates the rows, and
// unfilters each itself until a second piece arrives and asks for that
// work, which it then hands over at a row's end (mode: 0 the inflater
// unfilters, 1 asked for, 2 handed over, 3 the inflater did every row).  The
// inflater never waits; the second piece waits only for it.  The second
// piece hands the rows done, in runs, to a host that takes them (the host
// may wait for its array there); the rows it has not handed go at the end.
// They are checked whole only then (the stream's checksum), and a decode
// that fails gives the read to libpng, into the record.
struct png_decode {
    // the image
    unsigned char *data;
    size_t row_bytes;
    int h;
    bool sixteen;
    unfilter_fn unfilter_row;
    const unsigned char *zeros; // the row above the first
    // the stream, after the zlib wrapper's two bytes
    idat_run *run;
    z_stream *z;
    unsigned char *filters; // the filter byte of each row

    std::atomic<int> arrivals{0};
    std::atomic<int> inflated{0}; // rows whose bytes are in place
    std::atomic<bool> inflate_over{false};
    bool inflate_sound = false; // the stream and the chunks that hold it: set before inflate_over
    uint32_t stored_adler = 0;
    long long after_data = 0; // where the chunk after the last IDAT begins
    std::atomic<int> mode{0};
    quv::row_sink sink; // the host's, or none
    // the unfiltering's own, passed on with it
    int unfiltered = 0;
    int handed = 0; // rows the host has
    uLong adler = 1;
    bool filters_known = true;

    // row `unfiltered`: checksummed as stored, then unfiltered; 16-bit
    // samples turn to this machine's order a row late (the next row needs
    // this one as stored), the last one at once
    void unfilter_next()
    {
        const int y = unfiltered;
        unsigned char *r = data + (size_t)y * row_bytes;
        const unsigned char filter = filters[y];
        adler = adler32(adler, &filter, 1);
        adler = adler32(adler, r, (uInt)row_bytes);
        if (filter > 4) {
            filters_known = false;
            unfiltered = h; // libpng's to say
            return;
        }
        unfilter_row(r, y ? r - row_bytes : zeros, row_bytes, filter);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (sixteen) {
            if (y > 0)
                switch_2endianness(r - row_bytes, (int)(row_bytes / 2));
            if (y == h - 1)
                switch_2endianness(r, (int)(row_bytes / 2));
        }
#endif
        unfiltered = y + 1;
    }

    // the rows now final (16-bit ones turn a row late) to the host, in runs
    // of at least `least` (the last ones whatever their number)
    void hand_rows(int least)
    {
        const int final_rows = sixteen && unfiltered < h ? unfiltered - 1 : unfiltered;
        if (!sink.put || !filters_known || final_rows - handed < (final_rows == h ? 1 : least))
            return;
        sink.put(sink.context, handed, final_rows - handed, data + (size_t)handed * row_bytes);
        handed = final_rows;
    }

    void take_part()
    {
        const int arrival = arrivals.fetch_add(1, std::memory_order_relaxed);
        if (arrival == 0)
            inflate_rows();
        else if (arrival == 1)
            unfilter_behind();
    }

    // after row y is in place
    void row_inflated(int y, bool &unfiltering)
    {
        inflated.store(y + 1, std::memory_order_release);
        if (!unfiltering)
            return;
        if (mode.load(std::memory_order_acquire) == 1) {
            mode.store(2, std::memory_order_release);
            unfiltering = false;
            return;
        }
        while (unfiltered <= y)
            unfilter_next();
    }

    void inflate_rows()
    {
        bool unfiltering = true;
        inflate_sound = inflate_all(unfiltering);
        inflate_over.store(true, std::memory_order_release);
        if (unfiltering) {
            int m = 0;
            if (!mode.compare_exchange_strong(m, 3, std::memory_order_acq_rel))
                mode.store(2, std::memory_order_release); // asked for at the very end
        }
    }

    void unfilter_behind()
    {
        int m = 0;
        if (!mode.compare_exchange_strong(m, 1, std::memory_order_acq_rel))
            return; // every row done already
        int spins = 0;
        while (mode.load(std::memory_order_acquire) != 2)
            wait_a_little(spins);
        while (unfiltered < h) {
            spins = 0;
            while (inflated.load(std::memory_order_acquire) <= unfiltered) {
                if (inflate_over.load(std::memory_order_acquire) &&
                    inflated.load(std::memory_order_acquire) <= unfiltered)
                    return; // the stream stopped short
                wait_a_little(spins);
            }
            unfilter_next();
            hand_rows(rows_per_run);
        }
    }

    bool refill()
    {
        const unsigned char *p = nullptr;
        z->avail_in = (uInt)run->span(&p, (size_t)1 << 30);
        z->next_in = const_cast<unsigned char *>(p);
        return z->avail_in > 0;
    }

    bool inflate_all(bool &unfiltering)
    {
        z_stream &z = *this->z;
        bool ended = false; // the deflate stream's last block
        for (int y = 0; y < h; y++) {
            for (int part = 0; part < 2; part++) {
                z.next_out = part ? data + (size_t)y * row_bytes : &filters[y];
                z.avail_out = part ? (uInt)row_bytes : 1;
                while (z.avail_out > 0) {
                    if (ended || (z.avail_in == 0 && !refill()))
                        return false; // the end before the last row
                    const int r = inflate(&z, Z_NO_FLUSH);
                    if (r == Z_STREAM_END)
                        ended = true;
                    else if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0))
                        return false;
                }
            }
            row_inflated(y, unfiltering);
        }
        // the stream ends here, with nothing more in it
        while (!ended) {
            unsigned char extra;
            z.next_out = &extra;
            z.avail_out = 1;
            const int r = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0)
                return false;
            if (r == Z_STREAM_END)
                ended = true;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                return false;
            else if (z.avail_in == 0 && !refill())
                return false;
        }
        // then the Adler-32 of it, and the data ends with it
        unsigned char tail[4];
        size_t got = 0;
        while (got < 4) {
            if (z.avail_in == 0 && !refill())
                return false;
            const size_t k = std::min<size_t>(4 - got, z.avail_in);
            memcpy(tail + got, z.next_in, k);
            z.next_in += k;
            z.avail_in -= (uInt)k;
            got += k;
        }
        stored_adler = be32(tail);
        return z.avail_in == 0 && run->ends_whole(&after_data);
    }
};

// Two pieces only where the rows are worth a thread's waking.
bool rows_in_two_pieces(size_t row_bytes, int h)
{
    return row_bytes * (size_t)h >= ((size_t)1 << 20);
}

// The kinds decoded here: the record's rows are the unfiltered rows.
bool decodable_here(png_structp png, png_infop info)
{
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    return decoding_here.load(std::memory_order_relaxed) && (depth == 8 || depth == 16) &&
           (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB ||
            type == PNG_COLOR_TYPE_RGB_ALPHA) &&
           !png_get_valid(png, info, PNG_INFO_tRNS) &&
           png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
           png_get_filter_type(png, info) == PNG_FILTER_TYPE_BASE;
}

// A decode's own buffers, made with the record, before the host is told the
// image's shape: an allocation that maps memory waits while the host's
// threads map the host's array (the stream's block waited 2 ms in a 1
// megapixel read, a fifth of it).
struct decode_buffers {
    std::vector<unsigned char> block; // the stream's, 1 MB, less for a small image
    std::vector<unsigned char> zeros; // the row above the first
    std::vector<unsigned char> filters;
    decode_buffers(size_t row_bytes, int h)
        : block(std::min<size_t>((size_t)1 << 20, 8 + row_bytes * (size_t)h + (size_t)h + 64)),
          zeros(row_bytes, 0), filters((size_t)h)
    {
    }
};

// The rows decoded from the stream at START (after the first IDAT's header),
// and where the chunk after the data begins; or false.
bool decode_from(FILE *f, long start, unsigned char *data, size_t row_bytes, int h, int channels, bool sixteen,
                 const quv::row_sink &sink, decode_buffers &buffers, long long *after_data)
{
    stream_blocks blocks(f, start - 8, buffers.block);
    unsigned char b[8];
    if (!blocks.copy(b, 8) || memcmp(b + 4, "IDAT", 4) != 0 || be32(b) == 0 || be32(b) > 0x7fffffffu)
        return false;
    idat_run run(blocks, be32(b));
    unsigned char wrapper[2];
    size_t got = 0;
    for (const unsigned char *p; got < 2;) {
        const size_t k = run.span(&p, 2 - got);
        if (k == 0)
            return false;
        memcpy(wrapper + got, p, k);
        got += k;
    }
    const int cmf = wrapper[0], flg = wrapper[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
        return false; // not deflate, a window zlib does not know, or a dictionary
    inflate_state zs((cmf >> 4) + 8);
    if (!zs.ready)
        return false;
    png_decode d;
    d.data = data;
    d.row_bytes = row_bytes;
    d.h = h;
    d.sixteen = sixteen;
    d.unfilter_row = unfilter_for(channels * (sixteen ? 2 : 1));
    d.zeros = buffers.zeros.data();
    d.run = &run;
    d.z = &zs.z;
    d.filters = buffers.filters.data();
    d.sink = sink;
    quv::parallel_for(rows_in_two_pieces(row_bytes, h) ? 2 : 1, [&](int) { d.take_part(); });
    if (!(d.inflate_sound && d.filters_known && d.unfiltered == h && d.adler == d.stored_adler))
        return false;
    d.hand_rows(1); // those the inflater unfiltered last
    *after_data = d.after_data;
    return true;
}

// Whether the chunks from AT on, up to IEND or the end of the stream, are
// for libpng to read after image data it did not decode: none is an IDAT
// (image data after other chunks, which libpng judges with the rest of the
// data), and none is compressed (libpng inflates those with the zlib stream
// that it keeps for the image data until that is done).
bool tail_for_libpng(FILE *f, long long at)
{
    static const char *const back_to_libpng[] = {"IDAT", "zTXt", "iTXt", "iCCP"};
    for (;;) {
        unsigned char b[8];
        if (fseek(f, (long)at, SEEK_SET) != 0 || fread(b, 1, 8, f) != 8)
            return true; // the stream ends: libpng's to say
        for (const char *type : back_to_libpng)
            if (memcmp(b + 4, type, 4) == 0)
                return false;
        const uint32_t length = be32(b);
        if (memcmp(b + 4, "IEND", 4) == 0 || length > 0x7fffffffu)
            return true;
        at += 12 + (long long)length;
    }
}

// The rows decoded here, with the stream at the chunk after the image data
// for libpng to read the rest; or false with the stream back where libpng
// left it.  A stream without a position to go back to (a pipe) is left
// alone.
bool decode_here(FILE *f, unsigned char *data, size_t row_bytes, int h, int channels, bool sixteen,
                 const quv::row_sink &sink, decode_buffers &buffers)
{
    const long start = ftell(f);
    // signature, IHDR and the first IDAT's header at least
    if (start < 8 + 25 + 8 || fseek(f, start - 8, SEEK_SET) != 0)
        return false;
    long long after = 0;
    const bool decoded = decode_from(f, start, data, row_bytes, h, channels, sixteen, sink, buffers, &after) &&
                         tail_for_libpng(f, after);
    clearerr(f); // as libpng left it
    if (fseek(f, decoded ? (long)after : start, SEEK_SET) != 0)
        fail("png error");
    if (decoded)
        decoded_here.fetch_add(1, std::memory_order_relaxed);
    return decoded;
}

} // namespace

int png_decode_here(bool on)
{
    decoding_here.store(on, std::memory_order_relaxed);
    return decoded_here.exchange(0, std::memory_order_relaxed);
}

int read_beheaded_png(quv_image *x, FILE *f, char *header, int nheader)
{
    (void)header;
    png_reader r;
    png_size_watch watch = {r.info, false, 0, 0, 0, 1};
    if (!png_read_start(r.png, r.info, f, nheader, &watch)) {
        if (watch.too_large) // fails, naming the size
            quv::checked_count("png image", {watch.w, watch.h, watch.channels}, watch.sample_bytes);
        fail("png error");
    }

    const int w = (int)png_get_image_width(r.png, r.info);
    const int h = (int)png_get_image_height(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    int type;
    if (depth == 16)
        type = QUV_TYPE_UINT16;
    else if (depth == 1 || depth == 8)
        type = QUV_TYPE_CHAR;
    else
        fail("unsuported bit depth %d", depth);
    const size_t sample_bytes = depth == 16 ? 2 : 1;
    quv::checked_count("png image", {w, h, channels}, sample_bytes);
    const size_t row_bytes = (size_t)w * (size_t)channels * sample_bytes;
    // the expansion leaves no packed rows, so each row is whole samples
    QUV_ASSERT(png_get_rowbytes(r.png, r.info) == row_bytes);

    // libpng decodes every row straight into its place in the record, and so
    // does the decode here, which has its own buffers too
    quv::owned_record img;
    int sizes[2] = {w, h};
    quv_image_build_independent(&img.x, 2, sizes, type, channels);
    const bool here = decodable_here(r.png, r.info);
    std::optional<decode_buffers> buffers;
    if (here)
        buffers.emplace(row_bytes, h);
    // the rows decoded here, on two pieces, may go to the host as they come:
    // the host's work on them is then done while the stream is inflated
    quv::row_sink sink;
    if (here && quv::rows_offered() && rows_in_two_pieces(row_bytes, h) && quv::parallel_width() > 1)
        sink = quv::forecast_rows(w, h, channels, type, QUV_FORMAT_PNG);
    else
        quv::forecast(w, h, channels, type);
    unsigned char *data = static_cast<unsigned char *>(img.x.data);
    if (here && decode_here(f, data, row_bytes, h, channels, depth == 16, sink, *buffers)) {
        if (!png_read_tail(r.png, r.info))
            fail("png error");
        if (sink.put) { // every row is the host's, the record holds none
            *x = img.x;
            x->data = nullptr;
            return 0;
        }
    } else {
        buffers.reset(); // libpng reads with its own
        std::vector<png_bytep> rows((size_t)h);
        for (int y = 0; y < h; y++)
            rows[(size_t)y] = data + (size_t)y * row_bytes;
        if (!png_read_rest(r.png, r.info, rows.data()))
            fail("png error");
    }
    *x = img.x;
    img.release();
    return 0;
}

namespace {

// The chunks before the first image data (IHDR, and tRNS, which adds an
// alpha channel); libpng leaves by longjmp, nothing here has a destructor.
bool png_read_header(png_structp png, png_infop info, FILE *f, int nheader)
{
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return false;
    png_init_io(png, f);
    png_set_sig_bytes(png, nheader);
    png_read_info(png, info);
    return true;
}

} // namespace

// The image as the reader's transforms give it: palettes and low depths
// expanded to bytes, transparency to an alpha channel.
int describe_png(image_description *out, FILE *f, char *, int nheader)
{
    png_reader r;
    if (!png_read_header(r.png, r.info, f, nheader))
        fail("png error");
    const long long w = png_get_image_width(r.png, r.info);
    const long long h = png_get_image_height(r.png, r.info);
    const int channels = channels_after_expansion(r.png, r.info);
    const int bits = png_get_bit_depth(r.png, r.info);
    const size_t sample_bytes = bits == 16 ? 2 : 1;
    describe_count("png image", {w, h, channels}, sample_bytes);
    quv_description d = plain_description((int)w, (int)h, 1, channels,
                                           bits == 16 ? QUV_TYPE_UINT16 : QUV_TYPE_CHAR, bits);
    d.compression = "deflate";
    out->pages.push_back(d);
    return 0;
}

void quv_write_image_as_png(const char *filename, quv_image *x)
{
    png_writer pw;
    pw.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_report_error, png_report_warning);
    if (!pw.png)
        fail("png_create_write_struct fail");
    pw.info = png_create_info_struct(pw.png);
    if (!pw.info)
        fail("png_create_info_struct fail");
    if (x->dimension != 2)
        fail("can only save 2d images");

    png_header hd;
    switch (normalize_type(x->type)) {
    case QUV_TYPE_INT8:
    case QUV_TYPE_UINT8:
        hd.bit_depth = 8;
        break;
    case QUV_TYPE_INT16:
    case QUV_TYPE_UINT16:
        hd.bit_depth = 16; // samples in host order, PNG's are big-endian
        break;
    default:
        fail("can not yet save samples of type %s as PNG", quv_strtyp(x->type));
    }
    static const int color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    const int d = x->pixel_dimension;
    if (d < 1 || d > 4)
        fail("can not save %d-dimensional samples as PNG", d);
    hd.color_type = color_types[d - 1];
    quv::nonempty_sample_count(x, "PNG image");
    const int w = x->sizes[0], h = x->sizes[1];
    hd.w = (png_uint_32)w;
    hd.h = (png_uint_32)h;

    quv::output_file f(filename);
    png_sink sink = {f.get(), 0, &f};
    if (!png_write_header(pw.png, pw.info, &sink, hd)) {
        if (sink.error)
            f.fail_write(sink.error);
        fail("png write error");
    }
    const bool sixteen = hd.bit_depth == 16;
    const size_t row_samples = (size_t)w * d;
    const int rows_per_piece = png_rows_per_piece(1 + row_samples * (sixteen ? 2 : 1));
    const int pieces = (int)(((long long)h + rows_per_piece - 1) / rows_per_piece);
    // made a batch at a time, so that only a batch's output is held at once
    const int batch = std::max(8, 4 * quv::parallel_width());
    static const unsigned char zlib_header[2] = {0x78, 0x01}; // deflate, 32K window
    uLong adler = adler32(0, nullptr, 0);
    for (int first = 0; first < pieces; first += batch) {
        const int n = std::min(batch, pieces - first);
        std::vector<png_piece> made((size_t)n);
        quv::parallel_for(n, [&](int i) {
            const int k = first + i;
            const int y0 = k * rows_per_piece;
            const int y1 = (int)std::min<long long>(h, (long long)y0 + rows_per_piece);
            deflate_piece(&made[(size_t)i], x, y0, y1, k == pieces - 1, row_samples, d, sixteen);
        });
        for (int i = 0; i < n; i++) {
            const png_piece &p = made[(size_t)i];
            const int k = first + i;
            adler = adler32_combine(adler, p.adler, (z_off_t)p.raw_bytes);
            unsigned char tail[4] = {(unsigned char)(adler >> 24), (unsigned char)(adler >> 16),
                                     (unsigned char)(adler >> 8), (unsigned char)adler};
            const bool last = k == pieces - 1;
            if (!png_write_parts(pw.png, "IDAT", zlib_header, k == 0 ? 2 : 0, p.z.get(), p.z_bytes, tail,
                                 last ? 4 : 0)) {
                if (sink.error)
                    f.fail_write(sink.error);
                fail("png write error");
            }
        }
    }
    if (!png_write_parts(pw.png, "IEND", nullptr, 0, nullptr, 0, nullptr, 0)) {
        if (sink.error)
            f.fail_write(sink.error);
        fail("png write error");
    }
    f.commit();
}

int png_rows_per_piece(size_t line_bytes)
{
    const size_t rows = png_piece_bytes / (line_bytes ? line_bytes : 1);
    return rows < 1 ? 1 : rows > INT_MAX ? INT_MAX : (int)rows;
}

bool sniff_png(const char *b, int)
{
    return b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
