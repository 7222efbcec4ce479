// The tests' host of quv_read_for_host_rows, shared by the TIFF and PNG
// readers' tests.
#ifndef QUV_TEST_HOST_ROWS_H
#define QUV_TEST_HOST_ROWS_H

#include "test_util.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A host of quv_read_for_host_rows that takes the rows or not, keeping each
// row's bytes as they came and how often each came.
struct rows_host {
    bool take;
    bool told = false;
    quv_stored_image shape{};
    size_t row_bytes = 0;
    std::vector<std::string> rows;
    std::unique_ptr<std::atomic<int>[]> times;
    explicit rows_host(bool take_) : take(take_) {}
    static int hook(void *c, const quv_stored_image *s)
    {
        rows_host &h = *static_cast<rows_host *>(c);
        EXPECT_FALSE(h.told);
        h.told = true;
        h.shape = *s;
        h.row_bytes = (size_t)s->sizes[0] * (size_t)s->channels * quv_type_size(s->type);
        h.rows.assign((size_t)s->sizes[1], std::string());
        h.times.reset(new std::atomic<int>[(size_t)s->sizes[1]]());
        return h.take;
    }
    static void told_only(void *c, const quv_stored_image *s)
    {
        rows_host &h = *static_cast<rows_host *>(c);
        EXPECT_FALSE(h.told); // once, through one of the hooks
        h.told = true;
        h.shape = *s;
    }
    static void put(void *c, int first, int count, const void *samples)
    {
        rows_host &h = *static_cast<rows_host *>(c);
        for (int r = first; r < first + count; r++) {
            h.times[(size_t)r]++;
            h.rows[(size_t)r].assign(static_cast<const char *>(samples) + (size_t)(r - first) * h.row_bytes, h.row_bytes);
        }
    }
};

struct host_read {
    int code;
    std::string err, bytes;
    quv_stored_image x{};
    explicit host_read(const std::string &name, rows_host *rows = nullptr)
    {
        testing::internal::CaptureStderr();
        code = rows ? quv_read_for_host_rows(name.c_str(), &x, rows_host::told_only, rows_host::hook, rows_host::put, rows)
                    : quv_read_for_host(name.c_str(), &x);
        err = testing::internal::GetCapturedStderr();
        if (code == 0 && x.data) {
            bytes.assign((const char *)x.data, (size_t)x.sizes[0] * x.sizes[1] * x.channels * quv_type_size(x.type));
            quv_free(x.data);
        }
    }
};

// The rows a host took, joined, each checked to have come once.
inline std::string rows_joined(const rows_host &host)
{
    std::string joined;
    for (size_t y = 0; y < host.rows.size(); y++) {
        EXPECT_EQ(host.times[y].load(), 1) << "row " << y;
        joined += host.rows[y];
    }
    return joined;
}

#endif
