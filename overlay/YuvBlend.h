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
// coverage of the luma samples it stands for, a 2x2 block, or 2x1, 1x2, 1x1
// at the right and bottom edges of an odd-sized picture.

// Blends a solid rectangle at `alpha` (0..255).
void fillBox(const YuvPicture& picture, int64_t x, int64_t y, int64_t width, int64_t height,
             YuvColor color, uint8_t alpha);

// Blends `color` through `mask` with its top-left corner at (x, y).
void drawMask(const YuvPicture& picture, const CoverageMask& mask, int64_t x, int64_t y,
              YuvColor color);

}  // namespace pranel
