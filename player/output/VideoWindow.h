#pragma once

struct AVFrame;

namespace av {

// A window that shows decoded pictures. The video render's thread calls draw, clear and
// setState; the player's and the host's threads call the others. A host window is passed as
// void* carrying an X11 window id (null: the window makes a stand-alone window of its own).
class VideoWindow {
public:
    virtual ~VideoWindow() = default;

    // 0, or kNoDevice (19) when no window at all could be made.
    virtual int open(void* host) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    // One of RenderState (MediaRender.h); a stopped window refuses frames.
    virtual void setState(int state) = 0;

    // Hands a frame over for display and returns without waiting for it to be drawn; the window
    // takes its own reference. False when stopped.
    virtual bool draw(const AVFrame* frame) = 0;

    // Forgets every frame and shows the picture (black without one).
    virtual void clear() = 0;

    virtual void setWindowValue(int value) = 0;

    // Aspect ratio w:h used for drawing; 0:0 keeps the frame's own aspect, a negative member
    // stretches over the whole window. Answers true.
    virtual bool setRatio(int w, int h) = 0;

    virtual void show(bool visible) = 0;
    virtual bool isFullscreen() = 0;
    virtual bool setFullscreen(bool on) = 0;

    // Picture shown while there is no frame; false when the file does not load as a BMP.
    virtual bool setImage(const char* path) = 0;
};

}  // namespace av
