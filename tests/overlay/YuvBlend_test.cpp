#include "YuvBlend.h"

#include <gtest/gtest.h>

#include <climits>

#include "overlay_helpers.h"

using overlaytest::TestPicture;
using pranel::CoverageMask;
using pranel::YuvColor;

namespace {

constexpr YuvColor kPaint{200, 30, 220};

struct Rect {
    int64_t x, y, w, h;
    bool containsLuma(int64_t px, int64_t py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    // Luma samples of chroma block (cx, cy) inside both the rectangle and a W x H picture.
    int64_t lumaInBlock(int64_t cx, int64_t cy, int W, int H) const {
        int64_t n = 0;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int64_t lx = 2 * cx + dx, ly = 2 * cy + dy;
                n += lx < W && ly < H && containsLuma(lx, ly);
            }
        return n;
    }
};

struct PictureShape {
    int width, height, extraStride;
    bool bottomUp;
};

const PictureShape kPictures[] = {
    {37, 23, 5, false},  // odd sizes, padded strides
    {64, 48, 0, false},  // tight strides
    {33, 17, 3, true},   // bottom-up (negative strides)
    {1, 1, 0, false},
    {2, 3, 1, false},
};

// Rectangles across every edge, at odd positions, wholly outside, and at the
// far ends of the coordinate range. Relative to a W x H picture.
std::vector<Rect> rectsFor(int W, int H) {
    return {
        {-5, -5, 10, 10},
        {W - 3, H - 3, 10, 10},
        {-3, H / 2, 7, 3},
        {W / 2, -2, 3, 5},
        {-1, -1, W + 2, H + 2},
        {1, 1, 1, 1},
        {W - 1, H - 1, 1, 1},
        {1, 0, 3, 3},
        {-100, 5, 50, 5},   // wholly left
        {W, 0, 5, 5},       // just right of the picture
        {3, -7, 4, 7},      // ends exactly at the top edge
        {0, H, 4, 4},       // just below
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, 0, int64_t{INT_MAX} * 2, 2},
    };
}

CoverageMask solidMask(int w, int h) {
    CoverageMask m;
    m.width = w;
    m.height = h;
    m.alpha.assign(static_cast<size_t>(w) * h, 255);
    return m;
}

// Every visible sample changed exactly where the rectangle covers it; chroma
// samples whose luma samples in the picture are all covered carry the paint
// exactly; padding never changes.
void expectPaintedExactly(const TestPicture& pic, const Rect& r) {
    EXPECT_TRUE(pic.paddingIntact());
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            ASSERT_EQ(pic.lumaAt(x, y), r.containsLuma(x, y) ? kPaint.y : 50)
                << "luma " << x << "," << y;
        }
    }
    for (int cy = 0; cy < (pic.height() + 1) / 2; ++cy) {
        for (int cx = 0; cx < (pic.width() + 1) / 2; ++cx) {
            const int64_t n = r.lumaInBlock(cx, cy, pic.width(), pic.height());
            const int64_t all = Rect{0, 0, pic.width(), pic.height()}.lumaInBlock(
                cx, cy, pic.width(), pic.height());
            if (n == 0) {
                ASSERT_EQ(pic.uAt(cx, cy), 128) << "chroma " << cx << "," << cy;
                ASSERT_EQ(pic.vAt(cx, cy), 128) << "chroma " << cx << "," << cy;
            } else if (n == all) {
                ASSERT_EQ(pic.uAt(cx, cy), kPaint.u) << "chroma " << cx << "," << cy;
                ASSERT_EQ(pic.vAt(cx, cy), kPaint.v) << "chroma " << cx << "," << cy;
            } else {
                // Partly covered block: strictly between the two.
                ASSERT_LT(pic.uAt(cx, cy), 128) << "chroma " << cx << "," << cy;
                ASSERT_GT(pic.uAt(cx, cy), kPaint.u) << "chroma " << cx << "," << cy;
            }
        }
    }
}

}  // namespace

TEST(YuvBlend, BoxesAreClippedToThePicture) {
    for (const PictureShape& shape : kPictures) {
        for (const Rect& r : rectsFor(shape.width, shape.height)) {
            SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " stride+"
                                            << shape.extraStride << (shape.bottomUp ? " bottom-up" : "")
                                            << " box " << r.x << "," << r.y << " " << r.w << "x" << r.h);
            TestPicture pic(shape.width, shape.height, shape.extraStride, shape.bottomUp);
            pranel::fillBox(pic.picture(), r.x, r.y, r.w, r.h, kPaint, 255);
            expectPaintedExactly(pic, r);
        }
    }
}

TEST(YuvBlend, MasksAreClippedToThePicture) {
    for (const PictureShape& shape : kPictures) {
        for (const Rect& r : rectsFor(shape.width, shape.height)) {
            if (r.w > 200 || r.h > 200) continue;  // masks are real images; keep them small
            SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " stride+"
                                            << shape.extraStride << (shape.bottomUp ? " bottom-up" : "")
                                            << " mask " << r.x << "," << r.y << " " << r.w << "x" << r.h);
            TestPicture pic(shape.width, shape.height, shape.extraStride, shape.bottomUp);
            pranel::drawMask(pic.picture(), solidMask(int(r.w), int(r.h)), r.x, r.y, kPaint);
            expectPaintedExactly(pic, r);
        }
    }
}

TEST(YuvBlend, ChromaTakesTheMeanCoverageOfItsBlock) {
    // A 1-pixel-wide full-coverage column at odd x covers half of each block it meets.
    TestPicture pic(8, 4);
    pranel::drawMask(pic.picture(), solidMask(1, 4), 3, 0, kPaint);
    // round((128 * (255 - 128) + 30 * 128) / 255) = 79
    EXPECT_EQ(pic.uAt(1, 0), 79);
    EXPECT_EQ(pic.uAt(1, 1), 79);
    EXPECT_EQ(pic.uAt(0, 0), 128);
    EXPECT_EQ(pic.uAt(2, 0), 128);

    // Half coverage in luma blends half way.
    CoverageMask half = solidMask(2, 2);
    half.alpha.assign(4, 128);
    TestPicture pic2(4, 2);
    pranel::drawMask(pic2.picture(), half, 0, 0, kPaint);
    EXPECT_EQ(pic2.lumaAt(0, 0), 125);  // round((50 * 127 + 200 * 128) / 255)
    EXPECT_EQ(pic2.uAt(0, 0), 79);
}

TEST(YuvBlend, BoxAlphaScalesTheBlend) {
    TestPicture pic(4, 4);
    pranel::fillBox(pic.picture(), 0, 0, 4, 4, kPaint, 0);
    EXPECT_EQ(pic.changedLuma() + pic.changedChroma(), 0);
    pranel::fillBox(pic.picture(), 0, 0, 4, 4, kPaint, 128);
    EXPECT_EQ(pic.lumaAt(0, 0), 125);
    EXPECT_EQ(pic.uAt(0, 0), 79);
}
