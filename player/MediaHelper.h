#pragma once

#include <memory>

struct AVFrame;

namespace av {

// Tells decoded video from decoded audio: an audio frame is one that carries samples.
// The frame is not checked for null.
class MediaHelper {
public:
    virtual ~MediaHelper() = default;

    static bool isVideoFrame(const std::shared_ptr<AVFrame>& frame);
    static bool isAudioFrame(const std::shared_ptr<AVFrame>& frame);
};

}  // namespace av
