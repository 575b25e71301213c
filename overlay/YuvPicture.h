#pragma once

#include <cstdint>

namespace pranel {

// Borrowed planes of one planar 4:2:0 picture. Row r of a plane starts at
// plane + r * stride; a negative stride (bottom-up picture) is allowed.
struct YuvPicture {
    int width = 0;
    int height = 0;
    uint8_t* y = nullptr;
    int yStride = 0;
    uint8_t* u = nullptr;
    int uStride = 0;
    uint8_t* v = nullptr;
    int vStride = 0;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    // Positive sizes, all planes present, each stride at least its plane's width.
    bool valid() const;
};

}  // namespace pranel
