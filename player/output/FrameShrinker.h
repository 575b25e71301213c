#pragma once

#include <cstdint>
#include <vector>

#include "FfmpegUtil.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace av {

// Shrinks a decoded frame to a smaller size and converts it to RGB, for a renderer that would
// otherwise convert every pixel of the full picture and then sample it nearest-neighbour.
//
// A planar 8-bit 4:2:0 frame whose size is a whole multiple of the destination's both ways (the
// ratios made of factors 2 to 4, as for 1920 × 1080 in 640 × 360) is shrunk by exact box means,
// each sample the rounded mean of its block, in one pass per factor. Any other frame is
// area-averaged by swscale in one step (boxing part of the way and scaling the rest was measured
// no cheaper, and further from an ideal low-pass). Either way every sample of the frame counts.
// The shrinking stays in YUV at the frame's range; a last, unscaled pass converts with the frame's colour matrix (BT.709 above 576 lines when the frame names none,
// BT.601 below) and range into full-range RGB.
//
// Threading: not thread-safe; one thread uses an instance. The frame is only read.
class FrameShrinker {
public:
    FrameShrinker() = default;
    FrameShrinker(const FrameShrinker&) = delete;
    FrameShrinker& operator=(const FrameShrinker&) = delete;

    // Shrinks `frame` to w × h (each at most the frame's own size, at least 1) into `pixels`,
    // rows `pitch` bytes apart, in the packed 32-bit RGB layout `rgbFormat`. False when swscale
    // has no path for the frame's layout or memory runs out; `pixels` are then undefined.
    bool shrink(const AVFrame* frame, int w, int h, AVPixelFormat rgbFormat, uint8_t* pixels, int pitch);

    // Frees the scalers and buffers (they are made again on the next shrink).
    void reset();

private:
    // What the scaler and converter were made for.
    struct Key {
        int srcW = 0, srcH = 0, srcFormat = -1, colorspace = -1, range = -1;
        int dstW = 0, dstH = 0, rgbFormat = -1;
        bool operator==(const Key& o) const {
            return srcW == o.srcW && srcH == o.srcH && srcFormat == o.srcFormat && colorspace == o.colorspace &&
                   range == o.range && dstW == o.dstW && dstH == o.dstH && rgbFormat == o.rgbFormat;
        }
    };
    // Makes the scaler (when `scale`) and the converter for `key`, unless they were made for it.
    bool prepare(const Key& key, bool scale);
    // Shrinks `frame` to w × h by box means into boxes_[0], boxes_[1] … where whole factors
    // lead there; answers the last picture made, or `frame` itself when they do not.
    const AVFrame* boxShrink(const AVFrame* frame, int w, int h);

    std::vector<ffmpeg::AVFramePtr> boxes_;
    ffmpeg::SwsContextPtr scaler_;  // to w × h, planar 4:2:0; none when the boxes end there
    ffmpeg::SwsContextPtr toRgb_;
    ffmpeg::AVFramePtr scaled_;
    Key key_;
};

// Shrinks one 8-bit plane by whole factors kx, ky (1 to 4 each, 2 ≤ kx · ky ≤ 16): each destination
// sample is the rounded mean of the kx × ky block at (kx · x, ky · y); past the plane's right or
// bottom edge its last column or row stands in.
void boxShrinkPlane(const uint8_t* src, int srcStride, int srcW, int srcH, int kx, int ky, uint8_t* dst,
                    int dstStride, int dstW, int dstH);

// Makes `frame` a w × h picture of `format` with its own buffers, unless it already is one.
// False when memory runs out (the frame is then null).
bool ensurePicture(ffmpeg::AVFramePtr& frame, int w, int h, AVPixelFormat format);

}  // namespace av
