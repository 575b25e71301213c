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

}  // namespace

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

    // Each chroma sample is weighted by the share of its luma samples the box
    // covers, so edges at odd positions blend at half or quarter strength.
    const Span pictureCols{0, picture.width};
    const Span pictureRows{0, picture.height};
    const Span ccols = chromaOf(cols);
    const Span crows = chromaOf(rows);
    for (int64_t r = crows.begin; r < crows.end; ++r) {
        const unsigned coveredRows = lumaInBlock(r, rows);
        const unsigned blockRows = lumaInBlock(r, pictureRows);
        uint8_t* du = row(picture.u, picture.uStride, r);
        uint8_t* dv = row(picture.v, picture.vStride, r);
        for (int64_t c = ccols.begin; c < ccols.end; ++c) {
            const unsigned covered = coveredRows * lumaInBlock(c, cols);
            const unsigned block = blockRows * lumaInBlock(c, pictureCols);
            const unsigned a = (alpha * covered + block / 2) / block;
            du[c] = blend(du[c], color.u, a);
            dv[c] = blend(dv[c], color.v, a);
        }
    }
}

void drawMask(const YuvPicture& picture, const CoverageMask& mask, int64_t x, int64_t y,
              YuvColor color) {
    if (mask.empty()) return;
    const Span cols = clip(x, mask.width, picture.width);
    const Span rows = clip(y, mask.height, picture.height);
    if (cols.empty() || rows.empty()) return;

    auto maskRow = [&](int64_t r) { return mask.alpha.data() + (r - y) * mask.width; };

    for (int64_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* dst = row(picture.y, picture.yStride, r);
        const uint8_t* src = maskRow(r);
        for (int64_t c = cols.begin; c < cols.end; ++c) {
            if (const unsigned a = src[c - x]) dst[c] = blend(dst[c], color.y, a);
        }
    }

    const Span pictureCols{0, picture.width};
    const Span pictureRows{0, picture.height};
    const Span ccols = chromaOf(cols);
    const Span crows = chromaOf(rows);
    for (int64_t r = crows.begin; r < crows.end; ++r) {
        // The block's two luma rows, where they lie on both mask and picture.
        const uint8_t* top = rows.contains(2 * r) ? maskRow(2 * r) : nullptr;
        const uint8_t* bottom = rows.contains(2 * r + 1) ? maskRow(2 * r + 1) : nullptr;
        const unsigned blockRows = lumaInBlock(r, pictureRows);
        uint8_t* du = row(picture.u, picture.uStride, r);
        uint8_t* dv = row(picture.v, picture.vStride, r);
        for (int64_t c = ccols.begin; c < ccols.end; ++c) {
            unsigned sum = 0;
            for (int64_t lx = 2 * c; lx < 2 * c + 2; ++lx) {
                if (!cols.contains(lx)) continue;
                if (top) sum += top[lx - x];
                if (bottom) sum += bottom[lx - x];
            }
            if (!sum) continue;
            const unsigned block = blockRows * lumaInBlock(c, pictureCols);
            const unsigned a = (sum + block / 2) / block;
            du[c] = blend(du[c], color.u, a);
            dv[c] = blend(dv[c], color.v, a);
        }
    }
}

}  // namespace pranel
