#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pranel {

// An 8-bit coverage image (0 = untouched, 255 = fully covered), row-major, no padding.
struct CoverageMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;

    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t at(int x, int y) const { return alpha[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace pranel
