#pragma once

#include <memory>
#include <string>

#include "ReferenceClock.h"

struct AVFrame;

namespace av {

// Render state, shared by the renders and the video window.
enum RenderState : int {
    kRenderStopped = 0,
    kRenderPaused = 1,
    kRenderPlaying = 2,
};

// The operations that the audio and the video render share. The player's command thread,
// the frame path's threads and the host's threads call them; each render guards its own state.
class MediaRender : public ReferenceClock {
public:
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    // Both answer 0.
    virtual int play() = 0;
    virtual int pause() = 0;
    virtual void stop() = 0;

    // One of RenderState.
    virtual int getState() = 0;
    virtual void setMode(int mode) = 0;

    // Queues one decoded frame; the render keeps its own reference.
    // 0, kInvalid (22) for a null frame, kTryAgain (11) when the render refuses frames (stopped).
    virtual int render(std::shared_ptr<AVFrame> frame) = 0;
    virtual void flush() = 0;

    // Playback speed num/den; the player passes speeds from 1/8 to 8/1.
    virtual void setScale(int num, int den) = 0;

    // Names are compared exactly; unknown names are ignored. Answers true.
    virtual bool setProp(const std::string& name, const std::string& value) = 0;
};

}  // namespace av
