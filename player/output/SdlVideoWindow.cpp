#include "SdlVideoWindow.h"

#include <cstring>
#include <mutex>
#include <optional>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "Log.h"
#include "MediaRender.h"
#include "ResultCodes.h"
#include "X11ErrorGuard.h"
#include "X11ServerGrab.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace av {

namespace {

constexpr int kStandaloneWidth = 640;
constexpr int kStandaloneHeight = 480;
constexpr int kUnknownWidth = 320;   // assumed when SDL reports no window size
constexpr int kUnknownHeight = 240;

// Detects whether an X11 window id names an existing window, without letting Xlib's default
// error handler end the process. The error handler is process-wide, so checks are serialised.
std::mutex g_xCheckLock;
bool g_xError = false;

int recordXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

bool x11WindowExists(unsigned long xid) {
    std::lock_guard<std::mutex> guard(g_xCheckLock);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XSync(display, False);
    g_xError = false;
    XErrorHandler previous = XSetErrorHandler(&recordXError);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(display, static_cast<Window>(xid), &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    const bool exists = status != 0 && !g_xError;
    XCloseDisplay(display);
    return exists;
}

bool isX11Driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

int even(int value) {
    return value / 2 * 2;
}

// Blacks out what the frame about to be copied to `dst` leaves of the ow × oh output. A
// software renderer draws into the window's own surface, where clearing the part the frame then
// covers would be one more pass over it; other renderers get a clear, as they expect.
void clearAround(SDL_Renderer* renderer, bool software, int ow, int oh, const SDL_Rect& dst) {
    if (!software) {
        SDL_RenderClear(renderer);
        return;
    }
    SDL_Rect bars[4];
    int count = 0;
    if (dst.y > 0) bars[count++] = SDL_Rect{0, 0, ow, dst.y};
    if (dst.y + dst.h < oh) bars[count++] = SDL_Rect{0, dst.y + dst.h, ow, oh - dst.y - dst.h};
    if (dst.x > 0) bars[count++] = SDL_Rect{0, dst.y, dst.x, dst.h};
    if (dst.x + dst.w < ow) bars[count++] = SDL_Rect{dst.x + dst.w, dst.y, ow - dst.x - dst.w, dst.h};
    if (count > 0) SDL_RenderFillRects(renderer, bars, count);
}

}  // namespace

SdlVideoWindow::SdlVideoWindow() : manager_(sdl::EventManager::acquire()) {}

SdlVideoWindow::~SdlVideoWindow() {
    if (open_) close();
    sdl::EventManager::release(manager_);
}

int SdlVideoWindow::open(void* host) {
    CLog::debug("SdlVideoWindow::open %lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(host)));
    host_ = host;
    int rc = result::kNoDevice;
    manager_->invoke([&] { rc = openOnEventThread(host); });
    return rc;
}

int SdlVideoWindow::openOnEventThread(void* host) {
    if (window_) closeOnEventThread();
    SDL_Window* window = host ? createFromHost(host) : nullptr;
    if (!window && !host) {
        window = SDL_CreateWindow("video window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kStandaloneWidth, kStandaloneHeight, SDL_WINDOW_SHOWN);
    }
    if (!window) {
        CLog::error("failed to create window.\n");
        window = SDL_CreateWindow("video window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kStandaloneWidth, kStandaloneHeight, SDL_WINDOW_SHOWN);
        if (!window) return result::kNoDevice;
    }
    window_.reset(window);
    windowId_ = SDL_GetWindowID(window);
    manager_->addHandler(windowId_, this);
    renderer_.reset(SDL_CreateRenderer(window, -1, 0));
    rendererMade();
    {
        comn::AutoLock lock(lock_);
        record_ = DrawRecord();
    }
    open_ = true;
    return result::kOk;
}

SDL_Window* SdlVideoWindow::createFromHost(void* host) {
    const bool x11 = isX11Driver();
    const auto xid = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(host));
    if (x11 && !x11WindowExists(xid)) {
        CLog::error("SdlVideoWindow host window %lx does not exist.\n", xid);
        return nullptr;
    }
    // From here on an error on the host's window is the engine's (a host that destroys its
    // window first): logged, and the window dropped, rather than the process ended.
    if (x11) sdl::X11ErrorGuard::adopt(xid);
    SDL_Window* window = SDL_CreateWindowFrom(host);
    if (window && x11) {
        // SDL selects no input on a foreign window: without this no resize or expose arrives.
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
            XSelectInput(info.info.x11.display, static_cast<Window>(xid), ExposureMask | StructureNotifyMask);
            XFlush(info.info.x11.display);
            hostDisplay_ = info.info.x11.display;
            hostXid_ = xid;
            sdl::X11ErrorGuard::ownConnection(hostDisplay_);
        }
    }
    return window;
}

void SdlVideoWindow::close() {
    manager_->invoke([this] { closeOnEventThread(); });
}

void SdlVideoWindow::closeOnEventThread() {
    letGoOfWindow();
    picture_.reset();
}

void SdlVideoWindow::letGoOfWindow() {
    if (windowId_ != 0) manager_->removeHandler(windowId_);
    forgetTextures();  // the renderer destroys its textures
    pictureTexture_.reset();
    renderer_.reset();
    window_.reset();
    scaler_.reset();
    converted_.reset();
    shrinker_.reset();
    hostDisplay_ = nullptr;
    hostXid_ = 0;
    glContext_ = nullptr;
    windowId_ = 0;
    open_ = false;
}

bool SdlVideoWindow::isOpen() {
    return open_;
}

void SdlVideoWindow::setState(int state) {
    comn::AutoLock lock(lock_);
    state_ = state;
}

bool SdlVideoWindow::draw(const AVFrame* frame) {
    {
        comn::AutoLock lock(lock_);
        if (state_ == kRenderStopped || !frame) return false;
        pending_ = ffmpeg::Util::cloneFrame(frame);
    }
    const uint32_t id = windowId_;
    if (id != 0) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = sdl::EventManager::kRepaintEvent;
        ev.window.windowID = id;
        manager_->pushEvent(ev);
    }
    return true;
}

void SdlVideoWindow::clear() {
    {
        comn::AutoLock lock(lock_);
        pending_.reset();
        current_.reset();
    }
    manager_->invoke([this] { drawPicture(); });
}

void SdlVideoWindow::setWindowValue(int) {}

bool SdlVideoWindow::setRatio(int w, int h) {
    comn::AutoLock lock(lock_);
    ratioW_ = w;
    ratioH_ = h;
    return true;
}

void SdlVideoWindow::show(bool visible) {
    manager_->invoke([this, visible] {
        if (!window_) return;
        if (visible) {
            SDL_ShowWindow(window_.get());
        } else {
            SDL_HideWindow(window_.get());
        }
    });
}

bool SdlVideoWindow::isFullscreen() {
    return false;
}

bool SdlVideoWindow::setFullscreen(bool) {
    return false;
}

bool SdlVideoWindow::setImage(const char* path) {
    if (!path) return false;
    bool loaded = false;
    manager_->invoke([&] {
        SDL_Surface* surface = SDL_LoadBMP_RW(SDL_RWFromFile(path, "rb"), 1);
        if (!surface) return;
        pictureTexture_.reset();
        picture_.reset(surface);
        loaded = true;
    });
    return loaded;
}

void SdlVideoWindow::setWindow(void* host) {
    host_ = host;
}

void SdlVideoWindow::getRatio(int* w, int* h) {
    comn::AutoLock lock(lock_);
    if (w) *w = ratioW_;
    if (h) *h = ratioH_;
}

SdlVideoWindow::DrawRecord SdlVideoWindow::lastDraw() {
    comn::AutoLock lock(lock_);
    return record_;
}

void SdlVideoWindow::onEvent(const SDL_Event& ev) {
    if (ev.type == SDL_WINDOWEVENT) {
        switch (ev.window.event) {
        // The renderer follows its window's size itself (SDL's renderers take the new size from
        // the window at their next drawing), so it is not made again: making a renderer for a
        // host's window cannot be guarded against the host destroying the window meanwhile (see
        // presentPass), and SDL crashes inside it when that happens.
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
            repaint();
            break;
        default:
            break;
        }
    } else if (ev.type == sdl::EventManager::kRepaintEvent) {
        repaint();
    }
}

void SdlVideoWindow::rendererMade() {
    SDL_RendererInfo info;
    softwareRenderer_ = renderer_ && SDL_GetRendererInfo(renderer_.get(), &info) == 0 &&
                        (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // A GL renderer leaves the context it made current.
    glContext_ = renderer_ && !softwareRenderer_ && SDL_GL_GetCurrentWindow() == window_.get()
                     ? SDL_GL_GetCurrentContext()
                     : nullptr;
}

void SdlVideoWindow::forgetTextures() {
    // Textures die with their renderer; whoever destroys the renderer forgets them first.
    if (renderer_) {
        (void)texture_.release();
        (void)pictureTexture_.release();
    } else {
        texture_.reset();
        pictureTexture_.reset();
    }
    textureW_ = 0;
    textureH_ = 0;
    textureFormat_ = 0;
}

void SdlVideoWindow::repaint() {
    if (hostLost()) {
        postDrop();
        return;
    }
    std::shared_ptr<AVFrame> frame;
    {
        comn::AutoLock lock(lock_);
        if (pending_) current_ = std::move(pending_);
        frame = current_;
    }
    if (frame) {
        drawFrame(frame.get());
    } else {
        drawPicture();
    }
}

bool SdlVideoWindow::hostLost() {
    return hostDisplay_ != nullptr && window_ && sdl::X11ErrorGuard::isLost(hostXid_);
}

void SdlVideoWindow::postDrop() {
    // Dropped outside the event routing, which may be walking the handler table now.
    if (!dropPosted_) {
        dropPosted_ = true;
        manager_->post([this] { dropLostHost(); });
    }
}

// A GL driver asks the server for the window's size at the first drawing call after each swap
// and trusts the answer: when the window has gone, Mesa's software GL draws with the garbage a
// failed query leaves, and crashes. An X error comes too late for that, and so would a check
// made before the drawing calls alone, since the host may destroy its window at any moment. So
// the server is held from the check until the drawing calls have run (SDL_RenderFlush; the swap
// only shows what they drew). The context is made current before: SDL sets an error handler
// around that, which takes Xlib's global lock, and a host thread opening a display holds that
// lock until the server, held by us, answers it. Nothing else in the held stretch takes it.
//
// The software renderer shows its pictures with X11's own image transfer (EventManager keeps
// SDL from going through a GL texture), which only fails with an error: checked, not held.
bool SdlVideoWindow::presentPass(const std::function<void()>& drawCalls) {
    SDL_Renderer* renderer = renderer_.get();
    {
        std::optional<sdl::X11ServerGrab> hold;
        if (hostDisplay_) {
            if (glContext_) {
                if (SDL_GL_GetCurrentContext() != glContext_) SDL_GL_MakeCurrent(window_.get(), glContext_);
                hold.emplace(hostDisplay_);
            }
            if (!sdl::X11ErrorGuard::exists(hostDisplay_, hostXid_)) {
                postDrop();
                return false;
            }
        }
        drawCalls();
        SDL_RenderFlush(renderer);
    }
    SDL_RenderPresent(renderer);
    return true;
}

void SdlVideoWindow::dropLostHost() {
    dropPosted_ = false;
    if (!hostLost()) return;
    // No window the host did not ask for: frames are still taken, and drawn again once the host
    // hands a window (open). The picture stays for that window.
    CLog::warning("SdlVideoWindow host window %lx is gone: nothing is drawn until a window is set.\n", hostXid_);
    host_ = nullptr;
    letGoOfWindow();
}

bool SdlVideoWindow::windowSize(int* w, int* h) {
    *w = kUnknownWidth;
    *h = kUnknownHeight;
    SDL_GetWindowSize(window_.get(), w, h);
    return *w > 0 && *h > 0;
}

const AVFrame* SdlVideoWindow::planar420(const AVFrame* frame) {
    if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) return frame;
    // Other layouts (4:2:2 from cameras, 4:4:4, 10-bit, NV12, gray) go through a cached scaler.
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), frame->width,
                                       frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
    if (!scaler_) return nullptr;
    if (!ensurePicture(converted_, frame->width, frame->height, AV_PIX_FMT_YUV420P)) return nullptr;
    sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, converted_->data,
              converted_->linesize);
    converted_->pts = frame->pts;
    return converted_.get();
}

void SdlVideoWindow::drawFrame(const AVFrame* frame) {
    if (!window_ || !renderer_) return;
    int w, h;
    if (!windowSize(&w, &h)) return;
    if (frame->width <= 0 || frame->height <= 0) return;

    SDL_Renderer* renderer = renderer_.get();
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    int rw, rh;
    getRatio(&rw, &rh);
    const SDL_Rect dst = aspectFit(ow, oh, frame->width, frame->height, rw, rh);
    const bool shrink = softwareRenderer_ && dst.w > 0 && dst.h > 0 && dst.w <= frame->width &&
                        dst.h <= frame->height && (dst.w < frame->width || dst.h < frame->height);
    // Should the scaled path fail (no scaler for the layout, no texture), the renderer scales.
    const bool scaled = shrink && uploadScaled(frame, dst);
    if (!scaled && !uploadPlain(frame)) return;

    const bool shown = presentPass([&] {
        clearAround(renderer, softwareRenderer_, ow, oh, dst);
        SDL_RenderCopy(renderer, texture_.get(), nullptr, &dst);
    });
    if (!shown) return;

    comn::AutoLock lock(lock_);
    ++record_.repaints;
    if (record_.framesDrawn++ == 0) record_.firstFramePts = frame->pts;
    record_.framePts = frame->pts;
    record_.outputWidth = ow;
    record_.outputHeight = oh;
    record_.destination = dst;
    record_.scaledOnCpu = scaled;
}

void SdlVideoWindow::drawPicture() {
    if (!window_ || !renderer_) return;
    SDL_Renderer* renderer = renderer_.get();
    if (picture_ && !pictureTexture_) {
        pictureTexture_.reset(SDL_CreateTextureFromSurface(renderer, picture_.get()));
    }
    int w, h;
    if (!windowSize(&w, &h)) return;
    const int pw = picture_ ? picture_->w : 0;
    const int ph = picture_ ? picture_->h : 0;
    const SDL_Rect dst{(w - pw) / 2, (h - ph) / 2, pw, ph};
    const bool shown = presentPass([&] {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
        if (pictureTexture_) SDL_RenderCopy(renderer, pictureTexture_.get(), nullptr, &dst);
    });
    if (!shown) return;

    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    comn::AutoLock lock(lock_);
    ++record_.repaints;
    ++record_.picturesDrawn;
    record_.outputWidth = ow;
    record_.outputHeight = oh;
    record_.destination = dst;
}

bool SdlVideoWindow::makeTexture(uint32_t format, int w, int h) {
    if (texture_ && textureFormat_ == format && textureW_ == w && textureH_ == h) return true;
    texture_.reset(SDL_CreateTexture(renderer_.get(), format, SDL_TEXTUREACCESS_STREAMING, w, h));
    textureW_ = texture_ ? w : 0;
    textureH_ = texture_ ? h : 0;
    textureFormat_ = texture_ ? format : 0;
    return static_cast<bool>(texture_);
}

bool SdlVideoWindow::uploadPlain(const AVFrame* frame) {
    const AVFrame* picture = planar420(frame);
    if (!picture || !makeTexture(SDL_PIXELFORMAT_IYUV, picture->width, picture->height)) return false;
    SDL_UpdateYUVTexture(texture_.get(), nullptr, picture->data[0], picture->linesize[0], picture->data[1],
                         picture->linesize[1], picture->data[2], picture->linesize[2]);
    return true;
}

namespace {

// The window's own 32-bit layout when it has one (the blit to the window is then a plain copy),
// else XRGB8888, which SDL converts from.
void texturePixelFormat(SDL_Window* window, uint32_t* sdlFormat, AVPixelFormat* avFormat) {
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    switch (SDL_GetWindowPixelFormat(window)) {
    case SDL_PIXELFORMAT_XBGR8888:
    case SDL_PIXELFORMAT_ABGR8888:
        *sdlFormat = SDL_PIXELFORMAT_XBGR8888;
        *avFormat = little ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_0BGR;
        return;
    default:
        *sdlFormat = SDL_PIXELFORMAT_XRGB8888;
        *avFormat = little ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
        return;
    }
}

}  // namespace

bool SdlVideoWindow::uploadScaled(const AVFrame* frame, const SDL_Rect& dst) {
    uint32_t sdlFormat;
    AVPixelFormat avFormat;
    texturePixelFormat(window_.get(), &sdlFormat, &avFormat);
    // Without alpha the texture's copy to the window is not blended.
    if (!makeTexture(sdlFormat, dst.w, dst.h)) return false;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitch) != 0) return false;
    const bool shrunk = shrinker_.shrink(frame, dst.w, dst.h, avFormat, static_cast<uint8_t*>(pixels), pitch);
    SDL_UnlockTexture(texture_.get());
    return shrunk;
}

SDL_Rect SdlVideoWindow::aspectFit(int ow, int oh, int tw, int th, int rw, int rh) {
    int x = 0, y = 0, w = ow, h = oh;
    int a = 0, b = 0;
    bool fit = true;
    if (rw == 0 && rh == 0) {
        a = tw;
        b = th;
    } else if (rw >= 0 && rh >= 0) {
        a = rw;
        b = rh;
    } else {
        fit = false;  // stretched over the whole output
    }
    if (fit) {
        // Products in 64 bits: the ratio comes from the host and may be any int. The results
        // never exceed the output's size.
        const int64_t d = int64_t{w} * b - int64_t{h} * a;
        if (d > 0 && b != 0) {
            const int nw = static_cast<int>(int64_t{h} * a / b);
            x += (w - nw) / 2;
            w = nw;
        } else if (d < 0 && a != 0) {
            const int nh = static_cast<int>(int64_t{w} * b / a);
            y += (h - nh) / 2;
            h = nh;
        }
    }
    return SDL_Rect{even(x), even(y), even(w), even(h)};
}

}  // namespace av
