#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <SDL_render.h>
#include <SDL_video.h>

#include "CriticalSection.h"
#include "EventHandler.h"
#include "EventManager.h"
#include "FfmpegUtil.h"
#include "FrameShrinker.h"
#include "VideoWindow.h"

struct _XDisplay;

namespace sdl {

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

}  // namespace sdl

namespace av {

// A video window drawn with SDL: made from the host's X11 window (or a stand-alone window when
// the host gives none or an invalid one), with a renderer and a streaming YUV texture into which
// each frame is copied and drawn aspect-correct; without a frame it shows a picture (a BMP)
// centred on black. With a software renderer a frame larger than its destination is shrunk on
// the CPU, area-averaged (FrameShrinker), and converted at the destination's size into a texture
// in the window's pixel format: SDL's own software path would copy the whole picture, convert
// every pixel of it and then scale it, nearest-neighbour. Accelerated renderers get the frame as
// it is.
//
// draw() only stores the newest frame and asks the event thread for a repaint, so the render
// never waits for drawing and a slow event thread shows only the latest frame. Every SDL video
// call (window, renderer, texture) runs on the process-wide event thread: open, close, clear,
// show and setImage hand their work to it and wait, so they must not be called with a lock held
// that the event thread takes.
//
// A host may destroy its window while the engine draws into it, after resizing it, at any moment.
// Every drawing pass into an adopted window first asks the X server whether the window is still
// there, and with a GL renderer holds the server until its drawing calls have run (see
// presentPass); the X errors of requests that reach the gone window anyway are the error
// guard's (X11ErrorGuard). A resize keeps the renderer (see onEvent). Once the window has gone,
// the window lets it go, logs so once and draws nothing, as if closed, until the host hands
// another with open; no window of the engine's own replaces it.
//
// Fields: lock_ guards state, ratio, the pending and current frames and the draw record; the
// SDL objects, the scaler and the picture belong to the event thread.
class SdlVideoWindow : public VideoWindow, public sdl::EventHandler {
public:
    SdlVideoWindow();
    // Closes the window when the owner did not.
    ~SdlVideoWindow() override;

    SdlVideoWindow(const SdlVideoWindow&) = delete;
    SdlVideoWindow& operator=(const SdlVideoWindow&) = delete;

    int open(void* host) override;
    void close() override;
    bool isOpen() override;
    void setState(int state) override;
    bool draw(const AVFrame* frame) override;
    void clear() override;
    void setWindowValue(int value) override;
    bool setRatio(int w, int h) override;
    void show(bool visible) override;
    // This window kind has no full-screen mode.
    bool isFullscreen() override;
    bool setFullscreen(bool on) override;
    bool setImage(const char* path) override;

    void setWindow(void* host);
    void getRatio(int* w, int* h);

    void onEvent(const SDL_Event& ev) override;

    // What the last repaint put on screen; for diagnostics and tests.
    struct DrawRecord {
        int repaints = 0;          // repaints that drew a frame or the picture
        int framesDrawn = 0;
        int picturesDrawn = 0;
        int64_t firstFramePts = 0; // pts of the first frame drawn since open
        int64_t framePts = 0;      // pts of the last frame drawn
        int outputWidth = 0;       // renderer output size at the last repaint
        int outputHeight = 0;
        SDL_Rect destination{0, 0, 0, 0};
        bool scaledOnCpu = false;  // the last frame was shrunk on the CPU, not by the renderer
    };
    DrawRecord lastDraw();
    uint32_t windowId() const { return windowId_; }

    // Destination of a tw × th picture in an ow × oh output for the ratio rw:rh: 0:0 keeps the
    // picture's aspect, members ≥ 0 fit to rw:rh, a negative member stretches over the output.
    // 32-bit integer arithmetic; every member is rounded toward zero to an even number.
    static SDL_Rect aspectFit(int ow, int oh, int tw, int th, int rw, int rh);

private:
    int openOnEventThread(void* host);
    void closeOnEventThread();
    // Closes everything but the picture.
    void letGoOfWindow();
    SDL_Window* createFromHost(void* host);
    void forgetTextures();
    void repaint();
    void drawFrame(const AVFrame* frame);
    void drawPicture();
    const AVFrame* planar420(const AVFrame* frame);
    bool windowSize(int* w, int* h);
    // Whether the adopted host window is gone (an X error reported on it).
    bool hostLost();
    // Schedules dropLostHost (once until it has run).
    void postDrop();
    // Lets a lost host window go.
    void dropLostHost();
    // Runs the drawing calls of one repaint and shows what they drew; in an adopted host window
    // only when it is still there, asked of the server right before (else false, and the window
    // dropped).
    bool presentPass(const std::function<void()>& drawCalls);
    void rendererMade();
    bool uploadPlain(const AVFrame* frame);
    bool uploadScaled(const AVFrame* frame, const SDL_Rect& dst);
    bool makeTexture(uint32_t format, int w, int h);

    comn::CriticalSection lock_;
    std::shared_ptr<sdl::EventManager> manager_;

    // Guarded by lock_.
    int state_ = 0;
    int ratioW_ = 0;
    int ratioH_ = 0;
    std::shared_ptr<AVFrame> pending_;
    std::shared_ptr<AVFrame> current_;
    DrawRecord record_;

    std::atomic<void*> host_{nullptr};
    std::atomic<uint32_t> windowId_{0};
    std::atomic<bool> open_{false};

    // Event thread only.
    // The adopted host window and the display connection SDL draws into it on; null and 0 for
    // a window of the engine's own.
    _XDisplay* hostDisplay_ = nullptr;
    unsigned long hostXid_ = 0;
    SDL_GLContext glContext_ = nullptr;  // the renderer's, when it draws with GL
    sdl::WindowPtr window_;
    sdl::RendererPtr renderer_;
    sdl::TexturePtr texture_;
    int textureW_ = 0;
    int textureH_ = 0;
    uint32_t textureFormat_ = 0;
    bool softwareRenderer_ = false;
    sdl::SurfacePtr picture_;
    sdl::TexturePtr pictureTexture_;
    ffmpeg::SwsContextPtr scaler_;
    ffmpeg::AVFramePtr converted_;
    bool dropPosted_ = false;  // a dropLostHost is queued
    FrameShrinker shrinker_;  // the scaled path
};

}  // namespace av
