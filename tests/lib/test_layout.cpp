// Planar and interleaved pixels, row-pointer matrices, and the in-place
// geometry of 2-dimensional images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A record of w x h pixels of d UINT16 samples, sample c of pixel (x, y)
// holding 1000 * y + 10 * x + c, so every pixel's origin can be read back.
struct grid_image {
    // The fixture owns x.data. An in-place operation may put another buffer there, so the
    // destructor frees whatever x.data holds at the end.
    quv_image x;
    // With dimension 3 the third size is 1, so the image has the same pixels but one axis more,
    // which is what the refusal tests need.
    grid_image(int w, int h, int d, int dimension = 2)
    {
        int sizes[3] = {w, h, 1};
        quv_image_build_independent(&x, dimension, sizes, QUV_TYPE_UINT16, d);
        // Reading an origin back needs d below 10, w at most 100 and values that fit 16 bits,
        // which limits y to about 65.
        uint16_t *p = static_cast<uint16_t *>(x.data);
        for (int y = 0; y < h; y++)
            for (int i = 0; i < w; i++)
                for (int c = 0; c < d; c++)
                    p[(y * w + i) * d + c] = uint16_t(1000 * y + 10 * i + c);
    }
    ~grid_image() { xfree(x.data); }
    // A copy would share x.data, and both destructors would free it.
    grid_image(const grid_image &) = delete;
    grid_image &operator=(const grid_image &) = delete;
    // the (column, row) that the pixel now at (i, y) came from; -1 if its
    // samples disagree
    std::pair<int, int> origin(int i, int y) const
    {
        // The stride comes from the present sizes[0], so after a trim this reads the new, narrower
        // rows.
        int d = x.pixel_dimension;
        const uint16_t *p = static_cast<const uint16_t *>(x.data) + (y * x.sizes[0] + i) * d;
        for (int c = 1; c < d; c++)
            if (p[c] != p[0] + c)
                return {-1, -1};
        // Sample 0 of the pixel first at (2, 1) holds 1020: 1020 % 1000 / 10 gives column 2 and
        // 1020 / 1000 gives row 1.
        return {p[0] % 1000 / 10, p[0] / 1000};
    }
    // every pixel (i, y) came from where(i, y)
    void expect_moved(const std::function<std::pair<int, int>(int, int)> &where) const
    {
        for (int y = 0; y < x.sizes[1]; y++)
            for (int i = 0; i < x.sizes[0]; i++)
                EXPECT_EQ(origin(i, y), where(i, y)) << "pixel " << i << "," << y;
    }
};

// Packs the two letters with the first in the low byte: "yx" is 0x79 | 0x78 << 8, or 0x7879.
int code(const char *two)
{
    return (unsigned char)two[0] | ((unsigned char)two[1] << 8);
}

} // namespace

TEST(Planes, SmallExampleBothWays)
{
    // Two pixels of three channels: pixel 0 gathers the first entry of each plane, 10, 20, 30, and
    // pixel 1 the second.
    const float planes[] = {10, 11, 20, 21, 30, 31}; // r0 r1 g0 g1 b0 b1
    float pixels[6], back[6];
    recover_broken_pixels_float(pixels, planes, 2, 3);
    EXPECT_THAT(std::vector<float>(pixels, pixels + 6), testing::ElementsAre(10, 20, 30, 11, 21, 31));
    break_pixels_float(back, pixels, 2, 3);
    EXPECT_EQ(0, memcmp(back, planes, sizeof planes));
}

// Every member against the formulas, over shapes that take the narrow and
// the tiled walks, with sides that are no multiple of a tile.
TEST(Planes, EveryMemberMatchesTheIndexFormula)
{
    // Each pair is the number of pixels n, then of channels d.
    const std::pair<int, int> shapes[] = {{1, 1}, {2, 3}, {1000, 3}, {7, 1}, {1, 9},
                                          {5, 100}, {100, 50}, {37, 33}, {64, 17}};
    for (auto [n, d] : shapes) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " d=" << d);
        size_t N = (size_t)n * d;
        std::vector<double> inter(N), planar(N);
        // The values k + 0.5 are distinct and, at no more than 5000 samples, exact in float too,
        // so the float vectors below lose nothing.
        std::iota(inter.begin(), inter.end(), 0.5);
        for (int p = 0; p < n; p++)
            for (int c = 0; c < d; c++)
                planar[(size_t)c * n + p] = inter[(size_t)p * d + c];

        // dd serves as output twice. A second call that wrote nothing would leave the planar order
        // there, which differs from inter when n and d both exceed 1.
        std::vector<double> dd(N);
        break_pixels_double(dd.data(), inter.data(), n, d);
        EXPECT_EQ(dd, planar);
        recover_broken_pixels_double(dd.data(), planar.data(), n, d);
        EXPECT_EQ(dd, inter);

        std::vector<float> fi(inter.begin(), inter.end()), fp(planar.begin(), planar.end()), ff(N);
        break_pixels_float(ff.data(), fi.data(), n, d);
        EXPECT_EQ(ff, fp);
        recover_broken_pixels_float(ff.data(), fp.data(), n, d);
        EXPECT_EQ(ff, fi);

        std::vector<int> ii(N), ip(N), io(N);
        std::vector<uint8_t> bi(N), bp(N), bo(N);
        // The int cast drops the half, and the uint8_t cast wraps: sample 300 is 300 as int and 44
        // as a byte.
        for (size_t k = 0; k < N; k++) {
            ii[k] = (int)inter[k], ip[k] = (int)planar[k];
            bi[k] = (uint8_t)ii[k], bp[k] = (uint8_t)ip[k];
        }
        recover_broken_pixels_int(io.data(), ip.data(), n, d);
        EXPECT_EQ(io, ii);
        recover_broken_pixels_uint8(bo.data(), bp.data(), n, d);
        EXPECT_EQ(bo, bi);

        // any width: samples of 1 to 16 bytes, each byte telling its origin
        for (int width : {1, 2, 3, 4, 5, 8, 16}) {
            SCOPED_TRACE(width);
            std::vector<uint8_t> src(N * width), expect(N * width), got(N * width);
            // 7 * k alone repeats every 256 bytes; the k / 251 term shifts the pattern, so byte 0
            // is 0 and byte 256 is 1.
            for (size_t k = 0; k < src.size(); k++)
                src[k] = uint8_t(k * 7 + k / 251);
            for (int c = 0; c < d; c++)
                for (int p = 0; p < n; p++)
                    memcpy(&expect[((size_t)p * d + c) * width], &src[((size_t)c * n + p) * width], width);
            // The in-place call comes last because it overwrites src, which the two-buffer call
            // and the expected bytes were taken from.
            repair_broken_pixels(got.data(), src.data(), n, d, width);
            EXPECT_EQ(got, expect);
            repair_broken_pixels_inplace(src.data(), n, d, width);
            EXPECT_EQ(src, expect);
        }
    }
}

TEST(Planes, SwapTwoBytes)
{
    // The third byte shows that the swap touches two bytes only.
    uint8_t b[3] = {0x12, 0x34, 0x56};
    swap_two_bytes(b);
    EXPECT_THAT(std::vector<uint8_t>(b, b + 3), testing::ElementsAre(0x34, 0x12, 0x56));
}

TEST(Matrix, RowPointersFollowThemInOneBlock)
{
    // A matrix 3 wide and 2 high with 4-byte samples: two row pointers, then rows of 3 * 4 = 12
    // bytes. One xfree of the block releases both.
    void *m = matrix_build(3, 2, 4);
    char **rows = static_cast<char **>(m);
    EXPECT_EQ(rows[0], (char *)m + 2 * sizeof(void *));
    EXPECT_EQ(rows[1] - rows[0], 12);
    xfree(m);

    // wrap takes the buffer over: the copy is in the rows, the source freed
    float *data = static_cast<float *>(xmalloc(6 * 3 * sizeof(float)));
    // Six pixels of three floats are numbered 0 to 17. Row y, column i, channel c holds (y * 2 +
    // i) * 3 + c, so px[1][0][2] is 8 and px[2][1][2] is 17.
    for (int k = 0; k < 18; k++)
        data[k] = (float)k;
    float (**px)[3] = static_cast<float (**)[3]>(wrap_2dmatrix_around_data(data, 2, 3, 12));
    EXPECT_EQ(px[0][0][0], 0.0f);
    EXPECT_EQ(px[1][0][2], 8.0f);
    EXPECT_EQ(px[2][1][2], 17.0f);
    // This is the only release: data went to the wrapper and must be neither used nor freed after
    // it.
    xfree(px);
}

TEST(Matrix, AbsurdSizesAreRefusedBeforeRowsAreWritten)
{
    struct refusal { int w, h; const char *message; };
    // Two negative sides have a positive product, 6, so the sign of the product cannot reveal
    // them. 65536 * 65536 is 2^32, which would be 0 in 32 bits.
    const refusal cases[] = {
        {0, 0, "xmalloc: zero size"},
        {-1, 100, "xmalloc: out of memory when requesting"}, // a wrapped sum would be 400 bytes
        {5, -2, "xmalloc: out of memory when requesting"},
        {-2, -3, "matrix: negative size"},
        {65536, 65536, "matrix: 4294967296 samples, more than the limit"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT(failure_of([&] { matrix_build(c.w, c.h, 4); }), HasSubstr(c.message));
    }
    // the caller still owns data when the matrix cannot be built
    void *data = xmalloc(16);
    // Wrapping gives up the source only on success; were it freed on this failure too, the xfree
    // below would free it twice.
    EXPECT_THAT(failure_of([&] { wrap_2dmatrix_around_data(data, 0, 0, 4); }),
                HasSubstr("xmalloc: zero size"));
    xfree(data);
}

TEST(Geometry, FlipsExchangeWholePixels)
{
    // An odd width leaves the middle column in place, and two channels show that samples travel
    // together. Further down, heights of 2 and 5 do the same for an even and an odd number of
    // rows.
    grid_image a(3, 2, 2);
    inplace_flip_horizontal(&a.x);
    a.expect_moved([](int i, int y) { return std::make_pair(2 - i, y); });
    grid_image b(3, 2, 2);
    inplace_flip_vertical(&b.x);
    b.expect_moved([](int i, int y) { return std::make_pair(i, 1 - y); });
    grid_image c(4, 5, 3);
    inplace_flip_vertical(&c.x);
    c.expect_moved([](int i, int y) { return std::make_pair(i, 4 - y); });

    grid_image s(3, 2, 2);
    inplace_swap_pixels(&s.x, 0, 0, 2, 1);
    EXPECT_EQ(s.origin(0, 0), std::make_pair(2, 1));
    EXPECT_EQ(s.origin(2, 1), std::make_pair(0, 0));
    EXPECT_EQ(s.origin(1, 0), std::make_pair(1, 0));
}

TEST(Geometry, OnlyTwoDimensionalImagesAreSwapped)
{
    // 3 axes: whatever would swap fails; a flip with nothing to swap does not
    grid_image a(2, 2, 1, 3);
    EXPECT_THAT(failure_of([&] { inplace_flip_horizontal(&a.x); }),
                HasSubstr("can only flip 2-dimensional images"));
    EXPECT_THAT(failure_of([&] { inplace_flip_vertical(&a.x); }),
                HasSubstr("can only flip 2-dimensional images"));
    EXPECT_THAT(failure_of([&] { inplace_transpose(&a.x); }),
                HasSubstr("can only flip 2-dimensional images"));
    EXPECT_THAT(failure_of([&] { inplace_swap_pixels(&a.x, 0, 0, 1, 1); }),
                HasSubstr("can only flip 2-dimensional images"));
    // After four refusals the pixels are still in their first places.
    a.expect_moved([](int i, int y) { return std::make_pair(i, y); });
    // One column has nothing to exchange sideways and one row nothing up and down, so the
    // dimension check is not reached.
    grid_image narrow(1, 3, 1, 3), flat(3, 1, 1, 3);
    EXPECT_EQ(failure_of([&] { inplace_flip_horizontal(&narrow.x); }), "(no failure)");
    EXPECT_EQ(failure_of([&] { inplace_flip_vertical(&flat.x); }), "(no failure)");
}

TEST(Geometry, TransposeOnlySquares)
{
    grid_image one(1, 1, 2);
    inplace_transpose(&one.x);
    one.expect_moved([](int, int) { return std::make_pair(0, 0); });
    grid_image sq(3, 3, 2);
    inplace_transpose(&sq.x);
    sq.expect_moved([](int i, int y) { return std::make_pair(y, i); });
    grid_image rect(2, 3, 1);
    EXPECT_THAT(failure_of([&] { inplace_transpose(&rect.x); }),
                HasSubstr("): rectangular inplace transpose not implemented\n\n"));
    // A refused transpose leaves the rectangle as it was.
    rect.expect_moved([](int i, int y) { return std::make_pair(i, y); });
}

TEST(Geometry, ReorientCodes)
{
    using where = std::pair<int, int>;
    // from takes a position in the result and gives the position in the source, the direction
    // expect_moved asks for.
    struct orient_case { const char *code; std::function<where(int, int)> from; };
    const int m = 2; // last index of a 3 x 3 image
    // A capital first letter mirrors columns, a capital second letter mirrors rows, and y before x
    // then transposes. For "Yx", source pixel (0, 0) moves to (2, 0) by the flip and to (0, 2) by
    // the transpose, as (m - y, i) says.
    const orient_case cases[] = {
        {"xy", [](int i, int y) { return where(i, y); }},
        {"Xy", [](int i, int y) { return where(m - i, y); }},
        {"xY", [](int i, int y) { return where(i, m - y); }},
        {"XY", [](int i, int y) { return where(m - i, m - y); }},
        {"yx", [](int i, int y) { return where(y, i); }},
        {"YX", [](int i, int y) { return where(m - y, m - i); }},
        {"Yx", [](int i, int y) { return where(m - y, i); }},
        {"yX", [](int i, int y) { return where(y, m - i); }},
    };
    for (const orient_case &c : cases) {
        SCOPED_TRACE(c.code);
        grid_image a(3, 3, 1);
        inplace_reorient(&a.x, code(c.code));
        a.expect_moved(c.from);
    }
    grid_image none(3, 3, 1);
    // Code 0 names no axes and leaves the image alone.
    inplace_reorient(&none.x, 0);
    none.expect_moved([](int i, int y) { return where(i, y); });

    grid_image rect(4, 3, 1);
    EXPECT_THAT(failure_of([&] { inplace_reorient(&rect.x, code("yx")); }),
                HasSubstr("rectangular inplace transpose not implemented"));
    rect.expect_moved([](int i, int y) { return where(i, y); });
    // the flip comes first, so it has happened when the transpose fails
    grid_image flipped(4, 3, 1);
    EXPECT_THAT(failure_of([&] { inplace_reorient(&flipped.x, code("Yx")); }),
                HasSubstr("rectangular inplace transpose not implemented"));
    // A caller that catches this failure holds a mirrored image, not the one it passed in.
    flipped.expect_moved([](int i, int y) { return where(3 - i, y); });
}

TEST(Geometry, TrimKeepsTheInnerPixels)
{
    grid_image same(4, 3, 2);
    // Even a trim by nothing puts a new buffer in x.data, so a pointer taken earlier must be read
    // again.
    void *before = same.x.data;
    inplace_trim(&same.x, 0, 0, 0, 0);
    EXPECT_NE(same.x.data, before);
    same.expect_moved([](int i, int y) { return std::make_pair(i, y); });

    grid_image cols(10, 2, 1);
    // Margins go left, bottom, right, top: 10 columns less 1 and 2 leave 7, and new column 0 is
    // old column 1.
    inplace_trim(&cols.x, 1, 0, 2, 0);
    EXPECT_EQ(cols.x.sizes[0], 7);
    EXPECT_EQ(cols.x.sizes[1], 2);
    cols.expect_moved([](int i, int y) { return std::make_pair(i + 1, y); });

    // top rows leave the start of the buffer, bottom rows its end
    grid_image rows(3, 6, 3);
    // Bottom 1, right 1 and top 2 leave 2 columns and 3 rows, with new row 0 from old row 2.
    inplace_trim(&rows.x, 0, 1, 1, 2);
    EXPECT_EQ(rows.x.sizes[0], 2);
    EXPECT_EQ(rows.x.sizes[1], 3);
    rows.expect_moved([](int i, int y) { return std::make_pair(i, y + 2); });
}

TEST(Geometry, TrimRefusesMarginsOutsideTheImage)
{
    struct refusal { int left, bottom, right, top; const char *message; };
    // Margins of 2147483647 on both sides add up to -2 in wrapped 32-bit arithmetic, which would
    // make the width look like 6. Margins -1 and 1 cancel out, yet the negative one is refused.
    // The smallest int is written as a difference because 2147483648 does not fit an int.
    const refusal cases[] = {
        {2, 0, 2, 0, "trim of left 2, right 2, bottom 0, top 0 leaves no pixels of a 4x3 image"},
        {0, 3, 0, 0, "trim of left 0, right 0, bottom 3, top 0 leaves no pixels of a 4x3 image"},
        {0, 0, 0, 5, "leaves no pixels of a 4x3 image"},
        {2147483647, 0, 2147483647, 0, "leaves no pixels of a 4x3 image"},
        {-1, 0, 1, 0, "bad trim margins left -1, bottom 0, right 1, top 0 (none may be negative)"},
        {0, 0, 0, -2147483647 - 1, "(none may be negative)"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.message);
        grid_image a(4, 3, 2);
        void *before = a.x.data;
        EXPECT_THAT(failure_of([&] { inplace_trim(&a.x, c.left, c.bottom, c.right, c.top); }),
                    HasSubstr(c.message));
        // A refusal must come before anything changes: same buffer, same sizes.
        EXPECT_EQ(a.x.data, before);
        EXPECT_EQ(a.x.sizes[0], 4);
        EXPECT_EQ(a.x.sizes[1], 3);
    }
}
