// Helpers and fixtures that the library tests share.  The first part needs
// neither GoogleTest nor the library: the fuzz harness, built without
// GoogleTest, defines QUV_TEST_UTIL_PLAIN and takes only that part.
#ifndef QUV_TEST_UTIL_H
#define QUV_TEST_UTIL_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

// ---------------------------------------------------------------------------
// bytes and files

// The bytes of the given values, one byte each.
inline std::string bytes_of(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s.push_back((char)b);
    return s;
}

// n bytes counting up from `first`, wrapping at 256.
inline std::string counting_bytes(size_t n, int first = 0)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s.push_back((char)(first + i));
    return s;
}

// v's low 16 or 32 bits, least (le) or most (be) significant byte first.
inline std::string le16(long long v) { return std::string{(char)v, (char)(v >> 8)}; }
inline std::string be16(long long v) { return std::string{(char)(v >> 8), (char)v}; }
inline std::string le32(long long v) { return le16(v) + le16(v >> 16); }
inline std::string be32(long long v) { return be16(v >> 16) + be16(v); }

// Floats as the machine lays them out (little-endian here).
inline std::string floats_of(std::initializer_list<float> v)
{
    std::string s;
    for (float f : v)
        s.append((const char *)&f, sizeof f);
    return s;
}

// Equal floats, or both NaN.
inline bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The whole content of a file (empty when it cannot be opened; *opened then false).
inline std::string file_contents(const std::string &path, bool *opened = nullptr)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (opened)
        *opened = f != nullptr;
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Writes `bytes` to `path`, replacing what was there; aborts if it cannot (a broken fixture).
inline void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        abort();
    fclose(f);
}

// Whether a name leads to a file of any kind.
inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file with the given bytes, removed at scope end.
class temp_file {
    std::string path_;
public:
    explicit temp_file(const std::string &bytes, const std::string &suffix = "")
    {
        char name[] = "/tmp/quv_test_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            abort();
        close(fd);
        path_ = name;
        if (!suffix.empty()) {
            std::string renamed = path_ + suffix;
            if (rename(name, renamed.c_str()))
                abort();
            path_ = renamed;
        }
    }
    // an empty name to write into, for writer tests
    static temp_file for_output(const std::string &suffix) { temp_file t("", suffix); return t; }
    temp_file(temp_file &&o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    ~temp_file() { if (!path_.empty()) unlink(path_.c_str()); }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    const char *path() const { return path_.c_str(); }
    std::string contents() const { return file_contents(path_); }
};

// A directory for the files of one test, removed with everything in it.
class scratch_dir {
    std::string path_;
public:
    scratch_dir()
    {
        char name[] = "/tmp/quv_test_dir_XXXXXX";
        if (!mkdtemp(name))
            abort();
        path_ = name;
    }
    ~scratch_dir() { std::filesystem::remove_all(path_); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    std::string operator/(const std::string &name) const { return path(name); }
    std::string put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
};

// ---------------------------------------------------------------------------
// the environment and the system

// Sets an environment variable (or, with a null value, removes it) for one
// scope, then puts back what was there.
class scoped_env {
    std::string name_, old_;
    bool had_;
public:
    scoped_env(const char *name, const char *value) : name_(name)
    {
        const char *o = getenv(name);
        had_ = o != nullptr;
        if (o)
            old_ = o;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
};

// Gives the calling process (a child forked for it) a mount namespace of its
// own, its mounts private, with an empty tmpfs over `dir` (mounted with
// `options`, such as "size=72m", when given); false where that cannot be
// done (not Linux, or not allowed here).
inline bool mount_private_tmpfs(const char *dir, const char *options = nullptr)
{
#ifdef __linux__
    return !(unshare(CLONE_NEWNS) || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
             mount("tmpfs", dir, "tmpfs", 0, options));
#else
    (void)dir;
    (void)options;
    return false;
#endif
}

// Whether a forked child may do mount_private_tmpfs(dir) here.
inline bool private_tmpfs_possible(const char *dir)
{
#ifdef __linux__
    pid_t pid = fork();
    if (pid == 0)
        _exit(mount_private_tmpfs(dir) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    (void)dir;
    return false;
#endif
}

#ifndef QUV_TEST_UTIL_PLAIN

// ---------------------------------------------------------------------------
// fixtures over the library

#include <functional>

#include <gtest/gtest.h>

#include "quv_internal.h"
#include "formats.h"

// Owns a buffer returned by a public read function.
template <class T> class quv_buffer {
    T *p_;
public:
    explicit quv_buffer(T *p) : p_(p) {}
    ~quv_buffer() { if (p_) quv_free((void *)p_); }
    quv_buffer(const quv_buffer &) = delete;
    quv_buffer &operator=(const quv_buffer &) = delete;
    T *get() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
};

// A record of w x h pixels of d samples of `type` around the caller's
// samples (borrowed), as the typed functions and the write dispatch build it.
inline quv_image record_of(void *data, int type, int w, int h, int d)
{
    quv_image x;
    const int sizes[2] = {w, h};
    quv_image_fill(&x, 2, sizes, type, d);
    x.data = data;
    return x;
}

// One read_image of a name, with what it printed on standard error; the
// record starts as `fill` bytes.
struct image_read {
    int code;
    quv_image x;
    std::string err;

    explicit image_read(const std::string &name, int fill = 0)
    {
        memset(&x, fill, sizeof x);
        testing::internal::CaptureStderr();
        code = read_image(&x, name.c_str());
        err = testing::internal::GetCapturedStderr();
    }
    ~image_read() { if (code == 0 && x.data) xfree(x.data); }
    image_read(const image_read &) = delete;
    image_read &operator=(const image_read &) = delete;
    int w() const { return x.sizes[0]; }
    int h() const { return x.sizes[1]; }
    size_t samples() const { return (size_t)x.sizes[0] * x.sizes[1] * x.pixel_dimension; }
    std::string bytes() const
    {
        return std::string((const char *)x.data, samples() * quv_image_sample_size(&x));
    }
    template <class T> T at(size_t i) const { return ((const T *)x.data)[i]; }
    // sample i as a number, for 8- and 16-bit images
    double value(size_t i) const
    {
        switch (normalize_type(x.type)) {
        case QUV_TYPE_UINT8: return at<uint8_t>(i);
        case QUV_TYPE_UINT16: return at<uint16_t>(i);
        default: ADD_FAILURE() << "unexpected type " << x.type; return 0;
        }
    }
};

// An image_read of a temporary file holding `bytes` (removed after the
// read); the record starts as 0x5a bytes, to see that a refused header
// leaves it alone.
struct bytes_read : image_read {
    explicit bytes_read(const std::string &bytes) : image_read(temp_file(bytes).path(), 0x5a) {}
};

// read_beheaded_csv on content of any length, handed over as detection does:
// the first 256 bytes as the header, the rest on the stream; a failure
// gives code 1.
struct csv_read {
    int code = -99;
    quv_image x;
    std::string err;

    explicit csv_read(const std::string &content)
    {
        char header[256] = {0};
        size_t nheader = content.size() < 256 ? content.size() : 256;
        memcpy(header, content.data(), nheader);
        temp_file rest(content.substr(nheader));
        quv::stream_guard f(xfopen(rest.path(), "r"));
        x.data = nullptr;
        testing::internal::CaptureStderr();
        try {
            code = read_beheaded_csv(&x, f.get(), header, (int)nheader);
        } catch (const quv::failure &) {
            code = 1;
        }
        err = testing::internal::GetCapturedStderr();
    }
    ~csv_read() { if (code == 0) xfree(x.data); }
    csv_read(const csv_read &) = delete;
    csv_read &operator=(const csv_read &) = delete;
    const float *floats() const { return (const float *)x.data; }
};

// What a call that must fail printed on standard error; "(no failure)" if it returned.
inline std::string failure_of(const std::function<void()> &f)
{
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (const quv::failure &) {
        return testing::internal::GetCapturedStderr();
    }
    testing::internal::GetCapturedStderr();
    return "(no failure)";
}

// ---------------------------------------------------------------------------
// RIM, LUM and PDS files

// cimage/fimage header: 16-bit fields in the byte order `be` says
inline std::string rim_header(const char *magic, int lencomm, int dx, int dy, bool be)
{
    auto s16 = be ? be16 : le16;
    std::string h = magic + s16(lencomm) + s16(dx) + s16(dy);
    for (int i = 0; i < 28; i++)
        h += s16(1000 + i); // read and ignored
    return h;
}

// ccimage header; 32-bit fields in the order of the magic
inline std::string cc_header(const char *magic, const char *second, long long np, long long nrow,
                             long long ncol, long long form)
{
    auto s32 = magic[0] == 'W' ? le32 : be32;
    return std::string(magic) + second + s32(np) + s32(nrow) + s32(ncol) + s32(77) + s32(form) + s32(12345);
}

// a LUM file of big-endian floats, its header padded with 0x01 bytes
inline std::string lum_float_file(int w, int h, const std::string &data)
{
    std::string s = bytes_of({0, 0}) + be16(w) + bytes_of({0, 0}) + be16(h) + "FLOA";
    s.resize(3988, '\x01');
    return s + data;
}

// a LUM file of 16-bit samples, its header padded with 0x02 bytes
inline std::string lum12_file(long long w, long long h, const std::string &data)
{
    std::string s = le32(w) + le32(h) + "12LI";
    s.resize(11968, '\x02');
    return s + data;
}

// A PDS label after its version line, padded with spaces to the samples at `data_at`.
inline std::string pds_file(const std::string &label, size_t data_at, const std::string &samples)
{
    std::string s = "PDS_VERSION_ID = PDS3\n" + label;
    if (s.size() > data_at)
        ADD_FAILURE() << "label of " << s.size() << " bytes overlaps the samples at " << data_at;
    s.resize(data_at, ' ');
    return s + samples;
}

// ---------------------------------------------------------------------------
// VRT mosaics

inline std::string vrt(int w, int h, const std::string &body)
{
    return "<VRTDataset rasterXSize=\"" + std::to_string(w) + "\" rasterYSize=\"" + std::to_string(h) +
           "\">\n" + body + "</VRTDataset>\n";
}

// a source as gdalbuildvrt writes it; `relative` is its relativeToVRT
inline std::string vrt_source(const std::string &file, int x_off, int y_off, int x_size, int y_size,
                              const char *relative = "1")
{
    return "  <SimpleSource>\n    <SourceFilename relativeToVRT=\"" + std::string(relative) + "\">" + file +
           "</SourceFilename>\n    <DstRect xOff=\"" + std::to_string(x_off) + "\" yOff=\"" +
           std::to_string(y_off) + "\" xSize=\"" + std::to_string(x_size) + "\" ySize=\"" +
           std::to_string(y_size) + "\"/>\n  </SimpleSource>\n";
}

// One-channel float read (the VRT reader's own read of its sources).
struct mosaic {
    float *px = nullptr;
    int w = 0, h = 0;
    std::string err;
    explicit mosaic(const std::string &name)
    {
        testing::internal::CaptureStderr();
        px = quv_read_image_float(name.c_str(), &w, &h);
        err = testing::internal::GetCapturedStderr();
    }
    ~mosaic() { if (px) quv_free(px); }
    mosaic(const mosaic &) = delete;
    mosaic &operator=(const mosaic &) = delete;
    std::vector<float> samples() const { return std::vector<float>(px, px + (size_t)w * h); }
};

#endif // QUV_TEST_UTIL_PLAIN

#endif
