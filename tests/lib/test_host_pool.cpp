// The plug-ins' pool: every index once, loops overlapping and nested (never
// a deadlock when every worker is busy), a loop whose caller waits taken
// before the rest of one running ahead, a body's exception handed to the
// caller without stopping the rest, threads only when a loop needs them; a
// call left to a worker run once, and finished before the workers go;
// QUV_THREADS's text; and the reorders cut over it equal to one pass.
#include "test_util.h"

#include "host_layout.h"
#include "host_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

using namespace quv_plugin;

namespace {

struct pool_in_use {
    explicit pool_in_use(int width) { pool_set_width(width); }
    ~pool_in_use()
    {
        quv_set_executor(nullptr, nullptr, 1);
        pool_set_width(1);
        pool_stop();
    }
};

} // namespace

TEST(HostPool, EveryIndexOnceOverlappingAndNested)
{
    pool_in_use use(4);
    EXPECT_EQ(pool_threads(), 0); // none before a loop needs them
    std::vector<std::atomic<int>> seen(3 * 30 * 9);
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; c++) // loops from several threads at once
        callers.emplace_back([&, c] {
            pool_for(30, [&](int i) {
                pool_for(9, [&](int j) { seen[(size_t)((c * 30 + i) * 9 + j)]++; });
            });
        });
    for (std::thread &t : callers)
        t.join();
    for (auto &s : seen)
        ASSERT_EQ(s.load(), 1);
    EXPECT_EQ(pool_threads(), 3);
    // the library's loops on the pool, nested inside the pool's own
    quv_set_executor(pool_executor, nullptr, 4);
    std::vector<std::atomic<int>> inner(16 * 20);
    pool_for(16, [&](int i) { quv::parallel_for(20, [&](int j) { inner[(size_t)(i * 20 + j)]++; }); });
    for (auto &s : inner)
        ASSERT_EQ(s.load(), 1);
}

TEST(HostPool, ALoopWhoseWorkersAreAllBusyFinishesOnItsCaller)
{
    pool_in_use use(3);
    // both workers held inside an outer loop until an inner one, started
    // from the caller's own body, has run every index by itself
    std::atomic<int> holding{0}, inner{0};
    std::atomic<bool> release{false};
    pool_for(3, [&](int i) {
        if (i == 0) {
            while (holding.load() < 2 && !release.load())
                std::this_thread::yield();
            pool_for(50, [&](int) { inner++; });
            release = true;
        } else {
            holding++;
            while (!release.load())
                std::this_thread::yield();
        }
    });
    EXPECT_EQ(inner.load(), 50);
}

TEST(HostPool, ALoopWhoseCallerWaitsGoesBeforeTheRestOfOneRunningAhead)
{
    pool_in_use use(2);
    // the one worker busy with a long loop left to run while its caller goes on
    std::atomic<bool> stop{false};
    std::atomic<int> ahead_ran{0};
    auto body = [&](int) {
        ahead_ran++;
        if (!stop.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    pool_loop ahead(100000, [](void *c, int i) { (*static_cast<decltype(body) *>(c))(i); }, &body);
    while (ahead_ran.load() == 0)
        std::this_thread::yield();
    // a loop of two whose bodies meet: the worker takes one after the body it is in
    std::atomic<int> started{0};
    std::vector<std::thread::id> on(2);
    pool_for(2, [&](int i) {
        on[(size_t)i] = std::this_thread::get_id();
        started++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });
    EXPECT_NE(on[0], on[1]);
    stop = true;
    ahead.finish();
    EXPECT_EQ(ahead_ran.load(), 100000);
}

TEST(HostPool, TheLowestFailingIndexReachesTheCaller)
{
    for (int width : {1, 5}) {
        SCOPED_TRACE(width);
        pool_in_use use(width);
        std::vector<std::atomic<int>> ran(40);
        try {
            pool_for(40, [&](int i) {
                ran[(size_t)i]++;
                if (i == 7 || i == 23)
                    throw std::runtime_error(std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "7");
        }
        if (width > 1) { // the other bodies ran all the same, and the workers live on
            for (auto &r : ran)
                EXPECT_EQ(r.load(), 1);
            EXPECT_EQ(pool_threads(), width - 1);
        }
        std::atomic<int> after{0};
        pool_for(10, [&](int) { after++; });
        EXPECT_EQ(after.load(), 10);
    }
}

TEST(HostPool, ALaterCallRunsOnceWhileItsCallerGoesOnAndIsFinishedByTheNextOrByStop)
{
    struct gate {
        std::atomic<bool> open;
        std::atomic<int> runs{0};
    };
    const auto call = [](void *p) {
        gate &g = *static_cast<gate *>(p);
        while (!g.open.load())
            std::this_thread::yield();
        g.runs++;
    };
    for (int width : {1, 3}) {
        SCOPED_TRACE(width);
        pool_in_use use(width);
        gate g;
        g.open = width == 1; // at once with one thread: it must not wait
        pool_later(call, &g);
        if (width > 1) {
            EXPECT_EQ(g.runs.load(), 0); // on a worker, the caller gone on
            g.open = true;
        }
        pool_later(call, &g); // after the first has ended
        EXPECT_GE(g.runs.load(), 1);
        pool_stop();
        EXPECT_EQ(g.runs.load(), 2);
        EXPECT_EQ(pool_threads(), 0);
    }
}

TEST(HostPool, WidthOneStartsNoThreadAndAChangeJoinsThem)
{
    pool_in_use use(1);
    std::atomic<int> n{0};
    pool_for(100, [&](int) { n++; });
    EXPECT_EQ(n.load(), 100);
    EXPECT_EQ(pool_threads(), 0);
    pool_set_width(6);
    pool_for(100, [&](int) { n++; });
    EXPECT_EQ(pool_threads(), 5);
    pool_set_width(2);
    EXPECT_EQ(pool_threads(), 0);
    pool_for(100, [&](int) { n++; });
    EXPECT_EQ(pool_threads(), 1);
    EXPECT_EQ(n.load(), 300);
    EXPECT_GE(pool_default_width(), 1);
    EXPECT_LE(pool_default_width(), pool_width_bound);
}

TEST(HostPool, ThreadsText)
{
    const struct {
        const char *text;
        int width;
    } cases[] = {
        {"1", 1}, {"8", 8}, {" 4 ", 4}, {"064", 64}, {"65", pool_width_limit},
        {"99999999999999999999999", pool_width_limit}, {"0", 0}, {"-2", 0}, {"+3", 0}, {"", 0},
        {" ", 0}, {"abc", 0}, {"2x", 0}, {"1.5", 0}, {"4 4", 0}, {"0x10", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pool_parse_width(c.text), c.width) << '"' << c.text << '"';
    EXPECT_EQ(pool_parse_width(nullptr), 0);
}

namespace {

// A record of odd sizes whose bytes are all different-looking
quv_stored_image patterned(std::vector<unsigned char> &bytes, int type, int w, int h, int d, int pages)
{
    const size_t n = (size_t)w * h * d * pages * quv_type_bytes(type);
    bytes.resize(n);
    unsigned v = 12345;
    for (size_t i = 0; i < n; i++)
        bytes[i] = (unsigned char)((v = v * 1103515245u + 12345u) >> 16);
    if (type == QUV_TYPE_FLOAT || type == QUV_TYPE_DOUBLE) // no NaNs: their bits may differ by copy
        for (size_t i = 0; i < n; i += quv_type_bytes(type))
            bytes[i + quv_type_bytes(type) - 1] &= 0x3f;
    quv_stored_image x = quv_stored_plane(bytes.data(), type, w, h, d);
    if (pages > 1) {
        x.dimension = 3;
        x.sizes[2] = pages;
    }
    return x;
}

} // namespace

TEST(HostPool, ReordersCutOverThePoolEqualOnePass)
{
    const int types[] = {QUV_TYPE_INT8, QUV_TYPE_UINT8, QUV_TYPE_INT16, QUV_TYPE_UINT16,
                         QUV_TYPE_INT32, QUV_TYPE_UINT32, QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE};
    const struct {
        int w, h, d, pages;
    } shapes[] = {{517, 263, 3, 1}, {1031, 129, 1, 1}, {3, 40001, 4, 1}, {77, 301, 2, 7}, {601, 7, 1, 40}};
    for (int type : types)
        for (const auto &s : shapes) {
            SCOPED_TRACE(std::string(quv_type_name(type)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                         "x" + std::to_string(s.d) + "x" + std::to_string(s.pages));
            std::vector<unsigned char> bytes;
            const quv_stored_image x = patterned(bytes, type, s.w, s.h, s.d, s.pages);
            const size_t n = (size_t)s.w * s.h * s.d * s.pages;
            std::vector<double> one(n), cut(n);
            std::vector<unsigned char> one_native(n * quv_type_bytes(type)), cut_native(one_native.size());
            for (int width : {1, 5}) {
                pool_in_use use(width);
                std::vector<double> &X = width == 1 ? one : cut;
                std::vector<unsigned char> &N = width == 1 ? one_native : cut_native;
                if (s.pages == 1)
                    samples_to_columns(X.data(), x);
                else
                    ASSERT_TRUE(stack_to_columns(X.data(), x, QUV_TYPE_DOUBLE));
                ASSERT_TRUE(stack_to_columns(N.data(), x, type));
            }
            EXPECT_EQ(0, memcmp(one.data(), cut.data(), n * sizeof(double)));
            EXPECT_EQ(one_native, cut_native);
        }
}

// Rows handed in runs of any length, in any order (as a reader's pieces
// hand them), reorder as the whole record does.
TEST(HostPool, RowsInRunsReorderAsTheWholeRecord)
{
    const struct {
        int type, w, h, d;
    } cases[] = {{QUV_TYPE_UINT8, 517, 263, 3}, {QUV_TYPE_FLOAT, 1031, 129, 1}, {QUV_TYPE_INT16, 3, 4001, 4},
                 {QUV_TYPE_DOUBLE, 77, 301, 2}, {QUV_TYPE_UINT32, 601, 7, 1},
                 {QUV_TYPE_UINT16, 2000, 300, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(quv_type_name(c.type));
        std::vector<unsigned char> bytes;
        const quv_stored_image x = patterned(bytes, c.type, c.w, c.h, c.d, 1);
        const size_t n = (size_t)c.w * c.h * c.d, row = (size_t)c.w * c.d * quv_type_bytes(c.type);
        std::vector<double> whole(n);
        samples_to_columns(whole.data(), x);
        std::vector<std::pair<int, int>> runs; // first row, rows
        const int lengths[] = {1, 7, 64, 100, 1000};
        for (int y = 0, k = 0; y < c.h; k++) {
            const int count = std::min(lengths[k % 5], c.h - y);
            runs.push_back({y, count});
            y += count;
        }
        for (bool in_pieces : {false, true}) { // each run in pieces of columns over 4 threads
            pool_in_use pool(in_pieces ? 4 : 1);
            std::vector<double> by_rows(n, -1.0);
            for (auto r = runs.rbegin(); r != runs.rend(); ++r)
                rows_to_columns(by_rows.data(), c.w, c.h, c.d, c.type, r->first, r->second,
                                bytes.data() + (size_t)r->first * row, in_pieces);
            EXPECT_EQ(0, memcmp(whole.data(), by_rows.data(), n * sizeof(double))) << in_pieces;
        }
    }
}

TEST(HostPool, TheWritersReorderCutOverThePoolEqualsOnePass)
{
    const struct {
        int w, h, d;
    } shapes[] = {{517, 263, 3}, {129, 1031, 1}, {40001, 3, 4}, {301, 777, 2}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + "x" + std::to_string(s.d));
        const size_t n = (size_t)s.w * s.h * s.d;
        std::vector<unsigned char> bytes;
        patterned(bytes, QUV_TYPE_DOUBLE, s.w, s.h, s.d, 1);
        const double *in = reinterpret_cast<const double *>(bytes.data());
        std::vector<double> d1(n), d5(n);
        std::vector<int> i1(n), i5(n);
        std::vector<uint8_t> u1(n), u5(n);
        std::vector<uint8_t> small(n);
        for (size_t i = 0; i < n; i++)
            small[i] = bytes[i * 8];
        for (int width : {1, 5}) {
            pool_in_use use(width);
            columns_to_interleaved((width == 1 ? d1 : d5).data(), in, s.w, s.h, s.d);
            columns_to_interleaved((width == 1 ? i1 : i5).data(), reinterpret_cast<const int16_t *>(bytes.data()),
                                   s.w, s.h, s.d);
            columns_to_interleaved((width == 1 ? u1 : u5).data(), small.data(), s.w, s.h, s.d);
        }
        EXPECT_EQ(0, memcmp(d1.data(), d5.data(), n * sizeof(double)));
        EXPECT_EQ(i1, i5);
        EXPECT_EQ(u1, u5);
    }
}
