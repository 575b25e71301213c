// Needs an X server (run under xvfb-run): the window adopts a real X11 window of the host.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "EventManager.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "MediaRender.h"
#include "ResultCodes.h"
#include "SdlVideoWindow.h"
#include "WindowPixels.h"

extern "C" {
#include <libavutil/frame.h>
}

// Last: Xlib's macros (None, Bool, Status) must not meet the headers above.
#include <X11/Xlib.h>

namespace {

using rendertest::eventually;

// A top-level X11 window made the way a host toolkit would, on its own connection.
class HostWindow {
public:
    HostWindow(int w, int h) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, w, h, 0,
                                      BlackPixel(display_, screen), BlackPixel(display_, screen));
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~HostWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    void resize(int w, int h) {
        XResizeWindow(display_, window_, w, h);
        XSync(display_, False);
    }
    bool ok() const { return display_ && window_; }
    void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window_)); }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace

TEST(VideoWindowX11Test, DrawsIntoTheHostWindowAndFollowsItsSize) {
    HostWindow host(320, 240);
    ASSERT_TRUE(host.ok()) << "no X display";

    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(host.handle()), av::result::kOk);
    ASSERT_TRUE(window.isOpen());
    window.setState(av::kRenderPlaying);

    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(640, 360, AV_PIX_FMT_YUV420P, 0));
    frame->pts = 40000;
    ASSERT_TRUE(window.draw(frame.get()));
    ASSERT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 1; }));
    auto record = window.lastDraw();
    EXPECT_EQ(record.outputWidth, 320) << "drawn at the host window's size";
    EXPECT_EQ(record.outputHeight, 240);
    EXPECT_EQ(record.framePts, 40000);

    // Cleared from another thread while frames come from this one.
    std::thread clearer([&] {
        for (int i = 0; i < 20; ++i) window.clear();
    });
    for (int i = 0; i < 20; ++i) window.draw(frame.get());
    clearer.join();
    window.clear();
    EXPECT_GE(window.lastDraw().picturesDrawn, 1);

    host.resize(500, 300);
    ASSERT_TRUE(eventually([&] {
        const auto r = window.lastDraw();
        return r.outputWidth == 500 && r.outputHeight == 300;
    })) << "the resize reaches the window through the selected structure events";

    // Frames keep drawing on the renderer made for the new size.
    const int before = window.lastDraw().framesDrawn;
    frame->pts = 80000;
    ASSERT_TRUE(window.draw(frame.get()));
    ASSERT_TRUE(eventually([&] { return window.lastDraw().framesDrawn > before; }));
    record = window.lastDraw();
    EXPECT_EQ(record.framePts, 80000);
    EXPECT_EQ(record.destination.w, 500);
    EXPECT_EQ(record.destination.h, 280);  // 16:9 in 500 × 300, even

    window.close();
    EXPECT_FALSE(window.isOpen());
}

TEST(VideoWindowX11Test, InvalidWindowIdFallsBackToAStandaloneWindow) {
    av::SdlVideoWindow window;
    // An id that no client created: Xlib would report BadWindow and, unhandled, end the process.
    EXPECT_EQ(window.open(reinterpret_cast<void*>(static_cast<uintptr_t>(0x3fffff1))), av::result::kOk);
    EXPECT_TRUE(window.isOpen());
    window.setState(av::kRenderPlaying);
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, 0));
    ASSERT_TRUE(window.draw(frame.get()));
    EXPECT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 1; }));
    EXPECT_EQ(window.lastDraw().outputWidth, 640);
    window.close();
}

TEST(VideoWindowX11Test, ReopensOnAnotherHostWindow) {
    HostWindow first(200, 100);
    HostWindow second(300, 150);
    ASSERT_TRUE(first.ok() && second.ok());
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(first.handle()), av::result::kOk);
    window.close();
    ASSERT_EQ(window.open(second.handle()), av::result::kOk);
    window.clear();
    EXPECT_EQ(window.lastDraw().outputWidth, 300);
    window.close();
}

// On X11 with SDL's software renderer (a host without GPU drivers): a picture larger than the
// host window is shrunk by the window itself, a smaller one is scaled up by the renderer, and
// both fill the window's width in their own colours.
TEST(VideoWindowX11Test, SoftwareRendererShowsLargeAndSmallPicturesAtTheWindowsSize) {
    HostWindow host(480, 360);
    ASSERT_TRUE(host.ok()) << "no X display";
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    av::SdlVideoWindow window;
    const int rc = window.open(host.handle());
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
    ASSERT_EQ(rc, av::result::kOk);
    window.setState(av::kRenderPlaying);

    struct Case {
        int w, h;
        uint8_t yuv[3];  // limited-range red as each size is read without colour information
        bool scaledOnCpu;
    };
    const Case cases[] = {{1920, 1080, {63, 102, 240}, true}, {160, 90, {81, 90, 240}, false}};
    int64_t pts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ffmpeg::AVFramePtr frame = rendertest::solidFrame(c.w, c.h, c.yuv);
        frame->pts = ++pts;
        ASSERT_TRUE(window.draw(frame.get()));
        ASSERT_TRUE(eventually([&] { return window.lastDraw().framePts == pts; }));
        const auto record = window.lastDraw();
        EXPECT_EQ(record.scaledOnCpu, c.scaledOnCpu);
        EXPECT_EQ(record.outputWidth, 480);
        EXPECT_EQ(record.outputHeight, 360);
        EXPECT_EQ(record.destination.w, 480);
        EXPECT_EQ(record.destination.h, 270);
        const Uint32 centre = rendertest::pixelAt(window, 240, 180);
        EXPECT_GE(static_cast<int>((centre >> 16) & 0xff), 245) << std::hex << centre;
        EXPECT_LE(static_cast<int>((centre >> 8) & 0xff), 10) << std::hex << centre;
        EXPECT_LE(static_cast<int>(centre & 0xff), 10) << std::hex << centre;
        EXPECT_EQ(rendertest::pixelAt(window, 240, 10) & 0xffffff, 0u) << "black above the picture";
    }
    window.close();
}
