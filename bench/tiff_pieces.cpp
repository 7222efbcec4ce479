// Reads files through quv_read_stored (or quv_read_stack_stored with
// "stack:" before the name) with an executor of std::threads of each width
// asked, several rounds each, and prints the median and worst time and a
// hash of the samples, so that two builds can be compared on both.
//   bench_tiff_pieces ROUNDS WIDTHS FILE...     e.g. 7 1,2,4,8 a.tif stack:b.tif
#include "quv_host.h"
#include "quv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "thread_executor.h"

namespace {

size_t type_bytes(int type)
{
    switch (type) {
    case QUV_TYPE_UINT8: case QUV_TYPE_INT8: case QUV_TYPE_CHAR: return 1;
    case QUV_TYPE_UINT16: case QUV_TYPE_INT16: case QUV_TYPE_SHORT: return 2;
    case QUV_TYPE_DOUBLE: return 8;
    default: return 4;
    }
}

unsigned long long hash_of(const quv_stored_image &x)
{
    size_t n = (size_t)x.channels * type_bytes(x.type);
    for (int i = 0; i < x.dimension; i++)
        n *= (size_t)x.sizes[i];
    unsigned long long h = 1469598103934665603ULL;
    const unsigned char *p = static_cast<const unsigned char *>(x.data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s ROUNDS WIDTHS FILE...\n", argv[0]);
        return 2;
    }
    const int rounds = atoi(argv[1]);
    std::vector<int> widths;
    for (const char *p = argv[2]; *p;) {
        widths.push_back(atoi(p));
        p += strcspn(p, ",");
        p += *p == ',';
    }
    for (int a = 3; a < argc; a++) {
        std::string name = argv[a];
        const bool stack = name.rfind("stack:", 0) == 0;
        if (stack)
            name = name.substr(6);
        for (int width : widths) {
            thread_executor ex{width};
            quv_set_executor(thread_executor::run, &ex, width);
            std::vector<double> t;
            unsigned long long h = 0;
            for (int r = 0; r < rounds; r++) {
                quv_stored_image x{};
                const auto t0 = std::chrono::steady_clock::now();
                const int bad = stack ? quv_read_stack_stored(name.c_str(), nullptr, 0, &x)
                                      : quv_read_stored(name.c_str(), &x);
                t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                if (bad) {
                    fprintf(stderr, "could not read %s\n", name.c_str());
                    return 1;
                }
                h = hash_of(x);
                quv_free(x.data);
            }
            quv_set_executor(nullptr, nullptr, 1);
            std::sort(t.begin(), t.end());
            printf("%-40s width %d  median %.3f s  worst %.3f s  hash %016llx\n", argv[a], width, t[t.size() / 2],
                   t.back(), h);
            fflush(stdout);
        }
    }
    return 0;
}
