#pragma once

#include <cstdint>

namespace pranel {

struct YuvColor {
    uint8_t y = 16;
    uint8_t u = 128;
    uint8_t v = 128;
};

// A COLORREF (0x00BBGGRR) as BT.601 limited-range YUV: Y 16..235, U/V 16..240.
YuvColor colorrefToYuv(uint32_t colorref);

}  // namespace pranel
