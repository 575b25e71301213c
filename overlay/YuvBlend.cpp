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
    bool contains(int64_t v) const { return v >= begin && v < end; }
};

// [start, start + length) intersected with [0, limit).
Span clip(int64_t start, int64_t length, int64_t limit) {
    return {std::max<int64_t>(start, 0), std::min<int64_t>(start + length, limit)};
}

// Chroma samples standing for the luma samples of `luma` (already clipped).
Span chromaOf(Span luma) { return {luma.begin / 2, (luma.end + 1) / 2}; }

// How many of luma positions 2c and 2c+1 lie in `s`.
inline unsigned lumaInBlock(int64_t c, Span s) {
    return static_cast<unsigned>(
        std::max<int64_t>(0, std::min(2 * c + 2, s.end) - std::max(2 * c, s.begin)));
}

inline uint8_t* row(uint8_t* plane, int stride, int64_t r) {
    return plane + r * static_cast<int64_t>(stride);
}

// Blends `color` into the luma samples of cols x rows (already clipped) at the
// coverage coverageAt(x, y) gives for each, and each chroma sample at the mean
// coverage of the luma samples it stands for. Samples of zero coverage are
// left alone.
template <typename CoverageAt>
void blendCoverage(const YuvPicture& picture, Span cols, Span rows, YuvColor color,
                   CoverageAt coverageAt) {
    for (int64_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* dst = row(picture.y, picture.yStride, r);
        for (int64_t c = cols.begin; c < cols.end; ++c) {
            if (const unsigned a = coverageAt(c, r)) dst[c] = blend(dst[c], color.y, a);
        }
    }

    const Span pictureCols{0, picture.width};
    const Span pictureRows{0, picture.height};
    const Span ccols = chromaOf(cols);
    const Span crows = chromaOf(rows);
    for (int64_t r = crows.begin; r < crows.end; ++r) {
        const unsigned blockRows = lumaInBlock(r, pictureRows);
        uint8_t* du = row(picture.u, picture.uStride, r);
        uint8_t* dv = row(picture.v, picture.vStride, r);
        for (int64_t c = ccols.begin; c < ccols.end; ++c) {
            unsigned sum = 0;
            for (int64_t ly = 2 * r; ly < 2 * r + 2; ++ly) {
                if (!rows.contains(ly)) continue;
                for (int64_t lx = 2 * c; lx < 2 * c + 2; ++lx) {
                    if (cols.contains(lx)) sum += coverageAt(lx, ly);
                }
            }
            if (!sum) continue;
            const unsigned block = blockRows * lumaInBlock(c, pictureCols);
            const unsigned a = (sum + block / 2) / block;
            du[c] = blend(du[c], color.u, a);
            dv[c] = blend(dv[c], color.v, a);
        }
    }
}

}  // namespace

void fillBox(const YuvPicture& picture, int64_t x, int64_t y, int64_t width, int64_t height,
             YuvColor color, uint8_t alpha) {
    if (alpha == 0 || width <= 0 || height <= 0) return;
    const Span cols = clip(x, width, picture.width);
    const Span rows = clip(y, height, picture.height);
    if (cols.empty() || rows.empty()) return;
    // Edges at odd positions leave chroma blocks partly covered: they blend at
    // half or quarter strength.
    blendCoverage(picture, cols, rows, color, [alpha](int64_t, int64_t) -> unsigned { return alpha; });
}

void drawMask(const YuvPicture& picture, const CoverageMask& mask, int64_t x, int64_t y,
              YuvColor color) {
    if (mask.empty()) return;
    const Span cols = clip(x, mask.width, picture.width);
    const Span rows = clip(y, mask.height, picture.height);
    if (cols.empty() || rows.empty()) return;
    const uint8_t* bits = mask.alpha.data();
    const int64_t width = mask.width;
    blendCoverage(picture, cols, rows, color, [=](int64_t px, int64_t py) -> unsigned {
        return bits[(py - y) * width + (px - x)];
    });
}

}  // namespace pranel
