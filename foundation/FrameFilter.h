#pragma once

#include <string>

struct AVFrame;

namespace av {

// Turns one frame into another (a filter chain, a scaler). Calls on one object come from
// one thread at a time; the owner serialises them.
class FrameFilter {
public:
    virtual ~FrameFilter() = default;

    // 0 when out holds the result; out is a frame the caller allocated and owns.
    virtual int filter(AVFrame* in, AVFrame* out) = 0;
    virtual int open(const std::string& param) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    // The AVMediaType the filter handles.
    virtual int mediaType() = 0;
};

}  // namespace av
