// Large buffers mapped ahead of their writes, on huge pages where the system
// hands them in time.
//
// A fresh 4 KB page costs a fault each (some 2.4 us here); a 2 MB page maps
// 512 of them in one, and frees as fast: 288 MB took 2.3 ms on 15 threads
// against 12.7 ms, and 1 ms to free against 25.  But a huge-page fault in a
// region that asked for them (MADV_HUGEPAGE) may, under the usual defrag
// setting, reclaim and compact memory until it finds 2 MB: with little free
// memory that stalled a 288 MB populate for most of a second; so the asking
// waits for free 2 MB blocks to be plenty.  And in a virtual machine whose
// free 2 MB blocks are handed back to its host within a second or two of
// their free, a huge page taken from one waits for the host to map it again
// (4 to 8 ms here; 0.1 to 0.56 s for 288 MB on one thread, against 7 ms from
// blocks freed just before: the kernel hands out the blocks freed last
// first).  So huge pages are asked for only by the buffers that the host's
// threads map in parts, only just after a host's buffer that had them in
// time, as in a loop of reads that frees each array before the next one, and
// a group more on the process's account of what they saved and cost; every
// huge page is timed, and once late ones have spent the account a buffer's
// asking ends.  The unaligned head and tail take small pages.
#include "../quv_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

std::string quv::huge_pages::chosen(const char *setting)
{
    const char *open = strchr(setting, '[');
    const char *close = open ? strchr(open, ']') : nullptr;
    return close ? std::string(open + 1, (size_t)(close - open - 1)) : std::string();
}

quv::huge_pages::asking quv::huge_pages::policy(const char *enabled, const char *size_enabled,
                                                  const char *defrag)
{
    std::string on = chosen(size_enabled);
    if (on.empty() || on == "inherit")
        on = chosen(enabled);
    // "always" gives them unasked, without the reclaim that asking adds
    // under defrag "madvise"; "never" gives none
    if (on != "madvise")
        return asking::never;
    const std::string d = chosen(defrag);
    if (d == "never" || d == "defer") // a fault takes a free block or falls back
        return asking::freely;
    return asking::while_free; // "madvise", "defer+madvise", "always", unknown
}

long long quv::huge_pages::free_blocks(const char *buddyinfo, int order)
{
    // "Node 0, zone   Normal  30558  26070 ...": the free blocks of order 0, 1, ...
    long long total = 0;
    const char *line = buddyinfo;
    while (*line) {
        const char *eol = strchr(line, '\n');
        const std::string text(line, eol ? (size_t)(eol - line) : strlen(line));
        line = eol ? eol + 1 : line + text.size();
        const size_t z = text.find("zone");
        if (z == std::string::npos)
            continue;
        const char *s = text.c_str() + z + 4;
        while (*s == ' ' || *s == '\t')
            s++;
        const char *name_end = s;
        while (*name_end && *name_end != ' ' && *name_end != '\t')
            name_end++;
        const std::string zone(s, (size_t)(name_end - s));
        if (zone != "Normal" && zone != "Movable")
            continue;
        s = name_end;
        long long here = 0;
        for (int k = 0; order >= 0 && k < 64; k++) {
            char *end;
            errno = 0;
            const long long count = strtoll(s, &end, 10);
            if (end == s || errno || count < 0)
                break;
            s = end;
            if (k >= order && k - order < 40)
                here += count << (k - order);
        }
        total += here;
    }
    return total;
}

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)

// A small system file whole ("" when it cannot be read).
std::string system_text(const char *path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > (1u << 20))
            break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    return text;
}

// One write to the byte at `at`, which maps its page for writing and keeps
// what it holds: the byte or-ed with a zero, atomically, so that it decides
// nothing on it.  The zero is read from a volatile, for an atomic or known to
// add nothing compilers may turn into a load, which would map no page.
inline void touch(uintptr_t at)
{
    static volatile unsigned char nothing = 0;
    const unsigned char zero = nothing;
    __atomic_fetch_or(reinterpret_cast<unsigned char *>(at), zero, __ATOMIC_RELAXED);
}

// The whole pages of `page` bytes in [from, to) mapped for writing: in one
// request, or by a write fault on each.
void populate(uintptr_t from, uintptr_t to, uintptr_t page, bool by_faults)
{
    if (to <= from)
        return;
    if (!by_faults) {
        madvise((void *)from, to - from, MADV_POPULATE_WRITE); // failure only leaves it to the faults
        return;
    }
    for (uintptr_t at = from; at < to; at += page)
        touch(at);
}

struct huge_setting {
    size_t bytes = 0;
    quv::huge_pages::asking asking = quv::huge_pages::asking::never;
};

huge_setting huge_setting_now(size_t page)
{
    huge_setting h;
    const char *dir = "/sys/kernel/mm/transparent_hugepage/";
    const std::string size = system_text((std::string(dir) + "hpage_pmd_size").c_str());
    const unsigned long long bytes = strtoull(size.c_str(), nullptr, 10);
    if (bytes <= page || (bytes & (bytes - 1)) || bytes > (1ull << 34))
        return h;
    const std::string enabled = system_text((std::string(dir) + "enabled").c_str());
    const std::string size_enabled =
        system_text((std::string(dir) + "hugepages-" + std::to_string(bytes >> 10) + "kB/enabled").c_str());
    const std::string defrag = system_text((std::string(dir) + "defrag").c_str());
    h.asking = quv::huge_pages::policy(enabled.c_str(), size_enabled.c_str(), defrag.c_str());
    h.bytes = (size_t)bytes;
    return h;
}

double seconds_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int order_of(size_t huge, size_t page)
{
    int order = 0;
    while ((page << order) < huge)
        order++;
    return order;
}

// Free blocks left to everyone else: 1/64 of the memory, at least 128 MB,
// well above the kernel's own watermarks, and room for whoever allocates
// while this buffer is mapped.
long long reserve_blocks(size_t huge)
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    unsigned long long reserve = 128ull << 20;
    if (pages > 0 && page > 0)
        reserve = std::max(reserve, (unsigned long long)pages * (unsigned long long)page / 64);
    return (long long)((reserve + huge - 1) / huge);
}

// The process's account of its huge pages (huge_pages::credit), holding a
// group's credit at first; when the latest plan of a host's began, and how
// many huge pages came in time since (hot blocks, hot again once their
// buffers are freed; those that came late may be in buffers still held);
// and how many faults are under way.  Shared by every thread, the library's
// only state besides its settings.
std::atomic<double> huge_account{seconds_now() - quv::huge_pages::group_credit / quv::huge_pages::credit_rate};
std::atomic<double> huge_host_plan{-1e9};
std::atomic<long long> huge_hot{0};
std::atomic<int> huge_in_flight{0};

double huge_credit_now()
{
    return quv::huge_pages::credit(huge_account.load(std::memory_order_relaxed), seconds_now());
}

// The huge page at `at` of a plan that asks mapped by one fault, timed, and
// what it saved or cost booked; once the account is spent, the plan's
// asking ends and the rest of its span goes back to small pages.
void map_huge(quv_pages_plan *plan, uintptr_t at, uintptr_t page)
{
    const int beside = huge_in_flight.fetch_add(1, std::memory_order_relaxed) + 1;
    const double began = seconds_now();
    touch(at);
    const double now = seconds_now();
    huge_in_flight.fetch_sub(1, std::memory_order_relaxed);
    const double took = now - began;
    if (quv::huge_pages::in_time(took, plan->huge / page)) // a hot block: its buffer's free makes it hot again
        huge_hot.fetch_add(1, std::memory_order_relaxed);
    const double change = quv::huge_pages::booking(took, plan->huge / page, beside);
    double was = huge_account.load(std::memory_order_relaxed);
    while (!huge_account.compare_exchange_weak(was, quv::huge_pages::booked(was, now, change),
                                               std::memory_order_relaxed)) {
    }
    if (!quv::huge_pages::in_time(took, plan->huge / page) &&
        quv::huge_pages::credit(huge_account.load(std::memory_order_relaxed), now) <= 0 &&
        __atomic_exchange_n(&plan->asking, 0, __ATOMIC_RELAXED))
        madvise((void *)plan->from, plan->to - plan->from, MADV_NOHUGEPAGE);
}

#endif

} // namespace

void quv::huge_pages::fill_account()
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    huge_account.store(seconds_now() - credit_most / credit_rate, std::memory_order_relaxed);
#endif
}

void quv::plan_pages(quv_pages_plan *plan, void *p, size_t bytes, bool host)
{
    *plan = quv_pages_plan{};
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // only a buffer that is a mapping of its own: malloc maps every block of
    // over 32 MB apart (its threshold never rises beyond), and unmaps it when
    // it is freed, so that no later allocation of other memory inherits the
    // asking
    constexpr size_t own_mapping = (size_t)32 << 20;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (bytes <= own_mapping || page_size <= 0)
        return;
    const uintptr_t start = (uintptr_t)p;
    if (bytes > UINTPTR_MAX - start)
        return;
    const huge_setting h = huge_setting_now((size_t)page_size);
    const uintptr_t huge = h.bytes;
    if (!huge || h.asking == huge_pages::asking::never)
        return;
    const uintptr_t from = (start + huge - 1) & ~(huge - 1);
    uintptr_t to = (start + bytes) & ~(huge - 1);
    if (to <= from || (to - from) / huge < 4)
        return;
    // as many as came in time since the host's plan before, if it was just
    // before, and a group more for a host's buffer while the account holds
    // credit enough
    const double now = seconds_now();
    const double since = now - huge_host_plan.load(std::memory_order_relaxed);
    const long long hot = host ? huge_hot.exchange(0, std::memory_order_relaxed) : huge_hot.load(std::memory_order_relaxed);
    if (host)
        huge_host_plan.store(now, std::memory_order_relaxed);
    const long long asked =
        huge_pages::pages_to_ask((long long)((to - from) / huge), hot, since, host ? huge_credit_now() : 0);
    if (asked <= 0)
        return;
    to = from + (uintptr_t)asked * huge;
    // blocks enough for the whole span, or none of it asks
    if (h.asking == huge_pages::asking::while_free &&
        !huge_pages::fit(huge_pages::free_blocks(system_text("/proc/buddyinfo").c_str(), order_of(huge, (size_t)page_size)),
                         (long long)((to - from) / huge), reserve_blocks(huge)))
        return;
    if (madvise((void *)from, to - from, MADV_HUGEPAGE) != 0)
        return;
    plan->from = from;
    plan->to = to;
    plan->huge = huge;
    plan->asking = 1;
    // the first one here, so that where the account is nearly spent the
    // parts that start together do not each wait for a late one
    map_huge(plan, from, (uintptr_t)page_size);
#else
    (void)p;
    (void)bytes;
    (void)host;
#endif
}

void quv::prefault_part(void *p, size_t bytes, bool by_faults, quv_pages_plan *plan)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    const uintptr_t page = (uintptr_t)page_size;
    const uintptr_t start = (uintptr_t)p;
    if (bytes > UINTPTR_MAX - start)
        return;
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + bytes) & ~(page - 1);
    if (end <= first)
        return;
    uintptr_t at = first;
    if (plan && plan->huge && plan->from < end && plan->to > first) {
        // each huge page that starts in this part, by a fault of its own, and
        // then its small pages, mapped already unless the fault fell back to
        // one; the small pages before it, and all of them once the asking has
        // ended
        const uintptr_t huge = plan->huge;
        for (uintptr_t h = (std::max(first, plan->from) + huge - 1) & ~(huge - 1);
             h < std::min(end, plan->to) && __atomic_load_n(&plan->asking, __ATOMIC_RELAXED); h += huge) {
            populate(at, h, page, by_faults);
            map_huge(plan, h, page);
            at = std::min(end, h + huge);
            populate(h, at, page, by_faults);
        }
    }
    populate(at, end, page, by_faults);
#else
    (void)p;
    (void)bytes;
    (void)by_faults;
    (void)plan;
#endif
}

// On small pages: a late huge page would stall the only thread mapping it.
void quv::prefault(void *p, size_t bytes, bool by_faults)
{
    // smaller buffers mostly come from memory the allocator has kept mapped
    constexpr size_t worth_it = 1 << 20;
    if (bytes >= worth_it)
        prefault_part(p, bytes, by_faults, nullptr);
}

// A large buffer is mapped in parts on the host's executor: 36 MB take 18 ms
// on one thread on small pages, a tenth of a PNG's read.  The parts go by
// faults, for the host's other threads allocate meanwhile (four PNG names
// read side by side: 0.118-0.127 s against 0.125-0.134 by requests, single
// reads as fast).
void *quv::xmalloc_to_fill(size_t bytes)
{
    if (void *kept = quv::host_buffer(bytes))
        return kept;
    quv::owned<char> buffer(bytes); // until mapped: the loop may fail (no memory)
    void *p = buffer.get();
    if (bytes < 4 * prefault_piece || quv::parallel_width() < 2) {
        quv::prefault(p, bytes);
        return buffer.release();
    }
    quv_pages_plan plan;
    plan_pages(&plan, p, bytes, false);
    // the parts at multiples of their size, so that each huge page is in one
    const uintptr_t start = (uintptr_t)p, end = start + bytes, base = start & ~(uintptr_t)(prefault_piece - 1);
    const int n = (int)((end - base + prefault_piece - 1) / prefault_piece);
    quv::parallel_for(n, [&](int i) {
        const uintptr_t from = std::max(start, base + (uintptr_t)i * prefault_piece);
        const uintptr_t to = std::min(end, base + (uintptr_t)(i + 1) * prefault_piece);
        prefault_part((void *)from, to - from, true, &plan);
    });
    return buffer.release();
}
