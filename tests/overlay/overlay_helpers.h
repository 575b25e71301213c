#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Pranel.h"
#include "YuvPicture.h"

namespace overlaytest {

// A 4:2:0 picture whose planes are separate heap blocks of exactly the bytes a
// stride-walking writer may touch, so ASan reports any write past a plane.
// Bytes between a row's end and the next row (stride padding) hold a sentinel
// and must never change.
class TestPicture {
public:
    // extraStride: bytes added to each plane's stride; bottomUp: negative strides.
    TestPicture(int width, int height, int extraStride = 0, bool bottomUp = false,
                uint8_t y = 50, uint8_t u = 128, uint8_t v = 128);

    pranel::YuvPicture picture();
    int width() const { return width_; }
    int height() const { return height_; }

    uint8_t lumaAt(int x, int y) const;
    uint8_t uAt(int cx, int cy) const;
    uint8_t vAt(int cx, int cy) const;

    // Stride padding untouched in every plane.
    bool paddingIntact() const;
    // Visible samples that differ from the initial fill.
    int changedLuma() const;
    int changedChroma() const;
    // All visible samples, Y then U then V.
    std::vector<uint8_t> pixels() const;

    int render(int handle);  // osd_RenderYUV on this picture

private:
    struct Plane {
        int width = 0;
        int height = 0;
        int stride = 0;  // signed
        uint8_t fill = 0;
        std::vector<uint8_t> bytes;  // exactly (height - 1) * |stride| + width
        uint8_t* origin();
        const uint8_t* origin() const;
        uint8_t at(int x, int y) const;
    };
    static Plane makePlane(int w, int h, int extraStride, bool bottomUp, uint8_t fill);

    int width_;
    int height_;
    Plane y_;
    Plane u_;
    Plane v_;
};

// A zeroed item with the given type and text.
OsdParam makeItem(int type, const std::string& text, int x = 0, int y = 0);

// Whether any installed font covers `cp` (fontconfig's own view).
bool someFontCovers(char32_t cp);

}  // namespace overlaytest
