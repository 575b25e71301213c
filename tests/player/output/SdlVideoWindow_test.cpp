#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Event.h"
#include "EventManager.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "MediaRender.h"
#include "ResultCodes.h"
#include "SdlVideoWindow.h"
#include "WindowPixels.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using rendertest::eventually;

// Records the events routed to it.
class RecordingHandler : public sdl::EventHandler {
public:
    void onEvent(const SDL_Event& ev) override {
        std::lock_guard<std::mutex> guard(lock);
        types.push_back(ev.type);
        got.set();
    }
    std::vector<Uint32> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return types;
    }
    std::mutex lock;
    std::vector<Uint32> types;
    comn::Event got{false, false};
};

void pushEvent(Uint32 type, Uint32 windowId) {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = type;
    ev.window.windowID = windowId;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

// A zone plate in the luma of a neutral grey frame without colour information: rings whose
// frequency rises from nothing at the centre to the frame's Nyquist limit at its corners, so
// every frequency a shrink has to remove is there to alias if it is not removed.
ffmpeg::AVFramePtr zonePlate(int w, int h, AVPixelFormat format) {
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(w, h, format, 0));
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double corner = std::sqrt(cx * cx + cy * cy);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<uint8_t>(std::lround(126 + 100 * std::cos(M_PI * r2 / (2 * corner))));
        }
    }
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    const int cw = AV_CEIL_RSHIFT(w, layout->log2_chroma_w);
    const int ch = AV_CEIL_RSHIFT(h, layout->log2_chroma_h);
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < ch; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], 128, cw);
    }
    return frame;
}

// `frame` scaled by swscale with `flags` to w × h pixels 0x00RRGGBB, read as the window reads a
// frame of more than 576 lines without colour information (limited-range BT.709).
std::vector<Uint32> swscaled(const AVFrame* frame, int w, int h, int flags) {
    std::vector<Uint32> pixels(static_cast<size_t>(w) * h, 0);
    SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                        AV_PIX_FMT_BGR0, flags, nullptr, nullptr, nullptr);
    if (!scaler) return pixels;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
    const int strides[4] = {w * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    return pixels;
}

// Peak signal-to-noise ratio of `a` against `b` over their red, green and blue, in dB.
double psnr_dB(const std::vector<Uint32>& a, const std::vector<Uint32>& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = static_cast<double>((a[i] >> shift) & 0xff) - static_cast<double>((b[i] >> shift) & 0xff);
            squares += d * d;
        }
    }
    const double mean = squares / (3.0 * static_cast<double>(a.size()));
    return mean > 0 ? 10 * std::log10(255.0 * 255.0 / mean) : 99.0;
}

}  // namespace

TEST(SdlVideoWindowTest, AspectFitTable) {
    struct Row {
        int ow, oh, tw, th, rw, rh;
        SDL_Rect expected;
    } rows[] = {
        {1000, 1000, 1920, 1080, 0, 0, {0, 218, 1000, 562}},
        {1000, 1000, 1920, 1080, 4, 3, {0, 124, 1000, 750}},
        {1000, 1000, 1920, 1080, -1, 0, {0, 0, 1000, 1000}},
        {1920, 1080, 640, 480, 0, 0, {240, 0, 1440, 1080}},
        {1280, 720, 1280, 720, 0, 0, {0, 0, 1280, 720}},
        {801, 601, 16, 9, 0, 0, {0, 74, 800, 450}},
        {1000, 1000, 1920, 1080, 0, 5, {500, 0, 0, 1000}},  // one member 0: nothing visible
        {1000, 1000, 1920, 1080, 5, 0, {0, 500, 1000, 0}},
        {640, 480, 0, 0, 0, 0, {0, 0, 640, 480}},
        {1000, 1000, 1920, 1080, INT32_MAX, 1, {0, 500, 1000, 0}},  // a host's absurd ratio
        {1000, 1000, 1920, 1080, 1, INT32_MAX, {500, 0, 0, 1000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.ow << "x" << row.oh << " " << row.tw << "x" << row.th
                                          << " " << row.rw << ":" << row.rh);
        const SDL_Rect r = av::SdlVideoWindow::aspectFit(row.ow, row.oh, row.tw, row.th, row.rw, row.rh);
        EXPECT_EQ(r.x, row.expected.x);
        EXPECT_EQ(r.y, row.expected.y);
        EXPECT_EQ(r.w, row.expected.w);
        EXPECT_EQ(r.h, row.expected.h);
    }
}

TEST(EventManagerTest, RoutesByWindowIdAndBroadcastsTheRest) {
    std::shared_ptr<sdl::EventManager> manager = sdl::EventManager::acquire();
    ASSERT_TRUE(manager->invoke([] {})) << "the loop runs";
    RecordingHandler a, b;
    EXPECT_TRUE(manager->addHandler(7, &a));
    EXPECT_TRUE(manager->addHandler(9, &b));
    EXPECT_FALSE(manager->addHandler(9, &a)) << "the first registration stays";
    EXPECT_FALSE(manager->addHandler(11, nullptr));

    pushEvent(SDL_KEYDOWN, 9);                              // to b only
    pushEvent(sdl::EventManager::kRepaintEvent, 7);         // to a only
    pushEvent(sdl::EventManager::kDroppedEvent, 7);         // to nobody
    pushEvent(SDL_MOUSEBUTTONDOWN, 1234);                   // unknown window: to everyone
    pushEvent(SDL_QUIT, 0);                                 // to everyone
    const std::vector<Uint32> wantA{sdl::EventManager::kRepaintEvent, SDL_MOUSEBUTTONDOWN, SDL_QUIT};
    const std::vector<Uint32> wantB{SDL_KEYDOWN, SDL_MOUSEBUTTONDOWN, SDL_QUIT};
    EXPECT_TRUE(eventually([&] { return a.seen().size() >= 3 && b.seen().size() >= 3; }));
    // Work handed over after the pushes runs after they were routed.
    manager->invoke([] {});
    EXPECT_EQ(a.seen(), wantA);
    EXPECT_EQ(b.seen(), wantB);

    manager->removeHandler(7);
    manager->removeHandler(9);
    sdl::EventManager::release(manager);
    EXPECT_FALSE(manager);
}

TEST(EventManagerTest, LastReleaseStopsTheThreadAndANewAcquireStartsOne) {
    EXPECT_FALSE(sdl::EventManager::isActive());
    std::shared_ptr<sdl::EventManager> first = sdl::EventManager::acquire();
    std::shared_ptr<sdl::EventManager> second = sdl::EventManager::acquire();
    EXPECT_EQ(first, second);
    std::thread::id loopThread;
    first->invoke([&] { loopThread = std::this_thread::get_id(); });
    EXPECT_NE(loopThread, std::this_thread::get_id());

    sdl::EventManager::release(first);
    EXPECT_TRUE(sdl::EventManager::isActive()) << "still held";
    EXPECT_TRUE(second->isRunning());
    sdl::EventManager* raw = second.get();
    sdl::EventManager::release(second);
    EXPECT_FALSE(sdl::EventManager::isActive());
    (void)raw;

    std::shared_ptr<sdl::EventManager> again = sdl::EventManager::acquire();
    EXPECT_TRUE(again->isRunning());
    EXPECT_TRUE(again->invoke([] {}));
    sdl::EventManager::release(again);
    EXPECT_FALSE(sdl::EventManager::isActive());
}

TEST(EventManagerTest, AManagerThatIsNotRunningLeavesNoQuitBehind) {
    // SDL's event queue outlives the manager while anything else keeps SDL's events up.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvent(SDL_QUIT);
    // The last release destroys its manager after the thread has ended, as here.
    { sdl::EventManager idle; }
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 0);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST(SdlVideoWindowTest, WindowsStartAndStopTheEventThread) {
    {
        av::SdlVideoWindow window;
        EXPECT_TRUE(sdl::EventManager::isActive());
        EXPECT_EQ(window.open(nullptr), av::result::kOk);
        window.close();
    }
    EXPECT_FALSE(sdl::EventManager::isActive());
    av::SdlVideoWindow next;
    EXPECT_TRUE(sdl::EventManager::isActive());
    EXPECT_EQ(next.open(nullptr), av::result::kOk);
    next.close();
}

TEST(SdlVideoWindowTest, OpenFallsBackToAStandaloneWindow) {
    av::SdlVideoWindow window;
    EXPECT_FALSE(window.isOpen());
    // The dummy driver adopts no foreign window: the host is refused and a window of our own made.
    EXPECT_EQ(window.open(reinterpret_cast<void*>(0x12345)), av::result::kOk);
    EXPECT_TRUE(window.isOpen());
    EXPECT_NE(window.windowId(), 0u);
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_FALSE(window.setFullscreen(true));
    window.close();
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(window.open(nullptr), av::result::kOk) << "a closed window opens again";
    window.close();
}

TEST(SdlVideoWindowTest, StoppedWindowRefusesFrames) {
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    ffmpeg::AVFramePtr f(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, 1));
    EXPECT_FALSE(window.draw(f.get()));
    window.setState(av::kRenderPlaying);
    EXPECT_FALSE(window.draw(nullptr));
    EXPECT_TRUE(window.draw(f.get()));
    EXPECT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 1; }));
    window.close();
}

TEST(SdlVideoWindowTest, TwoDrawsBeforeARepaintShowOnlyTheSecond) {
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    window.setState(av::kRenderPlaying);
    ffmpeg::AVFramePtr first(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, 1));
    ffmpeg::AVFramePtr second(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, 2));
    first->pts = 1000;
    second->pts = 2000;

    // Hold the event thread while both frames are handed over.
    std::shared_ptr<sdl::EventManager> manager = sdl::EventManager::acquire();
    comn::Event held(true, false), go(true, false);
    ASSERT_TRUE(manager->post([&] {
        held.set();
        go.wait();
    }));
    ASSERT_TRUE(held.wait(30000));
    EXPECT_TRUE(window.draw(first.get()));
    EXPECT_TRUE(window.draw(second.get()));
    go.set();

    EXPECT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 2; }));
    const auto record = window.lastDraw();
    EXPECT_EQ(record.firstFramePts, 2000);
    EXPECT_EQ(record.framePts, 2000);
    EXPECT_EQ(record.outputWidth, 640);
    EXPECT_EQ(record.outputHeight, 480);
    const SDL_Rect expected = av::SdlVideoWindow::aspectFit(640, 480, 320, 240, 0, 0);
    EXPECT_EQ(record.destination.w, expected.w);
    sdl::EventManager::release(manager);
    window.close();
}

TEST(SdlVideoWindowTest, ClearShowsThePictureCentredOnBlack) {
    testsupport::TempDir dir;
    const std::string bmp = dir.file("logo.bmp");
    {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 32, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface, nullptr);
        SDL_FillRect(surface, nullptr, 0xFF00FF00u);
        ASSERT_EQ(SDL_SaveBMP(surface, bmp.c_str()), 0);
        SDL_FreeSurface(surface);
    }
    const std::string notBmp = dir.file("logo.txt");
    FILE* f = fopen(notBmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a picture", f);
    fclose(f);

    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);

    window.clear();  // no picture: black, drawn before clear returns
    auto record = window.lastDraw();
    EXPECT_EQ(record.picturesDrawn, 1);
    EXPECT_EQ(record.destination.w, 0);

    EXPECT_TRUE(window.setImage(bmp.c_str()));
    EXPECT_FALSE(window.setImage(notBmp.c_str()));
    EXPECT_FALSE(window.setImage(dir.file("missing.bmp").c_str()));
    window.clear();
    record = window.lastDraw();
    EXPECT_EQ(record.picturesDrawn, 2);
    EXPECT_EQ(record.destination.x, (640 - 64) / 2);
    EXPECT_EQ(record.destination.y, (480 - 32) / 2);
    EXPECT_EQ(record.destination.w, 64) << "the earlier picture stays after a failed load";
    EXPECT_EQ(record.destination.h, 32);

    // Frames drawn after a clear show again; a clear forgets them.
    window.setState(av::kRenderPlaying);
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(160, 120, AV_PIX_FMT_YUV420P, 3));
    window.draw(frame.get());
    EXPECT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 1; }));
    window.clear();
    EXPECT_EQ(window.lastDraw().picturesDrawn, 3);
    window.close();
}

TEST(SdlVideoWindowTest, FramesThatAreNotPlanar420AreConverted) {
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    window.setState(av::kRenderPlaying);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,
                                     AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVJ420P};
    int drawn = 0;
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(format);
        ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(176, 144, format, drawn));
        ASSERT_NE(frame.get(), nullptr);
        frame->pts = 100 + drawn;
        ASSERT_TRUE(window.draw(frame.get()));
        ++drawn;
        EXPECT_TRUE(eventually([&] { return window.lastDraw().framePts == 100 + drawn - 1; }));
    }
    window.close();
}

TEST(SdlVideoWindowTest, RatioIsStoredAndUsed) {
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    EXPECT_TRUE(window.setRatio(4, 3));
    int w = 0, h = 0;
    window.getRatio(&w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    window.setRatio(1, 1);
    window.setState(av::kRenderPaused);
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(320, 180, AV_PIX_FMT_YUV420P, 0));
    ASSERT_TRUE(window.draw(frame.get()));
    EXPECT_TRUE(eventually([&] { return window.lastDraw().framesDrawn >= 1; }));
    const SDL_Rect dst = window.lastDraw().destination;
    EXPECT_EQ(dst.w, 480);
    EXPECT_EQ(dst.h, 480);
    EXPECT_EQ(dst.x, 80);
    window.close();
}

// The dummy driver's renderer is a software one: a frame larger than its destination is shrunk
// by swscale into a texture of the destination's size, a smaller one goes to the renderer as it
// is and is scaled up there. Both land in the same place, in the same colour.
TEST(SdlVideoWindowTest, SoftwareRendererShrinksLargeFramesItselfAndLetsSmallOnesScaleUp) {
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    window.setState(av::kRenderPlaying);
    // Red as each path reads a frame without colour information (limited-range BT.709 above
    // 576 lines, BT.601 up to 576), and an orange said to be full-range BT.709: a mix-up of the
    // colour matrix, the range or the byte order moves a channel by 10 or more.
    struct Case {
        int w, h;
        uint8_t yuv[3];
        bool fullRange709;
        int rgb[3];
        bool scaledOnCpu;
    };
    const Case cases[] = {
        {1280, 720, {63, 102, 240}, false, {255, 0, 0}, true},
        {320, 180, {81, 90, 240}, false, {255, 0, 0}, false},
        {960, 540, {81, 90, 240}, false, {255, 0, 0}, true},
        {960, 540, {131, 79, 172}, true, {200, 120, 40}, true},
        {1280, 720, {63, 102, 240}, false, {255, 0, 0}, true},
        {1920, 1080, {131, 79, 172}, true, {200, 120, 40}, true},
    };
    constexpr int kTolerance = 6;
    int64_t pts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.fullRange709 ? " full range" : ""));
        ffmpeg::AVFramePtr frame = rendertest::solidFrame(c.w, c.h, c.yuv, c.fullRange709);
        frame->pts = ++pts;
        ASSERT_TRUE(window.draw(frame.get()));
        ASSERT_TRUE(eventually([&] { return window.lastDraw().framePts == pts; }));
        const auto record = window.lastDraw();
        EXPECT_EQ(record.scaledOnCpu, c.scaledOnCpu);
        EXPECT_EQ(record.destination.x, 0);
        EXPECT_EQ(record.destination.y, 60);
        EXPECT_EQ(record.destination.w, 640);
        EXPECT_EQ(record.destination.h, 360);
        const Uint32 inside = rendertest::pixelAt(window, 320, 240);
        EXPECT_NEAR(static_cast<int>((inside >> 16) & 0xff), c.rgb[0], kTolerance) << std::hex << inside;
        EXPECT_NEAR(static_cast<int>((inside >> 8) & 0xff), c.rgb[1], kTolerance) << std::hex << inside;
        EXPECT_NEAR(static_cast<int>(inside & 0xff), c.rgb[2], kTolerance) << std::hex << inside;
        EXPECT_EQ(rendertest::pixelAt(window, 320, 20) & 0xffffff, 0u) << "black above the picture";
    }
    window.close();
}

// What the software path shows of a fine pattern, shrunk into 640 × 360, against swscale's
// Lanczos downscale of the same frame: aliasing (rings folded back as coarse false patterns, as
// a point or two-tap sample leaves them) costs far more than the difference between one good
// low-pass and another. Rows: whole ratios (3, 2, 6: exact box means), a ratio that is not
// whole and a layout that is not 4:2:0 (swscale's area filter).
TEST(SdlVideoWindowTest, ShrunkFinePatternShowsNoAliasing) {
    // Point sampling scores 10 to 13 dB here, area averaging 22 to 28 dB.
    constexpr double kMinPsnr_dB = 20.0;
    struct Case {
        int w, h;
        AVPixelFormat format;
    };
    const Case cases[] = {
        {1920, 1080, AV_PIX_FMT_YUV420P},
        {1280, 720, AV_PIX_FMT_YUV420P},
        {3840, 2160, AV_PIX_FMT_YUV420P},
        {1600, 900, AV_PIX_FMT_YUV420P},
        {1920, 1080, AV_PIX_FMT_YUV422P},
    };
    av::SdlVideoWindow window;
    ASSERT_EQ(window.open(nullptr), av::result::kOk);
    window.setState(av::kRenderPlaying);
    const SDL_Rect shown{0, 60, 640, 360};
    int64_t pts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + av_get_pix_fmt_name(c.format));
        ffmpeg::AVFramePtr frame = zonePlate(c.w, c.h, c.format);
        frame->pts = ++pts;
        ASSERT_TRUE(window.draw(frame.get()));
        ASSERT_TRUE(eventually([&] { return window.lastDraw().framePts == pts; }));
        const auto record = window.lastDraw();
        ASSERT_TRUE(record.scaledOnCpu);
        ASSERT_EQ(record.destination.y, shown.y);
        ASSERT_EQ(record.destination.w, shown.w);
        ASSERT_EQ(record.destination.h, shown.h);

        const std::vector<Uint32> reference = swscaled(frame.get(), shown.w, shown.h, SWS_LANCZOS);
        EXPECT_LT(psnr_dB(swscaled(frame.get(), shown.w, shown.h, SWS_POINT), reference), kMinPsnr_dB)
            << "the pattern is fine enough for a point sample to alias";
        EXPECT_GE(psnr_dB(rendertest::pixelsIn(window, shown), reference), kMinPsnr_dB);
    }
    window.close();
}
