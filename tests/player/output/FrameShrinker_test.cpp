#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameShrinker.h"

namespace {

// The mean of each kx × ky block, rounded half up, with the plane's last column and row standing
// in past its edges: what boxShrinkPlane must give, sample for sample.
std::vector<uint8_t> blockMeans(const std::vector<uint8_t>& src, int stride, int srcW, int srcH, int kx, int ky,
                                int dstW, int dstH) {
    std::vector<uint8_t> out(static_cast<size_t>(dstW) * dstH);
    const int n = kx * ky;
    for (int y = 0; y < dstH; ++y) {
        for (int x = 0; x < dstW; ++x) {
            int sum = 0;
            for (int j = 0; j < ky; ++j) {
                for (int i = 0; i < kx; ++i) {
                    const int sx = std::min(x * kx + i, srcW - 1);
                    const int sy = std::min(y * ky + j, srcH - 1);
                    sum += src[static_cast<size_t>(sy) * stride + sx];
                }
            }
            out[static_cast<size_t>(y) * dstW + x] = static_cast<uint8_t>((sum + n / 2) / n);
        }
    }
    return out;
}

}  // namespace

// Every factor pair, with widths that leave vector tails, blocks cut by the plane's right and
// bottom edges, and rows padded beyond the width.
TEST(FrameShrinkerTest, BoxShrinkGivesTheRoundedMeanOfEveryBlock) {
    struct Case {
        int srcW, srcH, kx, ky, dstW, dstH;
    } cases[] = {
        {1920, 1080, 3, 3, 640, 360}, {1280, 720, 2, 2, 640, 360}, {2560, 1440, 4, 4, 640, 360},
        {37, 23, 2, 2, 19, 12},       {100, 50, 3, 3, 34, 17},     {64, 33, 4, 4, 16, 9},
        {200, 20, 3, 1, 67, 20},      {20, 200, 1, 3, 20, 67},     {130, 70, 4, 2, 33, 35},
        {96, 96, 2, 4, 48, 24},       {97, 31, 4, 3, 25, 11},      {250, 9, 2, 1, 125, 9},
    };
    std::mt19937 random(28);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " by " + std::to_string(c.kx) + "x" +
                     std::to_string(c.ky));
        const int stride = c.srcW + 13;
        std::vector<uint8_t> src(static_cast<size_t>(stride) * c.srcH);
        for (uint8_t& sample : src) sample = static_cast<uint8_t>(random());
        // Extremes too: a row of full white and one of black hold the largest and smallest sums.
        std::fill(src.begin(), src.begin() + c.srcW, uint8_t{255});
        std::fill(src.end() - stride, src.end(), uint8_t{0});

        const int dstStride = c.dstW + 5;
        std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * c.dstH, 0xAB);
        av::boxShrinkPlane(src.data(), stride, c.srcW, c.srcH, c.kx, c.ky, dst.data(), dstStride, c.dstW, c.dstH);

        const std::vector<uint8_t> expected = blockMeans(src, stride, c.srcW, c.srcH, c.kx, c.ky, c.dstW, c.dstH);
        int wrong = 0;
        for (int y = 0; y < c.dstH; ++y) {
            for (int x = 0; x < c.dstW; ++x) {
                const int got = dst[static_cast<size_t>(y) * dstStride + x];
                const int want = expected[static_cast<size_t>(y) * c.dstW + x];
                if (got != want && wrong++ < 5) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " not " << want;
            }
            for (int x = c.dstW; x < dstStride; ++x) {
                ASSERT_EQ(dst[static_cast<size_t>(y) * dstStride + x], 0xAB) << "written past the row at " << x;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}
