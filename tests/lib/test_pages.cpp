// Huge pages for large buffers: the reading of the system's settings and of
// its free blocks, and that prefault maps no page beyond its buffer and
// changes no byte in it.
#include <gtest/gtest.h>

#include "quv_host.h"
#include "quv_internal.h"

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hp = quv::huge_pages;

TEST(HugePages, ChosenSetting)
{
    EXPECT_EQ(hp::chosen("always [madvise] never\n"), "madvise");
    EXPECT_EQ(hp::chosen("[always] madvise never"), "always");
    EXPECT_EQ(hp::chosen("always defer defer+madvise [madvise] never\n"), "madvise");
    EXPECT_EQ(hp::chosen("always [defer+madvise] madvise never"), "defer+madvise");
    EXPECT_EQ(hp::chosen("always inherit madvise [never]"), "never");
    EXPECT_EQ(hp::chosen(""), "");
    EXPECT_EQ(hp::chosen("always madvise never"), "");
    EXPECT_EQ(hp::chosen("always [madvise"), "");
}

TEST(HugePages, PolicyOfTheSettings)
{
    using a = hp::asking;
    const char *en = "always [madvise] never", *always = "[always] madvise never", *off = "always madvise [never]";
    struct {
        const char *enabled, *size_enabled, *defrag;
        a expected;
    } cases[] = {
        {en, "", "always defer defer+madvise [madvise] never", a::while_free},
        {en, "", "always defer [defer+madvise] madvise never", a::while_free},
        {en, "", "[always] defer defer+madvise madvise never", a::while_free},
        {en, "", "always defer defer+madvise madvise [never]", a::freely},
        {en, "", "always [defer] defer+madvise madvise never", a::freely},
        {en, "", "", a::while_free}, // defrag unreadable: as if it compacted
        {always, "", "always defer defer+madvise [madvise] never", a::never}, // given unasked
        {off, "", "always defer defer+madvise madvise [never]", a::never},
        {"", "", "", a::never},
        // the PMD size's own setting, unless it inherits
        {en, "always inherit madvise [never]", "always defer defer+madvise [madvise] never", a::never},
        {en, "always [inherit] madvise never", "always defer defer+madvise [madvise] never", a::while_free},
        {off, "always inherit [madvise] never", "always defer defer+madvise madvise [never]", a::freely},
        {en, "[always] inherit madvise never", "always [defer] defer+madvise madvise never", a::never},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hp::policy(c.enabled, c.size_enabled, c.defrag), c.expected)
            << c.enabled << " | " << c.size_enabled << " | " << c.defrag;
}

TEST(HugePages, FreeBlocksFromBuddyinfo)
{
    const char *one_node = "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
                           "Node 0, zone    DMA32      8      9      7      5      7      7      5      2      1      4    751 \n"
                           "Node 0, zone   Normal  30558  26070  11609   2539   1527   2460   5519   4388   1973    671   2310 \n";
    EXPECT_EQ(hp::free_blocks(one_node, 9), 671 + 2 * 2310); // DMA and DMA32 not counted
    EXPECT_EQ(hp::free_blocks(one_node, 10), 2310);
    EXPECT_EQ(hp::free_blocks(one_node, 11), 0);
    EXPECT_EQ(hp::free_blocks(one_node, 8), 1973 + 2 * 671 + 4 * 2310);
    const char *two_nodes = "Node 0, zone   Normal  1 2 3 4 5 6 7 8 9 10 11\n"
                            "Node 0, zone  Movable  0 0 0 0 0 0 0 0 0 5 1\n"
                            "Node 1, zone   Normal  1 2 3 4 5 6 7 8 9 3 0"; // no final newline
    EXPECT_EQ(hp::free_blocks(two_nodes, 9), (10 + 22) + (5 + 2) + 3);
    // a short line counts what it shows; text that is no count ends the line
    EXPECT_EQ(hp::free_blocks("Node 0, zone Normal 1 1 1 1 1 1 1 1 1 7\n", 9), 7);
    EXPECT_EQ(hp::free_blocks("Node 0, zone Normal 1 1 1 1 1 1 1 1 1 x 7\n", 9), 0);
    EXPECT_EQ(hp::free_blocks("Node 0, zone Normal 1 1 1 1 1 1 1 1 1 -4 7\n", 9), 0);
    EXPECT_EQ(hp::free_blocks("", 9), 0);
    EXPECT_EQ(hp::free_blocks("garbage\n\n", 9), 0);
    EXPECT_EQ(hp::free_blocks("Node 0, zone Normalish 0 0 0 0 0 0 0 0 0 5\n", 9), 0);
}

TEST(HugePages, FitAndTime)
{
    EXPECT_TRUE(hp::fit(300, 144, 156));
    EXPECT_FALSE(hp::fit(299, 144, 156));
    EXPECT_FALSE(hp::fit(100, 144, 0));
    EXPECT_FALSE(hp::fit(1000, -1, 0));
    EXPECT_TRUE(hp::in_time(0.0004, 512));      // 2 MB in 0.4 ms
    EXPECT_FALSE(hp::in_time(0.0011, 512));     // slower than 512 small pages
    EXPECT_TRUE(hp::in_time(0.060, 512 * 64));  // one slow among fast ones
    EXPECT_FALSE(hp::in_time(-0.001, 512));     // a clock that went back
    EXPECT_DOUBLE_EQ(hp::saved(-0.001, 512), 0.0);
    EXPECT_NEAR(hp::saved(0.0045, 512), 0.001024 - 0.0045, 1e-12);
}

// The account of huge pages: spent by late ones, filled by those in time
// and by time itself, never above its most; and how many a buffer asks for.
TEST(HugePages, AccountOfSavedAndLostTime)
{
    const double now = 1000, late = hp::saved(0.0045, 512), hot = hp::saved(0.0001, 512);
    double zero_at = now - 3600; // full
    EXPECT_DOUBLE_EQ(hp::credit(zero_at, now), hp::credit_most);
    int late_ones = 0;
    while (hp::credit(zero_at, now) > 0) {
        zero_at = hp::booked(zero_at, now, late);
        late_ones++;
    }
    EXPECT_EQ(late_ones, 3); // 10 ms at 3.5 ms each
    EXPECT_LT(hp::credit(zero_at, now), 0);
    // hot pages pay it back
    double paid = zero_at;
    for (int k = 0; k < 12; k++)
        paid = hp::booked(paid, now, hot);
    EXPECT_GT(hp::credit(paid, now), 0);
    // and so does time, at a thousandth
    EXPECT_NEAR(hp::credit(zero_at, now + 5), hp::credit(zero_at, now) + 0.005, 1e-9);
    // never above the most, however much was saved
    double full = zero_at;
    for (int k = 0; k < 10000; k++)
        full = hp::booked(full, now, hot);
    EXPECT_DOUBLE_EQ(hp::credit(full, now), hp::credit_most);
    EXPECT_DOUBLE_EQ(hp::credit(full, now + 3600), hp::credit_most);

    // faults side by side share what they saved or lost; every one saves its free
    EXPECT_NEAR(hp::booking(0.0045, 512, 1), late + 512 * 0.4e-6, 1e-12);
    EXPECT_NEAR(hp::booking(0.0045, 512, 15), late / 15 + 512 * 0.4e-6, 1e-12);
    EXPECT_NEAR(hp::booking(0.0045, 512, 0), hp::booking(0.0045, 512, 1), 1e-12);

    struct {
        long long wanted, hot;
        double since, credit;
        long long asked;
    } cases[] = {
        {144, 0, 0.1, 0.005, 16},    // none hot: a group, on credit
        {144, 0, 0.1, 0.0049, 0},    // nor that without credit enough
        {144, 100, 0.1, 0, 100},     // those in time since the plan before
        {144, 100, 0.1, 0.010, 116}, // and a group
        {144, 500, 0.1, 0, 144},     // no more than wanted
        {144, 100, 0.3, 0.010, 0},   // the plan before too long ago: its blocks may be the host's again
        {144, 100, -1.0, 0.010, 0},  // a clock that went back
        {144, -3, 0.1, 0.010, 16},
        {0, 100, 0.1, 0.010, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hp::pages_to_ask(c.wanted, c.hot, c.since, c.credit), c.asked)
            << c.wanted << " " << c.hot << " " << c.since << " " << c.credit;
}

// A fresh anonymous mapping, of which prefault maps a range at odd places,
// by one request or by faults, whole or in parts with one plan (those above
// 32 MB on huge pages where the system gives them in time): no page that is
// not wholly inside the range becomes resident, every page inside does (by
// one request where the system can map ahead), and the bytes of a written
// buffer stay as they were.
TEST(HugePages, PrefaultStaysInsideItsBuffer)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t huge = (size_t)2 << 20;
    const size_t span = 44 * huge, used = 41 * huge;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    madvise(m, span, MADV_NOHUGEPAGE); // so that only prefault's asking maps huge pages
    char *base = static_cast<char *>(m);
    base += (huge - (uintptr_t)base % huge) % huge; // a 2 MB boundary, 42 MB left at least
    // whether the system maps ahead at all (else only "outside" is checked)
    const bool maps_ahead = madvise(base + used - page, page, MADV_POPULATE_WRITE) == 0;
    struct {
        size_t offset, bytes;
    } cases[] = {
        {1, ((size_t)1 << 20) + 1}, {page - 1, ((size_t)8 << 20) + 3}, {page, (size_t)8 << 20},
        {huge - 1, 4 * huge + 5},   {huge + 17, 5 * huge - 100},       {0, 6 * huge},
        {huge - 1, 17 * huge + 5},  {huge + 17, 20 * huge - 100},      {0, 40 * huge},
        {3, (size_t)1 << 20},       {0, ((size_t)1 << 20) - 1}, // below what is worth it
    };
    // whole, or in parts of 4 MB at its multiples as the hosts' threads do
    size_t huge_asked = 0;
    const auto map = [&](char *p, size_t bytes, bool by_faults, bool in_parts) {
        if (!in_parts) {
            quv::prefault(p, bytes, by_faults);
            return;
        }
        hp::fill_account(); // so that the plans made in quick succession ask for a group
        quv_pages_plan plan;
        quv_prefault_plan(p, bytes, &plan);
        huge_asked = std::max(huge_asked, plan.to - plan.from);
        const uintptr_t start = (uintptr_t)p, end = start + bytes, part = (uintptr_t)QUV_PREFAULT_PART_BYTES;
        for (uintptr_t at = start & ~(part - 1); at < end; at += part) {
            const uintptr_t from = std::max(start, at), to = std::min(end, at + part);
            quv_prefault_part((void *)from, to - from, by_faults, &plan);
        }
    };
    for (const bool in_parts : {false, true})
    for (const bool by_faults : {false, true})
    for (const auto &c : cases) {
        madvise(base, used, MADV_DONTNEED);
        madvise(base, used, MADV_NOHUGEPAGE);
        char *p = base + c.offset;
        map(p, c.bytes, by_faults, in_parts);
        std::vector<unsigned char> in(used / page);
        ASSERT_EQ(mincore(base, used, in.data()), 0);
        const uintptr_t first = ((uintptr_t)p + page - 1) / page * page;
        const uintptr_t end = ((uintptr_t)p + c.bytes) / page * page;
        // a part under 1 MB is mapped too: only a whole buffer so small is not
        const bool maps = in_parts || c.bytes >= ((size_t)1 << 20);
        for (size_t k = 0; k < in.size(); k++) {
            const uintptr_t at = (uintptr_t)base + k * page;
            const bool inside = at >= first && at + page <= end;
            if (!inside) {
                EXPECT_FALSE(in[k] & 1) << "offset " << c.offset << " bytes " << c.bytes << " page " << k
                                        << " by faults " << by_faults << " in parts " << in_parts;
            } else if ((maps_ahead || by_faults) && maps) {
                EXPECT_TRUE(in[k] & 1) << "offset " << c.offset << " bytes " << c.bytes << " page " << k
                                       << " by faults " << by_faults << " in parts " << in_parts;
            }
        }
    }
    // written bytes, and those around them, stay as they are
    madvise(base, used, MADV_NOHUGEPAGE);
    std::vector<unsigned char> before(used);
    for (size_t i = 0; i < before.size(); i++)
        before[i] = (unsigned char)(i * 131 + 7);
    memcpy(base, before.data(), before.size());
    for (const bool in_parts : {false, true})
        for (const bool by_faults : {false, true})
            for (const auto &c : cases)
                map(base + c.offset, c.bytes, by_faults, in_parts);
    EXPECT_EQ(memcmp(base, before.data(), before.size()), 0);
    munmap(m, span);
    if (huge_asked == 0)
        std::printf("no plan asked for huge pages here (the system's settings)\n");
}

TEST(HugePages, BufferToFillIsAnOrdinaryAllocation)
{
    const size_t bytes = ((size_t)9 << 20) + 13;
    unsigned char *p = static_cast<unsigned char *>(quv::xmalloc_to_fill(bytes));
    memset(p, 0x5a, bytes);
    EXPECT_EQ(p[0], 0x5a);
    EXPECT_EQ(p[bytes - 1], 0x5a);
    xfree(p);
}

// Given an executor, a large buffer to fill is mapped in pieces: every page
// wholly inside it is mapped, those where two pieces meet too.
TEST(HugePages, ABufferToFillIsMappedWholeInPiecesOnAnExecutor)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void *one = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(one, MAP_FAILED);
    const bool maps_ahead = madvise(one, page, MADV_POPULATE_WRITE) == 0;
    munmap(one, page);
    if (!maps_ahead)
        GTEST_SKIP() << "this system does not map ahead";
    int pieces = 0;
    const quv_parallel_run in_turn = [](void *count, int n, quv_parallel_body body, void *context) {
        *static_cast<int *>(count) += n;
        for (int i = 0; i < n; i++)
            body(context, i);
    };
    quv_set_executor(in_turn, &pieces, 4);
    const size_t bytes = ((size_t)41 << 20) + 4097;
    char *p = static_cast<char *>(quv::xmalloc_to_fill(bytes));
    quv_set_executor(nullptr, nullptr, 1);
    const uintptr_t first = ((uintptr_t)p + page - 1) / page * page;
    const uintptr_t end = ((uintptr_t)p + bytes) / page * page;
    std::vector<unsigned char> in((end - first) / page);
    ASSERT_EQ(mincore((void *)first, end - first, in.data()), 0);
    size_t missing = 0;
    for (unsigned char r : in)
        missing += !(r & 1);
    EXPECT_EQ(missing, 0u);
    EXPECT_GE(pieces, 10); // in pieces of 4 MB
    xfree(p);
}
