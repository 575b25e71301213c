/*
 * Turns a 0x00BBGGRR colour into limited-range YUV bytes by scaling each channel to 0..1,
 * weighting, rounding and clamping; pure red, 0x0000FF, sums to 81.481, 90.203 and 240, so 81, 90,
 * 240.
 */
#include "YuvColor.h"

#include <algorithm>
#include <cmath>

namespace pranel {

namespace {
uint8_t toByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}
}  // namespace

YuvColor colorrefToYuv(uint32_t colorref) {
    const double r = (colorref & 0xFF) / 255.0;
    const double g = ((colorref >> 8) & 0xFF) / 255.0;
    const double b = ((colorref >> 16) & 0xFF) / 255.0;
    YuvColor c;
    c.y = toByte(16.0 + 65.481 * r + 128.553 * g + 24.966 * b);
    c.u = toByte(128.0 - 37.797 * r - 74.203 * g + 112.0 * b);
    c.v = toByte(128.0 + 112.0 * r - 93.786 * g - 18.214 * b);
    return c;
}

}  // namespace pranel
