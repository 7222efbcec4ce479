// Fixtures the library tests make for themselves.
#ifndef QUV_TEST_UTIL_H
#define QUV_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "quv.h"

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
    std::string contents() const
    {
        std::string s;
        FILE *f = fopen(path_.c_str(), "rb");
        if (!f)
            return s;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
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

#endif
