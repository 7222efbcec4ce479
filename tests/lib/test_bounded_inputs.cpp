// Bounded inputs: what may never end is refused by name, every copy of a
// stream stops at the input limit (QUV_INPUT_LIMIT, set small here), a
// temporary copy leaves room on its file system, readers that know where an
// image ends read no further, and long reads see the host's interrupt.
// Endless streams come from a child writing into a FIFO or a pipe; huge
// files are sparse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string limit_text(unsigned long long limit)
{
    return "larger than the limit of " + std::to_string(limit) +
           " bytes (set QUV_INPUT_LIMIT to allow more)";
}

// A child that writes `prefix`, then `zeros` zero bytes (-1: until the
// reader goes away), into a FIFO it opens or the write end of a pipe.  It
// is killed and reaped at scope end, whether or not anyone read it.
class feeder {
    pid_t pid_ = -1;
    static void feed(int fd, const std::string &prefix, long long zeros)
    {
        signal(SIGPIPE, SIG_DFL);
        if (fd < 0 || write(fd, prefix.data(), prefix.size()) != (ssize_t)prefix.size())
            _exit(1);
        static const char chunk[65536] = {0};
        for (long long left = zeros; zeros < 0 || left > 0;) {
            const size_t n = zeros < 0 || left > (long long)sizeof chunk ? sizeof chunk : (size_t)left;
            const ssize_t put = write(fd, chunk, n);
            if (put <= 0)
                _exit(0); // the reader has gone
            left -= put;
        }
        close(fd);
        _exit(0);
    }

public:
    feeder(const std::string &fifo, const std::string &prefix, long long zeros)
    {
        pid_ = fork();
        if (pid_ == 0)
            feed(open(fifo.c_str(), O_WRONLY), prefix, zeros);
    }
    // into a new pipe, whose read end is then *read_end
    feeder(int *read_end, const std::string &prefix, long long zeros)
    {
        int fds[2];
        if (pipe(fds))
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            feed(fds[1], prefix, zeros);
        }
        close(fds[1]);
        *read_end = fds[0];
    }
    ~feeder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    feeder(const feeder &) = delete;
    feeder &operator=(const feeder &) = delete;
};

std::string make_fifo(const scratch_dir &dir, const std::string &name)
{
    const std::string path = dir / name;
    if (mkfifo(path.c_str(), 0600))
        abort();
    return path;
}

// read_image_f on a stream with no name (a pipe), as standard input is
// read; "" when the read succeeded, else what it printed.
struct stream_read {
    int code = -99;
    quv_image x;
    std::string err;
    explicit stream_read(FILE *f)
    {
        x.data = nullptr;
        global_variable_containing_the_name_of_the_last_opened_file = nullptr;
        CaptureStderr();
        try {
            code = read_image_f(&x, f);
        } catch (const quv::failure &) {
            code = 1;
        }
        err = GetCapturedStderr();
        fclose(f);
    }
    ~stream_read() { if (code == 0 && x.data) xfree(x.data); }
    stream_read(const stream_read &) = delete;
    stream_read &operator=(const stream_read &) = delete;
    std::string bytes() const
    {
        return std::string((const char *)x.data,
                           (size_t)x.sizes[0] * x.sizes[1] * x.pixel_dimension * quv_image_sample_size(&x));
    }
};

// A JPEG of w x h RGB pixels of a gradient with some noise, in memory.
std::string jpeg_bytes(int w, int h)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row((size_t)w * 3);
    unsigned state = 12345;
    for (int y = 0; y < h; y++) {
        for (int i = 0; i < 3 * w; i++) {
            state = state * 1103515245u + 12345u;
            row[i] = (unsigned char)(i + 2 * y + (state >> 25));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string s((const char *)out, size);
    jpeg_destroy_compress(&c);
    free(out);
    return s;
}

struct interrupt_scope {
    explicit interrupt_scope(int (*pending)(void *)) { quv_set_interrupt_check(pending, nullptr); }
    ~interrupt_scope() { quv_set_interrupt_check(nullptr, nullptr); }
    interrupt_scope(const interrupt_scope &) = delete;
    interrupt_scope &operator=(const interrupt_scope &) = delete;
};

int always(void *) { return 1; }

} // namespace

// ---------------------------------------------------------------------------
// names that may never end

TEST(EndlessNames, CharacterDevicesAreRefusedBeforeAnyRead)
{
    for (const char *device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        if (!exists(device))
            continue;
        const std::string refusal =
            "\"" + std::string(device) + "\" is a character device, not an image file (a device may never end)";
        image_read plain(device);
        EXPECT_NE(plain.code, 0);
        EXPECT_THAT(plain.err, HasSubstr(refusal));
        EXPECT_STREQ(quv_last_error_cause(), "a character device, whose input may never end");
        // the read that copies what can be read once, and the other names of a file
        for (const std::string &name : {std::string(device), "RAW[w4,h4]:" + std::string(device),
                                        std::string(device) + ",1"}) {
            SCOPED_TRACE(name);
            quv_stored_owner x;
            CaptureStderr();
            EXPECT_EQ(quv_read_stored_seekable(name.c_str(), x.get()), 1);
            EXPECT_THAT(GetCapturedStderr(), HasSubstr(refusal));
        }
    }
}

TEST(EndlessNames, SocketsAndMosaicSourcesAreRefused)
{
    scratch_dir dir;
    const std::string path = dir / "socket";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(s, (const sockaddr *)&a, sizeof a), 0);
    image_read r(path);
    close(s);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("\"" + path + "\" is a socket, not an image file (a socket may never end)"));

    if (!exists("/dev/zero"))
        return;
    std::string up; // from the mosaic's folder up to the root
    for (char c : dir.path(""))
        if (c == '/')
            up += "../";
    const std::string source = up + "dev/zero";
    const std::string vrt_name = dir.put("m.vrt", vrt(4, 4, vrt_source(source, 0, 0, 4, 4)));
    mosaic m(vrt_name);
    EXPECT_EQ(m.px, nullptr);
    EXPECT_THAT(m.err, HasSubstr("is a character device, not an image file"));
    EXPECT_THAT(m.err, HasSubstr("VRT source \"" + dir.path(source) + "\" could not be read"));
}

// A FIFO by name is read, by the plain read and by the copying one.
TEST(EndlessNames, FifosAreStillRead)
{
    scratch_dir dir;
    const std::string pgm = "P5 3 1 255\n" + bytes_of({7, 8, 9});
    const std::string fifo = make_fifo(dir, "plain");
    {
        feeder w(fifo, pgm, 0);
        image_read r(fifo);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.bytes(), floats_of({7, 8, 9}));
    }
    const std::string again = make_fifo(dir, "copied");
    feeder w(again, pgm, 0);
    quv_stored_owner x;
    CaptureStderr();
    ASSERT_EQ(quv_read_stored_seekable(again.c_str(), x.get()), 0) << GetCapturedStderr();
    GetCapturedStderr();
    EXPECT_EQ(x->sizes[0], 3);
}

// ---------------------------------------------------------------------------
// the limit of every copy

// An endless stream of zeros (recognised as nothing, so copied whole for the
// converter) stops at the limit: in memory, in the temporary copy of the
// seekable read, and in the TIFF reader's copy of a stream with no name.
TEST(InputLimit, EndlessStreamsStopAtTheLimit)
{
    scoped_env limit("QUV_INPUT_LIMIT", "1M");
    scoped_env raw("QUV_RAW", nullptr);
    scratch_dir dir;
    {
        const std::string fifo = make_fifo(dir, "converter");
        feeder w(fifo, "", -1);
        image_read r(fifo);
        EXPECT_NE(r.code, 0);
        EXPECT_THAT(r.err, HasSubstr("input " + limit_text(1 << 20)));
    }
    {
        const std::string fifo = make_fifo(dir, "seekable");
        feeder w(fifo, "", -1);
        quv_stored_owner x;
        CaptureStderr();
        EXPECT_EQ(quv_read_stored_seekable(fifo.c_str(), x.get()), 1);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr("input " + limit_text(1 << 20)));
    }
    int fd;
    feeder w(&fd, "II*", -1);
    stream_read r(fdopen(fd, "rb"));
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("input " + limit_text(1 << 20)));
}

// A regular file that is already larger than the limit is refused by its
// size, before a byte of it is copied: so is a sparse file of 100 GB under
// the usual limit.
TEST(InputLimit, LargerFilesAreRefusedByTheirSize)
{
    scoped_env raw("QUV_RAW", nullptr);
    scratch_dir dir;
    const std::string two = dir / "two_mb";
    write_file(two, std::string(2 << 20, '\0'));
    {
        scoped_env limit("QUV_INPUT_LIMIT", "1M");
        image_read r(two);
        EXPECT_NE(r.code, 0);
        EXPECT_THAT(r.err, HasSubstr("input of 2097152 bytes " + limit_text(1 << 20)));
        quv_stored_owner x;
        CaptureStderr();
        EXPECT_EQ(quv_read_stored_seekable(two.c_str(), x.get()), 1);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr("input of 2097152 bytes " + limit_text(1 << 20)));
    }
    const std::string huge = dir / "huge";
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t)100 << 30;
    const bool sparse = ftruncate(fd, size) == 0;
    close(fd);
    if (!sparse)
        GTEST_SKIP() << "no sparse file of 100 GB here";
    scoped_env limit("QUV_INPUT_LIMIT", "4G");
    image_read r(huge);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("input of 107374182400 bytes " + limit_text(4ULL << 30)));
}

// ---------------------------------------------------------------------------
// readers that know where the image ends

// A JPEG followed by far more than the limit reads as the JPEG alone, from
// a file and from a stream that never ends; a JPEG itself larger than the
// limit is refused.
TEST(InputLimit, JpegStopsAtTheEndOfItsImage)
{
    scratch_dir dir;
    const std::string jpeg = jpeg_bytes(96, 64);
    ASSERT_GT(jpeg.size(), 4096u); // more than one of the reader's chunks
    ASSERT_LT(jpeg.size(), 65536u);
    const std::string alone = dir.put("alone.jpg", jpeg);
    image_read want(alone);
    ASSERT_EQ(want.code, 0) << want.err;
    ASSERT_EQ(want.w() * want.h(), 96 * 64);

    scoped_env limit("QUV_INPUT_LIMIT", "64K");
    std::string garbage = counting_bytes(1 << 20);
    const std::string tailed = dir.put("tailed.jpg", jpeg + garbage);
    image_read got(tailed);
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.bytes(), want.bytes());
    EXPECT_EQ(got.err, "");

    int fd;
    feeder w(&fd, jpeg, -1);
    stream_read endless(fdopen(fd, "rb"));
    ASSERT_EQ(endless.code, 0) << endless.err;
    EXPECT_EQ(endless.bytes(), want.bytes());

    scoped_env small("QUV_INPUT_LIMIT", "4K");
    image_read refused(alone);
    EXPECT_NE(refused.code, 0);
    EXPECT_THAT(refused.err, HasSubstr("input " + limit_text(4096)));
}

// A raw description reads what it needs of a regular file, whatever the
// file's size; a size left out is worked out from the file's size.  A FIFO
// is loaded first, within the limit, and reads the same.
TEST(InputLimit, RawReadsOnlyWhatTheDescriptionNeeds)
{
    scratch_dir dir;
    const std::string first = counting_bytes(16, 1), last = counting_bytes(16, 101);
    const std::string file = dir.put("dump", first + std::string(1 << 20, '\0') + last);
    scoped_env limit("QUV_INPUT_LIMIT", "64K");
    image_read head("RAW[w4,h4,o0]:" + file);
    ASSERT_EQ(head.code, 0) << head.err;
    EXPECT_EQ(head.bytes(), first);
    image_read tail("RAW[w4,h4]:" + file); // the offset from the file's size
    ASSERT_EQ(tail.code, 0) << tail.err;
    EXPECT_EQ(tail.bytes(), last);
    image_read whole("RAW[w1024,h1024]:" + file);
    EXPECT_NE(whole.code, 0);
    EXPECT_THAT(whole.err, HasSubstr("input " + limit_text(65536)));

    const std::string fifo = make_fifo(dir, "dump_fifo");
    feeder w(fifo, first + std::string(1 << 20, '\0') + last, 0);
    image_read streamed("RAW[w4,h4,o0]:" + fifo);
    EXPECT_NE(streamed.code, 0);
    EXPECT_THAT(streamed.err, HasSubstr("input " + limit_text(65536)));

    // a sparse file of 100 GB: its last bytes only
    const std::string huge = dir / "huge";
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t)100 << 30;
    const bool made = ftruncate(fd, size) == 0 &&
                      pwrite(fd, last.data(), last.size(), size - (off_t)last.size()) == (ssize_t)last.size();
    close(fd);
    if (!made)
        GTEST_SKIP() << "no sparse file of 100 GB here";
    image_read end("RAW[w4,h4]:" + huge);
    ASSERT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(end.bytes(), last);
}

// Fields taken from the file, swapped ones among them (whose reversed bytes
// the image then holds where they overlap), read the same from a file read
// at places and from a FIFO loaded whole.
TEST(InputLimit, RawFieldsReadTheSameFromFilesAndStreams)
{
    scratch_dir dir;
    const std::string bytes = counting_bytes(4096, 3);
    const std::string file = dir.put("fields", bytes);
    const char *descriptions[] = {
        "w@0/1,h@1/1,o0",          "e1,w@4/4,w4,h4,o2,tuint16", "e1,w@1/2,w@1/2,h1,o0",
        "w@3/1,h@5/-1,o@0/1,tfloat,e1", "w16,h8,e1,tuint16", "h7,o33,tint32",
        "w@4090/4",                "w@4095/2",                 "w@0/3",
    };
    for (size_t k = 0; k < sizeof descriptions / sizeof *descriptions; k++) {
        const char *d = descriptions[k];
        SCOPED_TRACE(d);
        image_read from_file("RAW[" + std::string(d) + "]:" + file);
        const std::string fifo = make_fifo(dir, "fifo" + std::to_string(k));
        feeder w(fifo, bytes, 0);
        image_read from_fifo("RAW[" + std::string(d) + "]:" + fifo);
        ASSERT_EQ(from_file.code, from_fifo.code) << from_file.err << from_fifo.err;
        EXPECT_EQ(from_file.err, from_fifo.err);
        if (from_file.code == 0) {
            EXPECT_EQ(from_file.x.type, from_fifo.x.type);
            EXPECT_EQ(from_file.w(), from_fifo.w());
            EXPECT_EQ(from_file.bytes(), from_fifo.bytes());
        }
    }
}

// ---------------------------------------------------------------------------
// room on the temporary folder's file system

// In a child with a /tmp of 8 MiB of its own: a copy keeps 5% of it free,
// so a stream of 16 MiB stops after less than 8, and leaves no temporary file.
TEST(TemporaryRoom, CopiesKeepAReserveFree)
{
#ifndef __linux__
    GTEST_SKIP() << "no private /tmp for a child here (mount namespaces are Linux only)";
#else
    if (!private_tmpfs_possible("/tmp"))
        GTEST_SKIP() << "no private /tmp for a child here";
    auto copy_in_small_tmp = [] {
        if (!mount_private_tmpfs("/tmp", "size=8m"))
            _exit(100);
        if (mkfifo("/tmp/stream", 0600))
            _exit(101);
        int r;
        std::string err;
        {
            feeder w(std::string("/tmp/stream"), "", 16 << 20);
            quv_stored_owner x;
            r = quv_read_stored_seekable("/tmp/stream", x.get());
            err = quv_last_error();
        }
        if (r != 1 || err.find("no room for a temporary copy of /tmp/stream: the file system of \"/tmp/") ==
                          std::string::npos)
            _exit(102);
        int n = 0;
        DIR *d = opendir("/tmp");
        while (dirent *e = readdir(d))
            n += strncmp(e->d_name, "quv_tmp_file_", 13) == 0;
        closedir(d);
        _exit(n ? 103 : 0);
    };
    EXPECT_EXIT(copy_in_small_tmp(), testing::ExitedWithCode(0), "");
#endif
}

// ---------------------------------------------------------------------------
// the host's interrupt

// Reads that loop over rows, strips, tiles, chunks or numbers stop at a
// pending interrupt, releasing what they hold (the sanitized and valgrind
// runs of these tests see any leak).
TEST(Interrupt, LongReadsStop)
{
    scratch_dir dir;
    const int w = 40, h = 30;
    std::vector<uint8_t> px(w * h * 3);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i * 7);
    quv_stored_image img = quv_stored_plane(px.data(), QUV_TYPE_UINT8, w, h, 3);
    ASSERT_EQ(quv_write_stored(dir.path("strips.tif").c_str(), &img), 0);

    TIFF *t = TIFFOpen(dir.path("tiles.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(16 * 16, 5);
    for (int k = 0; k < 4; k++)
        TIFFWriteEncodedTile(t, k, tile.data(), (tmsize_t)tile.size());
    TIFFClose(t);

    std::string csv;
    while (csv.size() < 300)
        csv += "1,2,3\n";
    const std::string names[] = {
        dir.path("strips.tif"),
        dir.path("tiles.tif"),
        dir.put("a.jpg", jpeg_bytes(16, 16)),
        dir.put("a.pgm", "P5 4 2 255\n" + counting_bytes(8)),
        dir.put("a.pgm.txt", "P2 2 1 255\n1 2\n"),
        dir.put("a.csv", csv),
        dir.put("a.asc", "2 1 1 1\n1\n2\n"),
        dir.put("a.vrt", vrt(3, 1, vrt_source("a.pgm", 0, 0, 3, 1))),
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        image_read before(name);
        ASSERT_EQ(before.code, 0) << before.err;
        interrupt_scope stop(always);
        image_read r(name);
        EXPECT_NE(r.code, 0);
        EXPECT_THAT(r.err, HasSubstr("interrupted by the user"));
    }

    // the copies of a stream, in memory and into a temporary file
    temp_file data(counting_bytes(100000));
    interrupt_scope stop(always);
    quv::stream_guard f(xfopen(data.path(), "r"));
    EXPECT_THAT(failure_of([&] {
                    size_t n;
                    xfree(load_rest_of_file(&n, f.get(), "HEAD", 4));
                }),
                HasSubstr("interrupted by the user"));
    quv::temp_file copy;
    EXPECT_THAT(failure_of([&] { copy_to_temporary_file(f.get(), nullptr, 0, "it", copy.name()); }),
                HasSubstr("interrupted by the user"));
}
