// Fixtures the library tests make for themselves.
#ifndef QUV_TEST_UTIL_H
#define QUV_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quv_internal.h"
#include "formats.h"

// The whole content of a file (empty when it cannot be opened).
inline std::string file_contents(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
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

// One read_image of a name, with what it printed on standard error.
struct image_read {
    int code;
    quv_image x;
    std::string err;

    explicit image_read(const std::string &name)
    {
        memset(&x, 0, sizeof x);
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

#endif
