#pragma once

#include "FrameFilter.h"

namespace av {

// A frame filter that converts pictures to one pixel format and size.
class ScaleFrameFilter : public FrameFilter {
public:
    // format: an AVPixelFormat; width or height 0 keeps the input's. False for format -1.
    virtual bool init(int format, int width, int height) = 0;
};

}  // namespace av
