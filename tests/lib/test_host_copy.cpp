// The two reorders between interleaved row-major pixels and column-major
// planes, against the plain triple loop, bit for bit, over shapes that end
// tiles and register blocks early, exactly or one late.
#include "host_layout.h"
#include "quv_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct shape {
    int w, h;
};

// thin, single, around the tile (64) and block (4, 16) edges, a
// power-of-two row or column of 4096 with a small area
const shape shapes[] = {{1, 1},  {1, 37},  {37, 1},  {1, 4096}, {4096, 1}, {3, 4096}, {4096, 2},
                        {15, 17}, {16, 16}, {63, 65}, {64, 64},  {65, 63},  {129, 70}, {70, 129}};

// Xorshift generator that advances the caller's state in place. A state of 0 would stay 0 forever,
// so seeds must be nonzero, as those passed to noise in these tests are.
uint32_t next(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// every bit pattern is fair, NaN payloads and negative zeros included
template <class T> std::vector<T> noise(size_t n, uint32_t seed)
{
    // Takes the low 8 bits of one generator step per byte, so the same n and seed give the same
    // data and a failure repeats.
    std::vector<T> v(n);
    std::vector<uint8_t> bytes(n * sizeof(T));
    for (auto &b : bytes)
        b = (uint8_t)next(seed);
    // With n 0 both data() pointers may be null, which memcpy does not allow even for zero bytes.
    if (n)
        memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

// The reference loop moves sample l of pixel (i, j) from (j * w + i) * d + l to j + i * h + l * w
// * h. With w 3, h 2, d 2, sample 1 of pixel (1, 0) goes from index 3 to index 8. The type
// argument must be the tag of S, because the image describes its samples by that tag.
template <class S> void check_samples_to_columns(int type)
{
    for (const shape &sh : shapes)
        for (int d = 1; d <= 5; d++) {
            const int w = sh.w, h = sh.h;
            const size_t n = (size_t)w * h * d;
            std::vector<S> x = noise<S>(n, 7u + (uint32_t)(w * 31 + h * 7 + d));
            const quv_stored_image img = quv_stored_plane(x.data(), type, w, h, d);
            // A sample the reorder never writes keeps -1.0 and shows as a difference, unless the
            // input there converts to -1 itself.
            std::vector<double> got(n, -1.0), want(n);
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++)
                    for (int l = 0; l < d; l++)
                        want[j + (size_t)i * h + (size_t)l * w * h] = (double)x[((size_t)j * w + i) * d + l];
            quv_plugin::samples_to_columns(got.data(), img);
            // Bytes are compared because NaN is unequal to itself and -0.0 equals 0.0. A failed
            // ASSERT_EQ returns from this helper only, so the test's calls for the other types
            // still run.
            ASSERT_EQ(0, memcmp(got.data(), want.data(), n * sizeof(double)))
                << "type " << type << ", " << w << " x " << h << " x " << d;
        }
}

TEST(HostCopy, SamplesToColumnsEqualsThePlainLoopForEveryType)
{
    check_samples_to_columns<int8_t>(QUV_TYPE_INT8);
    check_samples_to_columns<uint8_t>(QUV_TYPE_UINT8);
    check_samples_to_columns<int16_t>(QUV_TYPE_INT16);
    check_samples_to_columns<uint16_t>(QUV_TYPE_UINT16);
    check_samples_to_columns<int32_t>(QUV_TYPE_INT32);
    check_samples_to_columns<uint32_t>(QUV_TYPE_UINT32);
    check_samples_to_columns<float>(QUV_TYPE_FLOAT);
    check_samples_to_columns<double>(QUV_TYPE_DOUBLE);
}

// The opposite direction: plane k, column c, row r is read at r + c * h + k * h * w and lands in
// pixel r * w + c. With w 3, h 2, d 2, plane 0 at row 1, column 2 goes from index 5 to index 10.
template <class Out, class In> void check_interleave(const std::vector<shape> &list, int d_first, int d_last)
{
    for (const shape &sh : list)
        for (int d = d_first; d <= d_last; d++) {
            const int w = sh.w, h = sh.h;
            const size_t n = (size_t)w * h * d;
            std::vector<In> in = noise<In>(n, 11u + (uint32_t)(w * 13 + h * 5 + d));
            std::vector<Out> got(n, (Out)-1), want(n);
            for (int r = 0; r < h; r++)
                for (int c = 0; c < w; c++)
                    for (int k = 0; k < d; k++)
                        want[((size_t)r * w + c) * d + k] = (Out)in[r + (size_t)c * h + (size_t)k * h * w];
            quv_plugin::columns_to_interleaved(got.data(), in.data(), w, h, d);
            ASSERT_EQ(0, memcmp(got.data(), want.data(), n * sizeof(Out)))
                << sizeof(In) << "-byte input, " << w << " x " << h << " x " << d;
        }
}

TEST(HostCopy, ColumnsToInterleavedEqualsThePlainLoopForEveryWriterClass)
{
    const std::vector<shape> list(std::begin(shapes), std::end(shapes));
    check_interleave<double, double>(list, 1, 5);
    check_interleave<float, float>(list, 1, 5);
    // Where Out and In differ, the values are converted as well as moved, so a negative int8_t
    // must arrive as the same negative int.
    check_interleave<int, int8_t>(list, 1, 5);
    check_interleave<uint8_t, uint8_t>(list, 1, 5);
    check_interleave<int, int16_t>(list, 1, 5);
    check_interleave<uint16_t, uint16_t>(list, 1, 5);
    check_interleave<int, int32_t>(list, 1, 5);
}

// pixels wider than a staged tile row take another path
TEST(HostCopy, WidePixelsReorderAsNarrowOnes)
{
    const std::vector<shape> list = {{1, 1}, {3, 5}, {17, 2}};
    check_interleave<uint8_t, uint8_t>(list, 511, 514); // a tile row holds 512 samples
    check_interleave<float, float>(list, 511, 514);
    check_interleave<double, double>(list, 511, 514);
    check_interleave<int, int16_t>(list, 255, 258); // 256 converted ones
    check_interleave<int, int8_t>(list, 127, 130);  // 128 from bytes
    // Deep pixels in the other direction, samples to columns. Each sample is checked where it
    // lands, so no expected array is built: with d 31, the first sample of pixel (0, 1) goes from
    // index 155 to index 1.
    for (int d : {31, 33, 65, 300}) {
        const int w = 5, h = 3;
        std::vector<double> x = noise<double>((size_t)w * h * d, 3);
        const quv_stored_image img = quv_stored_plane(x.data(), QUV_TYPE_DOUBLE, w, h, d);
        std::vector<double> got(x.size());
        quv_plugin::samples_to_columns(got.data(), img);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                for (int l = 0; l < d; l++)
                    ASSERT_EQ(0, memcmp(&got[j + (size_t)i * h + (size_t)l * w * h], &x[((size_t)j * w + i) * d + l], 8))
                        << "d " << d;
    }
}

} // namespace
