#pragma once

#include <cstdint>

#include "MediaRender.h"

namespace av {

// The audio-only operations of a render. Same threading as MediaRender.
class AudioRender : public MediaRender {
public:
    // sampleFormat is an FFmpeg sample format number. 0, or kNoDevice (19) when no output opened.
    virtual int open(int sampleRate, int channels, int sampleFormat) = 0;

    // 0.0 to 1.0.
    virtual float getVolume() = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isMute() = 0;
    virtual void setMute(bool mute) = 0;

    // Discards queued audio whose timestamp is at or before pts (microseconds);
    // answers the number of frames discarded.
    virtual int dropUntil(int64_t pts) = 0;
};

}  // namespace av
