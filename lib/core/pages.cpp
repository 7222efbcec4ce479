// Large buffers mapped ahead of their writes, on huge pages where the system
// hands them without making the caller wait for reclaim or compaction.
//
// A fresh 4 KB page costs a fault each (some 2.4 us here); a 2 MB page maps
// 512 of them in one, and frees as fast.  But a huge-page fault in a region
// that asked for them (MADV_HUGEPAGE) may, under the usual defrag setting,
// reclaim and compact memory until it finds 2 MB: with little free memory
// that stalled a 288 MB populate for most of a second; and in a virtual
// machine whose free 2 MB blocks are handed back to its host, a huge page
// taken from one waits for the host to map it again (25 to 50 ms here), so
// there none are asked for.  Elsewhere the interior asks for huge pages
// only while free 2 MB blocks are plenty,
// and only as long as each comes faster than its small pages would; the
// unaligned head and tail, and the rest after a slow one, take small pages.
#include "../quv_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

bool quv::huge_pages::reports_free_pages(const char *features)
{
    // one character per feature bit, from bit 0; bit 5 is free page reporting
    return strlen(features) > 5 && features[5] == '1';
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

// The whole pages of `page` bytes in [from, to) mapped for writing: in one
// request, or by a write fault on each that keeps its contents.
void populate(uintptr_t from, uintptr_t to, uintptr_t page, bool by_faults)
{
    if (to <= from)
        return;
    if (!by_faults) {
        madvise((void *)from, to - from, MADV_POPULATE_WRITE); // failure only leaves it to the faults
        return;
    }
    // each page's first byte or-ed with a zero, atomically: a write that keeps
    // it, and decides nothing on it.  The zero is read from a volatile, for an
    // atomic or known to add nothing compilers may turn into a load, which
    // would map no page.
    static volatile unsigned char nothing = 0;
    const unsigned char zero = nothing;
    for (uintptr_t at = from; at < to; at += page)
        __atomic_fetch_or(reinterpret_cast<unsigned char *>(at), zero, __ATOMIC_RELAXED);
}

// Whether a virtio balloon reports the guest's free blocks to its host,
// which then unmaps them: a huge page is taken from just those blocks, and
// the host maps it again at 25 to 50 ms per 2 MB (small pages come from the
// smaller blocks, which are not reported).
bool host_takes_free_blocks()
{
    const char *drivers = "/sys/bus/virtio/drivers/virtio_balloon";
    DIR *d = opendir(drivers);
    if (!d)
        return false;
    bool reports = false;
    while (const dirent *e = readdir(d))
        if (strncmp(e->d_name, "virtio", 6) == 0)
            reports |= quv::huge_pages::reports_free_pages(
                system_text((std::string(drivers) + "/" + e->d_name + "/features").c_str()).c_str());
    closedir(d);
    return reports;
}

// The size of a huge page (0 where there are none to ask for) and how
// prefault may ask for them.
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
    if (host_takes_free_blocks())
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

#endif

} // namespace

void quv::prefault(void *p, size_t bytes, bool by_faults)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // smaller buffers mostly come from memory the allocator has kept mapped
    constexpr size_t worth_it = 1 << 20;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (bytes < worth_it || page_size <= 0)
        return;
    const uintptr_t page = (uintptr_t)page_size;
    const uintptr_t start = (uintptr_t)p;
    if (bytes > UINTPTR_MAX - start)
        return;
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + bytes) & ~(page - 1);
    if (end <= first)
        return;

    // only a buffer of several huge pages: asking splits the allocator's
    // mapping in three, and below that little is saved
    huge_setting h;
    if (bytes >= ((size_t)8 << 20))
        h = huge_setting_now((size_t)page);
    const uintptr_t huge = h.bytes;
    uintptr_t hfirst = end, hend = end;
    if (huge && h.asking != huge_pages::asking::never && bytes >= 4 * huge) {
        hfirst = (start + huge - 1) & ~(huge - 1);
        hend = (start + bytes) & ~(huge - 1);
        if (hend <= hfirst)
            hfirst = hend = end;
    }
    populate(first, hfirst, page, by_faults);
    if (hend > hfirst) {
        const int order = order_of(huge, page);
        // blocks enough for the whole interior, or none of it asks
        bool asking = h.asking == huge_pages::asking::freely ||
                      huge_pages::fit(huge_pages::free_blocks(system_text("/proc/buddyinfo").c_str(), order),
                                      (long long)((hend - hfirst) / huge), reserve_blocks(huge));
        // and one huge page at a time, timed: once they have taken longer
        // than their small pages would have, and one huge page more (the
        // kernel compacting, or the host of a virtual machine mapping memory
        // that the guest had handed back, as free page reporting does with
        // every free 2 MB block after a few seconds: there 2 MB took 25 to
        // 50 ms), the asking ends, so that the stalls cost at most what the
        // huge pages saved and one huge page's wait
        double spent = 0;
        for (uintptr_t at = hfirst; at < hend;) {
            const uintptr_t to = at + huge;
            if (asking)
                asking = madvise((void *)at, to - at, MADV_HUGEPAGE) == 0;
            if (!asking) { // the rest on small pages
                populate(at, hend, page, by_faults);
                break;
            }
            const double began = seconds_now();
            populate(at, to, page, by_faults);
            spent += seconds_now() - began;
            asking = huge_pages::in_time(spent, (to - hfirst + huge) / page);
            at = to;
        }
    }
    populate(hend, end, page, by_faults);
#else
    (void)p;
    (void)bytes;
    (void)by_faults;
#endif
}

// A large buffer on small pages is mapped in pieces on the host's executor:
// 36 MB take 18 ms on one thread, a tenth of a PNG's read.  The pieces go by
// faults, for the host's other threads allocate meanwhile (four PNG names
// read side by side: 0.118-0.127 s against 0.125-0.134 by requests, single
// reads as fast).  Where huge pages may be asked for, prefault maps it
// whole, as it decides.
void *quv::xmalloc_to_fill(size_t bytes)
{
    if (void *kept = quv::host_buffer(bytes))
        return kept;
    quv::owned<char> buffer(bytes); // until mapped: the loop may fail (no memory)
    void *p = buffer.get();
    constexpr size_t piece = (size_t)4 << 20;
    uintptr_t page = 0; // set only where the buffer goes in pieces
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (bytes >= 4 * piece && quv::parallel_width() > 1) {
        const long size = sysconf(_SC_PAGESIZE);
        const huge_setting h = size > 0 ? huge_setting_now((size_t)size) : huge_setting{};
        if (size > 0 && (!h.bytes || h.asking == quv::huge_pages::asking::never))
            page = (uintptr_t)size;
    }
#endif
    if (!page) {
        quv::prefault(p, bytes);
        return buffer.release();
    }
    // the pieces meet at page boundaries, so that every page is in one
    const uintptr_t start = (uintptr_t)p, end = start + bytes, base = start & ~(page - 1);
    const int n = (int)((end - base + piece - 1) / piece);
    quv::parallel_for(n, [&](int i) {
        const uintptr_t from = std::max(start, base + (uintptr_t)i * piece);
        const uintptr_t to = i == n - 1 ? end : base + (uintptr_t)(i + 1) * piece;
        quv::prefault((void *)from, to - from, true);
    });
    return buffer.release();
}
