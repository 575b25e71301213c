#pragma once

#include <memory>

struct AVFrame;

namespace av {

// Receives every decoded frame. Video frames arrive on the video decoder's thread, audio
// frames on the thread that hands the audio decoder its packets, so one sink may be called
// from two threads at once. Tell video from audio with MediaHelper.
class MediaDecoderSink {
public:
    virtual ~MediaDecoderSink() = default;

    virtual void onDecodeFrame(std::shared_ptr<AVFrame> frame) = 0;
};

}  // namespace av
