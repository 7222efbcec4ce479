// The PNG write alone: the samples of a PNG file (read once, before the
// clock starts) written again through quv_write_stored, without an executor
// and with a std::thread executor of several widths, N rounds taken in turn
// so that the machine's load falls on every width alike.  Prints for each
// "<width> <median seconds> <worst seconds> <bytes>" (width 0: no executor)
// and fails when the files differ in one byte.
//
// usage: bench_png_write SOURCE OUT [N]
#include <quv.h>
#include <quv_host.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "thread_executor.h"

namespace {

[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "bench_png_write: %s\n", what.c_str());
    exit(1);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

std::string contents(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: bench_png_write SOURCE OUT [N]\n");
        return 2;
    }
    const std::string out = argv[2];
    const int rounds = argc == 4 ? atoi(argv[3]) : 5;
    if (rounds < 1 || rounds > 1000)
        die("bad round count");
    quv_stored_image x;
    if (quv_read_stored(argv[1], &x))
        die(std::string("cannot read ") + argv[1]);
    const int widths[] = {0, 1, 4, 8};
    const int nw = sizeof widths / sizeof *widths;
    std::vector<std::vector<double>> times(nw);
    std::string first;
    size_t bytes = 0;
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < nw; k++) {
            const int j = (k + r) % nw; // a rotating start
            thread_executor ex{widths[j]};
            if (widths[j])
                quv_set_executor(thread_executor::run, &ex, widths[j]);
            const double t0 = now();
            const int failed = quv_write_stored(out.c_str(), &x);
            const double t1 = now();
            quv_set_executor(nullptr, nullptr, 1);
            if (failed)
                die("cannot write " + out);
            times[j].push_back(t1 - t0);
            const std::string file = contents(out);
            if (first.empty())
                first = file;
            else if (file != first)
                die("the files of two writes differ");
            bytes = file.size();
        }
    for (int j = 0; j < nw; j++) {
        std::vector<double> &t = times[j];
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        const double median = n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
        printf("%d %.6f %.6f %zu\n", widths[j], median, t.back(), bytes);
    }
    quv_free(x.data);
    return 0;
}
