#pragma once

#include "MediaRender.h"
#include "VideoWindow.h"

namespace av {

// The video-only operations of a render. Same threading as MediaRender; the window operations
// are forwarded to the render's window.
class VideoRender : public MediaRender {
public:
    // Starts the render thread (once). Answers 0.
    virtual int open() = 0;

    // (Re)opens the window on a host window (void* carrying an X11 window id, null for a
    // stand-alone window). 0, or kNoDevice (19) when no window could be made.
    virtual int setVideoWnd(void* wnd) = 0;

    virtual bool isFullscreen() = 0;
    virtual void setWindowValue(int value) = 0;
    virtual bool setFullscreen(bool on) = 0;
    virtual bool setImage(const char* path) = 0;

    // Answers 0.
    virtual int setRatio(int w, int h) = 0;
    virtual void getRatio(int* w, int* h) = 0;

    // Not owned; the caller keeps it alive while the render runs. Null: the render's own clock.
    virtual void setReferenceClock(ReferenceClock* clock) = 0;

    // Single steps: show the next frame; while paused, show the next key frame that arrives.
    virtual void drawNextFrame() = 0;
    virtual void armNextFrame() = 0;
    // While paused, show the first frame that arrives, whatever it is (where a paused seek lands).
    // Play and stop take it back.
    virtual void armFirstFrame() = 0;

    virtual void reserved24(int value) = 0;

    // Owned by the render.
    virtual VideoWindow* getWindow() = 0;
};

}  // namespace av
