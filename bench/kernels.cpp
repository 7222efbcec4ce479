// The library's bulk kernels against memcpy of the same output bytes:
// convert_data (type conversion into a new buffer), quv_plugin::samples_to_columns
// (quv_read's conversion and reorder into the host array) and
// quv_plugin::columns_to_interleaved (quv_write's reorder).  Names read
// kernel/case/mode (floor_* are the floor's own reorders, for comparison): "fresh" writes into memory just allocated, as
// convert_data always does and as quv_read does into Octave's new array;
// "warm" writes into a buffer already touched, the kernel alone.  Each case
// carries its output and input sizes as the counters out_bytes and in_bytes,
// and memcpy/mode/BYTES is the baseline of that size and mode; bench_main
// pairs them.
#include "floor_kernels.h"
#include "host_layout.h"
#include "quv_internal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The program registers closures that each time one kernel on one sample type and size, then hands
// control to Google Benchmark, which calls them back. A case builds its input with pattern, runs
// the kernel in the timed loop and ends with note, which attaches the byte counts. Output buffers
// come from touched for a warm run, or from an allocation inside the timed loop for a fresh one.
// The memcpy cases use the same two modes, so a kernel and its baseline pay the same page costs.
constexpr int W = 4000, H = 3000;  // the photograph of the corpus
constexpr int FW = 4096, FH = 4096; // the float TIFF

// Deterministic samples of every type, in a range each conversion keeps.
template <class T> std::vector<T> pattern(size_t n)
{
    std::vector<T> v(n);
    uint32_t s = 12345;
    for (size_t k = 0; k < n; k++) {
        // Unsigned arithmetic wraps modulo 2^32, so overflow here is defined and the sequence
        // repeats on every run. The lowest bits of such a generator cycle quickly, which is why
        // the sample is taken from bit 8 upwards.
        s = s * 1664525u + 1013904223u;
        // Values run from 0 to 249, so even uint8_t holds them. Floating types get a quarter more:
        // 7.25 converted to uint8_t rounds back to 7, well away from a tie or a clamp.
        v[k] = (T)((s >> 8) % 250) + (T)(std::is_floating_point<T>::value ? 0.25 : 0);
    }
    return v;
}

// Writing each byte makes the system supply the pages now, before any clock runs. The fill is
// nonzero because a compiler may merge malloc and a zero memset into calloc, which can leave the
// pages untouched. The caller releases the block with free.
void *touched(size_t bytes)
{
    void *p = malloc(bytes);
    if (!p)
        abort();
    memset(p, 1, bytes);
    return p;
}

// Call this after the timed loop, when the iteration count is final. The two counters describe a
// single iteration, while the processed bytes cover the whole run and count output only.
void note(benchmark::State &state, size_t out_bytes, size_t in_bytes)
{
    state.counters["out_bytes"] = (double)out_bytes;
    state.counters["in_bytes"] = (double)in_bytes;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out_bytes);
}

// convert_data frees its source, so each run gets a new copy, made untimed.
template <class S> void convert_case(benchmark::State &state, int n, int dest, int src)
{
    const std::vector<S> in = pattern<S>((size_t)n);
    const size_t out_bytes = (size_t)n * quv_type_size(dest), in_bytes = in.size() * sizeof(S);
    for (auto _ : state) {
        state.PauseTiming();
        // The copy comes from xmalloc because convert_data releases its source with xfree; the
        // vector's own storage could not be handed over.
        void *copy = xmalloc(in.size() * sizeof(S));
        memcpy(copy, in.data(), in.size() * sizeof(S));
        state.ResumeTiming();
        // The timed part includes allocating the result and freeing the source, since both happen
        // inside the call. Only the release of the result is left out.
        void *out = convert_data(copy, n, dest, src);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        xfree(out);
        state.ResumeTiming();
    }
    note(state, out_bytes, in_bytes);
}

template <class S> void columns_case(benchmark::State &state, int w, int h, int d, int type, bool fresh)
{
    std::vector<S> in = pattern<S>((size_t)w * h * d);
    const quv_stored_image x = quv_stored_plane(in.data(), type, w, h, d);
    const size_t out_bytes = in.size() * sizeof(double), in_bytes = in.size() * sizeof(S);
    double *X = fresh ? nullptr : (double *)touched(out_bytes);
    for (auto _ : state) {
        // The allocation is timed on purpose: the page faults of the first writes then fall into
        // the measurement, as they do in the fresh memcpy baseline.
        if (fresh)
            X = (double *)malloc(out_bytes);
        quv_plugin::samples_to_columns(X, x);
        benchmark::DoNotOptimize(X);
        // The compiler must assume that all memory is read here, so it cannot drop the kernel's
        // stores as unused.
        benchmark::ClobberMemory();
        if (fresh) {
            state.PauseTiming();
            free(X);
            state.ResumeTiming();
        }
    }
    // In fresh mode the last iteration has already freed X, and a second free would be an error.
    if (!fresh)
        free(X);
    note(state, out_bytes, in_bytes);
}

template <class S> void floor_columns_case(benchmark::State &state, int w, int h, int d)
{
    std::vector<S> in = pattern<S>((size_t)w * h * d);
    const size_t out_bytes = in.size() * sizeof(double), in_bytes = in.size() * sizeof(S);
    double *X = (double *)touched(out_bytes);
    for (auto _ : state) {
        floor_kernels::to_columns(X, in.data(), w, h, d);
        benchmark::DoNotOptimize(X);
        benchmark::ClobberMemory();
    }
    free(X);
    note(state, out_bytes, in_bytes);
}

template <class T> void floor_rows_case(benchmark::State &state, int w, int h, int d)
{
    std::vector<T> in = pattern<T>((size_t)w * h * d);
    // Input and output share one sample type, so a pure reorder moves as many bytes as it reads.
    const size_t out_bytes = in.size() * sizeof(T), in_bytes = out_bytes;
    T *out = (T *)touched(out_bytes);
    for (auto _ : state) {
        floor_kernels::to_rows(out, in.data(), w, h, d);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    free(out);
    note(state, out_bytes, in_bytes);
}

// Out and In may differ, and then so do the two byte counts: 36,000,000 int16_t samples written as
// int are 72,000,000 bytes in and 144,000,000 out.
template <class Out, class In> void interleave_case(benchmark::State &state, int w, int h, int d)
{
    std::vector<In> in = pattern<In>((size_t)w * h * d);
    const size_t out_bytes = in.size() * sizeof(Out), in_bytes = in.size() * sizeof(In);
    Out *out = (Out *)touched(out_bytes);
    for (auto _ : state) {
        quv_plugin::columns_to_interleaved(out, in.data(), w, h, d);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    free(out);
    note(state, out_bytes, in_bytes);
}

void memcpy_case(benchmark::State &state, size_t bytes, bool fresh)
{
    // The source is touched in both modes. Reading pages that were never written could be served
    // from one shared zero page, and the copy would look faster than it is.
    void *in = touched(bytes);
    void *out = fresh ? nullptr : touched(bytes);
    for (auto _ : state) {
        if (fresh)
            out = malloc(bytes);
        memcpy(out, in, bytes);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        if (fresh) {
            state.PauseTiming();
            free(out);
            state.ResumeTiming();
        }
    }
    if (!fresh)
        free(out);
    free(in);
    note(state, bytes, bytes);
}

template <class F> void add(const std::string &name, F f)
{
    // Wall-clock time sets the iteration count and the rates, so work done on other threads is not
    // missed as it would be with the caller's CPU time.
    benchmark::RegisterBenchmark(name.c_str(), f)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

int main(int argc, char **argv)
{
    // every large buffer from its own mapping: "fresh" then always means
    // pages never touched, not memory that glibc's growing threshold kept
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // These are sample counts, 36,000,000, 12,000,000 and 16,777,216. They fit the int that
    // convert_data takes; byte sizes are computed in size_t.
    const int rgb = W * H * 3, gray = W * H, fgray = FW * FH;
    add("convert_data/uint8_to_double/fresh",
        [=](benchmark::State &s) { convert_case<uint8_t>(s, rgb, QUV_TYPE_DOUBLE, QUV_TYPE_UINT8); });
    add("convert_data/uint16_to_double/fresh",
        [=](benchmark::State &s) { convert_case<uint16_t>(s, gray, QUV_TYPE_DOUBLE, QUV_TYPE_UINT16); });
    add("convert_data/float_to_double/fresh",
        [=](benchmark::State &s) { convert_case<float>(s, fgray, QUV_TYPE_DOUBLE, QUV_TYPE_FLOAT); });
    add("convert_data/uint8_to_float/fresh",
        [=](benchmark::State &s) { convert_case<uint8_t>(s, rgb, QUV_TYPE_FLOAT, QUV_TYPE_UINT8); });
    add("convert_data/double_to_uint8/fresh",
        [=](benchmark::State &s) { convert_case<double>(s, rgb, QUV_TYPE_UINT8, QUV_TYPE_DOUBLE); });
    add("convert_data/double_to_uint16/fresh",
        [=](benchmark::State &s) { convert_case<double>(s, gray, QUV_TYPE_UINT16, QUV_TYPE_DOUBLE); });
    add("convert_data/double_to_float/fresh",
        [=](benchmark::State &s) { convert_case<double>(s, rgb, QUV_TYPE_FLOAT, QUV_TYPE_DOUBLE); });
    add("convert_data/float_to_uint8/fresh",
        [=](benchmark::State &s) { convert_case<float>(s, rgb, QUV_TYPE_UINT8, QUV_TYPE_FLOAT); });
    for (bool fresh : {false, true}) {
        const std::string mode = fresh ? "/fresh" : "/warm";
        // The closures run only after this loop has ended, so they copy fresh and the sizes
        // instead of referring to them.
        add("samples_to_columns/uint8_rgb" + mode,
            [=](benchmark::State &s) { columns_case<uint8_t>(s, W, H, 3, QUV_TYPE_UINT8, fresh); });
        add("samples_to_columns/uint16_gray" + mode,
            [=](benchmark::State &s) { columns_case<uint16_t>(s, W, H, 1, QUV_TYPE_UINT16, fresh); });
        add("samples_to_columns/float_gray" + mode,
            [=](benchmark::State &s) { columns_case<float>(s, FW, FH, 1, QUV_TYPE_FLOAT, fresh); });
        add("samples_to_columns/float_rgb" + mode,
            [=](benchmark::State &s) { columns_case<float>(s, W, H, 3, QUV_TYPE_FLOAT, fresh); });
    }
    add("floor_to_columns/uint8_rgb/warm",
        [=](benchmark::State &s) { floor_columns_case<uint8_t>(s, W, H, 3); });
    add("floor_to_columns/float_gray/warm",
        [=](benchmark::State &s) { floor_columns_case<float>(s, FW, FH, 1); });
    add("columns_to_interleaved/uint8_rgb/warm",
        [=](benchmark::State &s) { interleave_case<uint8_t, uint8_t>(s, W, H, 3); });
    add("columns_to_interleaved/float_gray/warm",
        [=](benchmark::State &s) { interleave_case<float, float>(s, FW, FH, 1); });
    add("columns_to_interleaved/double_rgb/warm",
        [=](benchmark::State &s) { interleave_case<double, double>(s, W, H, 3); });
    add("columns_to_interleaved/int16_rgb_to_int/warm",
        [=](benchmark::State &s) { interleave_case<int, int16_t>(s, W, H, 3); });
    add("floor_to_rows/uint8_rgb/warm", [=](benchmark::State &s) { floor_rows_case<uint8_t>(s, W, H, 3); });
    add("floor_to_rows/float_gray/warm", [=](benchmark::State &s) { floor_rows_case<float>(s, FW, FH, 1); });
    add("floor_to_rows/double_rgb/warm", [=](benchmark::State &s) { floor_rows_case<double>(s, W, H, 3); });

    // the baselines, one per output size and mode that the cases above use
    const size_t sizes[] = {(size_t)rgb * 8, (size_t)gray * 8, (size_t)fgray * 8, (size_t)rgb * 4,
                            (size_t)rgb, (size_t)gray * 2, (size_t)fgray * 4, (size_t)rgb * 4};
    // The set removes repeated sizes: rgb * 4 is listed twice, and a second registration would
    // give two baselines of one name. Seven sizes in two modes leave 14.
    std::set<std::pair<std::string, size_t>> wanted;
    for (size_t b : sizes)
        for (const char *m : {"fresh", "warm"})
            wanted.insert({m, b});
    for (const auto &mb : wanted) {
        const bool fresh = mb.first == "fresh";
        const size_t b = mb.second;
        add("memcpy/" + mb.first + "/" + std::to_string(b),
            [=](benchmark::State &s) { memcpy_case(s, b, fresh); });
    }

    // Initialize takes the flags it knows out of argv, so whatever remains afterwards is unknown
    // and ends the program with status 1 before anything is timed.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
