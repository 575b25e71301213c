#pragma once

#include <cstdint>

#include "CoverageMask.h"
#include "YuvColor.h"
#include "YuvPicture.h"

namespace pranel {

// Everything drawn here is clipped to the picture: positions and sizes may put
// any part of a shape outside it (negative, odd, larger than the picture), and
// no byte outside the planes' visible area is read or written.
//
// Chroma follows luma coverage: each chroma sample blends with the mean
// coverage of the 2x2 luma block it stands for.

// A coverage mask placed in luma coordinates, with its chroma counterpart.
struct PlacedMask {
    int64_t x = 0;
    int64_t y = 0;
    CoverageMask luma;
    int64_t cx = 0;  // chroma-plane position of `chroma`
    int64_t cy = 0;
    CoverageMask chroma;
};

// Places `luma` at (x, y) and derives the chroma mask for that position's parity.
PlacedMask placeMask(CoverageMask luma, int64_t x, int64_t y);

// Blends a solid rectangle at `alpha` (0..255).
void fillBox(const YuvPicture& picture, int64_t x, int64_t y, int64_t width, int64_t height,
             YuvColor color, uint8_t alpha);

// Blends `color` through a placed mask.
void drawMask(const YuvPicture& picture, const PlacedMask& mask, YuvColor color);

}  // namespace pranel
