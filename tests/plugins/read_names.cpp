// Many names read at once through the reader command (front_read.h) with a
// host of its own, on the plug-ins' pool with the library's executor, built
// with ThreadSanitizer: the arrays, the warnings and the standard error text
// must be those of the same names read in turn.  Exit 0 when they are.
#define QUV_TEST_UTIL_PLAIN
#include "test_util.h"

#include "front_read.h"
#include "host_pool.h"

#include <fcntl.h>

namespace {

// Stands in for a real host: each name is both an input and an output slot, and what run_read
// hands over is kept so that two runs can be compared.
struct test_host {
    std::vector<std::string> names;
    std::vector<std::vector<double>> out;
    std::vector<std::string> shapes;
    // Errors and warnings share one string in call order, so comparing two runs also catches a
    // changed order.
    std::string warnings;
    std::vector<double> pending;

    int inputs() const { return (int)names.size(); }
    int outputs() const { return (int)names.size(); }
    bool is_text(int) const { return true; }
    std::string text(int k) const { return names[(size_t)k]; }
    void raise() { warnings += std::string("error: ") + quv_plugin::error_text() + "\n"; }
    void raise_id(const char *) { raise(); }
    void warn(const char *id, const char *text) { warnings += std::string(id) + ": " + text + "\n"; }
    std::string pending_shape;
    double *output(int, int h, int w, int d)
    {
        // The cast makes the product size_t before it can overflow int. Elements that nobody
        // writes stay at -1.
        pending.assign((size_t)h * w * d, -1.0);
        pending_shape = std::to_string(h) + "x" + std::to_string(w) + "x" + std::to_string(d);
        return pending.data();
    }
    double *adopted = nullptr; // a buffer taken as the pending array
    void done(int k)
    {
        // An adopted buffer holds the real values, so they replace the fill in pending, whose size
        // still gives the element count. The buffer is freed here, once.
        if (adopted) {
            pending.assign(adopted, adopted + pending.size());
            free_buffer(adopted, pending.size());
            adopted = nullptr;
        }
        // An output for which done is never called keeps its empty vector, which main relies on
        // for the missing file.
        out[(size_t)k].swap(pending);
        shapes[(size_t)k] = pending_shape;
        pending.clear();
    }
    static double *buffer(size_t n) { return new double[n]; }
    static void free_buffer(double *p, size_t) { delete[] p; }
    double *adopt(int k, int h, int w, int d, double *p)
    {
        // Called for its side effects: it records the shape and gives pending the size that done
        // needs to copy and free p. From here the host owns p.
        output(k, h, w, d);
        adopted = p;
        adoptions++;
        return p;
    }
    int adoptions = 0;
};

// One call over every name; standard error in `err`
test_host read_all(const std::vector<std::string> &names, const std::string &err_file, std::string &err)
{
    test_host host;
    host.names = names;
    host.out.resize(names.size());
    host.shapes.resize(names.size());
    // Flush before each switch of descriptor 2, or buffered text would land on the wrong side of
    // it.
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    quv_plugin::run_read(host);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return host;
}

bool write_plane(const std::string &name, int type, int w, int h, int d)
{
    std::vector<unsigned char> bytes((size_t)w * h * d * quv_type_bytes(type));
    // Consecutive bytes differ by 37 modulo 251, so 255 never occurs and 127 follows 90. On a
    // little-endian machine no float is therefore a NaN, which would make equal arrays compare
    // unequal.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 37 % 251);
    const quv_stored_image x = quv_stored_plane(bytes.data(), type, w, h, d);
    return 0 == quv_write_stored(name.c_str(), &x);
}

} // namespace

int main()
{
    scratch_dir dir;
    const std::string a = dir.path("a.png"), b = dir.path("b.tif"), c = dir.path("c.pgm"), bad = dir.path("bad.png");
    const std::string big = dir.path("big.png"); // large enough for its array to be made early
    if (!write_plane(a, QUV_TYPE_UINT8, 301, 207, 3) || !write_plane(b, QUV_TYPE_FLOAT, 513, 129, 1) ||
        !write_plane(c, QUV_TYPE_UINT16, 97, 611, 1) || !write_plane(big, QUV_TYPE_UINT8, 1500, 1400, 1)) {
        fprintf(stderr, "fixtures not written\n");
        return 1;
    }
    write_file(bad, bytes_of({137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 1, 2}));
    std::vector<std::string> names;
    for (int r = 0; r < 5; r++)
        for (const std::string &n : {a, dir.path("missing.png"), b, bad, std::string("zero:33x17,2"), c,
                                     std::string("RAW[w3]:") + dir.path("none")})
            names.push_back(n);
    // Inserted after the first two names, so outputs 0 and 1 remain a.png and the missing file.
    // The list has 5 * 7 + 2 = 37 names.
    names.insert(names.begin() + 2, big);
    names.push_back(big);

    std::string err_in_turn, err_at_once;
    // Must run before the executor is set, as it is the reference for the second run.
    const test_host in_turn = read_all(names, dir.path("err1"), err_in_turn);
    quv_plugin::pool_set_width(6);
    quv_set_executor(quv_plugin::pool_executor, nullptr, 6);
    const test_host at_once = read_all(names, dir.path("err6"), err_at_once);
    // Detach the executor before the pool behind it stops.
    quv_set_executor(nullptr, nullptr, 1);
    quv_plugin::pool_stop();

    int failed = 0;
    // Failures are counted rather than ending the run. The 8 in the summary must match the number
    // of check calls.
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            fprintf(stderr, "differs: %s\n", what);
            failed++;
        }
    };
    check(in_turn.out == at_once.out, "arrays");
    check(in_turn.shapes == at_once.shapes, "sizes");
    check(in_turn.warnings == at_once.warnings, "warnings");
    check(err_in_turn == err_at_once, "standard error");
    // Guards against two empty texts passing as equal.
    check(err_in_turn.find("QUV_ERROR(") != std::string::npos, "a message held");
    check(in_turn.warnings.find("could not read \"" + bad + "\"") != std::string::npos, "a failure");
    check(!in_turn.out[0].empty() && in_turn.out[1].empty(), "assigned outputs");
    // Only the two entries of big.png are adopted, and only in the pooled run.
    check(in_turn.adoptions == 0 && at_once.adoptions == 2, "arrays made early");
    printf("%d passed, %d failed\n", 8 - failed, failed);
    return failed ? 1 : 0;
}
