#include "YuvBlend.h"

#include <algorithm>

namespace pranel {

namespace {

// round((dst * (255 - a) + src * a) / 255) without a division.
inline uint8_t blend(uint8_t dst, uint8_t src, unsigned a) {
    const unsigned t = dst * (255u - a) + src * a + 128u;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

struct Span {
    int64_t begin = 0;
    int64_t end = 0;
    bool empty() const { return begin >= end; }
};

// [start, start + length) intersected with [0, limit).
Span clip(int64_t start, int64_t length, int64_t limit) {
    return {std::max<int64_t>(start, 0), std::min<int64_t>(start + length, limit)};
}

inline uint8_t* row(uint8_t* plane, int stride, int64_t r) {
    return plane + r * static_cast<int64_t>(stride);
}

// How many of the two luma positions 2c and 2c+1 lie in [begin, end).
inline int64_t lumaInBlock(int64_t c, int64_t begin, int64_t end) {
    return std::max<int64_t>(0, std::min(2 * c + 2, end) - std::max(2 * c, begin));
}

// Floor division by two, also for negative positions.
inline int64_t halfDown(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

void drawPlaneMask(uint8_t* plane, int stride, int planeWidth, int planeHeight,
                   const CoverageMask& mask, int64_t x, int64_t y, uint8_t value) {
    if (mask.empty()) return;
    const Span cols = clip(x, mask.width, planeWidth);
    const Span rows = clip(y, mask.height, planeHeight);
    if (cols.empty() || rows.empty()) return;
    for (int64_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* dst = row(plane, stride, r);
        const uint8_t* src = mask.alpha.data() + (r - y) * mask.width;
        for (int64_t c = cols.begin; c < cols.end; ++c) {
            const unsigned a = src[c - x];
            if (a) dst[c] = blend(dst[c], value, a);
        }
    }
}

}  // namespace

PlacedMask placeMask(CoverageMask luma, int64_t x, int64_t y) {
    PlacedMask placed;
    placed.x = x;
    placed.y = y;
    placed.cx = halfDown(x);
    placed.cy = halfDown(y);
    if (!luma.empty()) {
        const int px = static_cast<int>(x - 2 * placed.cx);  // 0 or 1
        const int py = static_cast<int>(y - 2 * placed.cy);
        CoverageMask& ch = placed.chroma;
        ch.width = (px + luma.width + 1) / 2;
        ch.height = (py + luma.height + 1) / 2;
        ch.alpha.assign(static_cast<size_t>(ch.width) * ch.height, 0);
        for (int j = 0; j < ch.height; ++j) {
            for (int i = 0; i < ch.width; ++i) {
                unsigned sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    const int ly = 2 * j + dy - py;
                    if (ly < 0 || ly >= luma.height) continue;
                    for (int dx = 0; dx < 2; ++dx) {
                        const int lx = 2 * i + dx - px;
                        if (lx >= 0 && lx < luma.width) sum += luma.at(lx, ly);
                    }
                }
                ch.alpha[static_cast<size_t>(j) * ch.width + i] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    placed.luma = std::move(luma);
    return placed;
}

void fillBox(const YuvPicture& picture, int64_t x, int64_t y, int64_t width, int64_t height,
             YuvColor color, uint8_t alpha) {
    if (alpha == 0 || width <= 0 || height <= 0) return;

    const Span cols = clip(x, width, picture.width);
    const Span rows = clip(y, height, picture.height);
    if (cols.empty() || rows.empty()) return;
    for (int64_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* dst = row(picture.y, picture.yStride, r);
        for (int64_t c = cols.begin; c < cols.end; ++c) dst[c] = blend(dst[c], color.y, alpha);
    }

    // Chroma blocks the box touches, each weighted by how many of its four luma
    // samples the box covers, so odd edges blend at half or quarter strength.
    const int64_t cx0 = halfDown(x);
    const int64_t cy0 = halfDown(y);
    const Span ccols = clip(cx0, halfDown(x + width - 1) - cx0 + 1, picture.chromaWidth());
    const Span crows = clip(cy0, halfDown(y + height - 1) - cy0 + 1, picture.chromaHeight());
    for (int64_t r = crows.begin; r < crows.end; ++r) {
        const int64_t ny = lumaInBlock(r, y, y + height);
        uint8_t* du = row(picture.u, picture.uStride, r);
        uint8_t* dv = row(picture.v, picture.vStride, r);
        for (int64_t c = ccols.begin; c < ccols.end; ++c) {
            const int64_t n = ny * lumaInBlock(c, x, x + width);
            const unsigned a = static_cast<unsigned>((alpha * n + 2) / 4);
            if (!a) continue;
            du[c] = blend(du[c], color.u, a);
            dv[c] = blend(dv[c], color.v, a);
        }
    }
}

void drawMask(const YuvPicture& picture, const PlacedMask& mask, YuvColor color) {
    drawPlaneMask(picture.y, picture.yStride, picture.width, picture.height, mask.luma, mask.x,
                  mask.y, color.y);
    drawPlaneMask(picture.u, picture.uStride, picture.chromaWidth(), picture.chromaHeight(),
                  mask.chroma, mask.cx, mask.cy, color.u);
    drawPlaneMask(picture.v, picture.vStride, picture.chromaWidth(), picture.chromaHeight(),
                  mask.chroma, mask.cx, mask.cy, color.v);
}

}  // namespace pranel
