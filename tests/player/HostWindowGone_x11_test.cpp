// A host that resizes and then destroys its X11 window while the player draws into it and seeks
// (run under Xvfb), with each of SDL's renderers: the process lives on, no window of the engine's
// own appears, playback and its events go on, a window handed over afterwards gets pictures, and
// close is clean; another player of the host draws and seeks beside meanwhile.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CSorvan.h"
#include "EventManager.h"
#include "Eventually.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PlayerApi.h"
#include "PlayerTest.h"
#include "SdlVideoWindow.h"
#include "X11HostWindow.h"

namespace {

// The name of the renderer that draws into the window.
std::string rendererName(const av::SdlVideoWindow& window) {
    std::shared_ptr<sdl::EventManager> manager = sdl::EventManager::acquire();
    std::string name;
    manager->invoke([&] {
        SDL_RendererInfo info;
        SDL_Renderer* renderer = SDL_GetRenderer(SDL_GetWindowFromID(window.windowId()));
        if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) name = info.name;
    });
    sdl::EventManager::release(manager);
    return name;
}

// Parameter: a renderer name as SDL_RENDER_DRIVER takes it; "" lets SDL choose. Each test plays
// `clip` (8 s, video only) with that renderer.
class HostWindowGoneX11Test : public playertest::HostWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        HostWindowTest::SetUp();
        if (HasFatalFailure()) return;
        renderer = GetParam();
#ifdef __SANITIZE_ADDRESS__
        // As the whole X11 suite of the sanitizer build (X11Suite_helpers.cpp): Mesa's GL leaks.
        if (renderer != "software") GTEST_SKIP() << "the sanitizer build draws in software only";
#endif
        driver_.emplace(renderer.c_str());
        testsupport::ClipSpec spec;
        spec.seconds = 8.0;
        spec.audio = false;
        clip = dir.file("clip.mp4");
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
    }
    void TearDown() override {
        driver_.reset();
        HostWindowTest::TearDown();
    }

    std::string renderer;
    std::string clip;

private:
    std::optional<playertest::ScopedRenderDriver> driver_;
};

// Several cycles: where the host's destroy lands among the player's drawing differs each time.
constexpr int kDestroyCycles = 5;

// Opens `clip` in `player` with `sink` and waits until its format is known, the `formats`-th the
// sink has seen. Check with ASSERT_NO_FATAL_FAILURE.
void openWithSink(av::Sorvan& player, const std::string& clip, playertest::EventRecorder& sink, int formats) {
    player.setEventSink(&sink);
    ASSERT_EQ(player.open(clip.c_str(), nullptr), 0);
    ASSERT_TRUE(sink.waitFor(av::MEDIA_EVENT_FORMAT_READY, formats));
}

av::SdlVideoWindow* sdlWindowOf(av::Sorvan& player) {
    return dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan&>(player).videoWindow());
}

// The host's own pace between its resizes, as a layout settling.
constexpr std::chrono::milliseconds kResizeStep{30};

TEST_P(HostWindowGoneX11Test, TheHostWindowGoingAfterResizesWhileDrawingAndSeekingLeavesNoWindowAndPlaysOn) {
    rendertest::LogCapture log;

    // A player in the fixture's window that stays: its drawing, under its own GL context, goes
    // on between the other player's, and while the host opens a display for each new window.
    playertest::PlayerPtr bystander = playertest::makePlayer(host.handle());
    playertest::EventRecorder bystanderEvents;
    ASSERT_NO_FATAL_FAILURE(openWithSink(*bystander, clip, bystanderEvents, 1));
    ASSERT_EQ(bystander->play(), 0);
    for (int cycle = 0; cycle < kDestroyCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Where the host hands the player a window again; it outlives the player.
        playertest::X11HostWindow nextWindow(400, 300);
        ASSERT_TRUE(nextWindow.opened());
        playertest::X11HostWindow window;
        ASSERT_TRUE(window.opened());
        playertest::PlayerPtr player = playertest::makePlayer(window.handle());
        ASSERT_NO_FATAL_FAILURE(openWithSink(*player, clip, events, cycle + 1));
        av::SdlVideoWindow* sdlWindow = sdlWindowOf(*player);
        ASSERT_NE(sdlWindow, nullptr);
        if (!renderer.empty() && rendererName(*sdlWindow) != renderer) {
            GTEST_SKIP() << "no " << renderer << " renderer here";
        }
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(rendertest::eventually([&] { return sdlWindow->lastDraw().framesDrawn > 0; }));

        // The host lays its window out anew while both players seek, then closes the window
        // before the player, a little later each cycle.
        for (int step = 0; step < 3; ++step) {
            window.resize(320 + 40 * (step + 1), 240 + 30 * (step + 1));
            ASSERT_EQ(player->seek(500 * (step + 1)), 0);
            ASSERT_EQ(bystander->seek(1000 * step), 0);
            std::this_thread::sleep_for(kResizeStep);
        }
        std::this_thread::sleep_for(kResizeStep * cycle / 2);
        window.destroy();

        // The engine stops drawing; no window of its own takes the gone one's place.
        ASSERT_TRUE(rendertest::eventually([&] { return !sdlWindow->isOpen(); })) << "the gone window is let go";
        const int seeked = events.count(av::MEDIA_EVENT_SEEKED);
        ASSERT_EQ(player->seek(1000), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED, seeked + 1)) << "events go on";
        EXPECT_TRUE(host.mappedTopLevelWindowsOfThisProcess().empty()) << "a window the host did not ask for";
        const int64_t position = player->getTime();
        const int ends = events.count(av::MEDIA_EVENT_END);
        EXPECT_TRUE(rendertest::eventually(
            [&] { return player->getTime() > position + 200 || events.count(av::MEDIA_EVENT_END) > ends; }))
            << "playback goes on";

        // The host hands another window: pictures again.
        player->setVideoWnd(nextWindow.handle());
        EXPECT_TRUE(rendertest::eventually([&] { return sdlWindow->isOpen() && sdlWindow->lastDraw().framesDrawn > 0; }))
            << "no pictures in the window handed over";
        EXPECT_TRUE(rendertest::eventually([&] { return nextWindow.showsAPicture(); }));
        player->close();
        EXPECT_FALSE(player->isOpen());
    }
    bystander->close();
    EXPECT_FALSE(bystander->isOpen());
    // Each lost window is told of once.
    EXPECT_EQ(log.countContaining("is gone: nothing is drawn"), kDestroyCycles);
    // A GL driver asks for the window's size as it draws and, when the window has gone, draws
    // with what the failed answer left (Mesa's software GL crashes on it): the engine must learn
    // that the window is gone before it draws again, not from the driver's failure.
    EXPECT_EQ(log.count("X11 error 9 (request 14)"), 0) << "the GL driver asked for the gone window's size";
}

// The same through the flat interface, as a host application uses it, judged by the X server
// alone: no window appears, and the window handed afterwards shows the video.
TEST_P(HostWindowGoneX11Test, AHostOfTheFlatInterfaceHandsAWindowAgain) {
    rendertest::LogCapture log;
    playertest::X11HostWindow nextWindow(400, 300);
    ASSERT_TRUE(nextWindow.opened());

    playertest::X11HostWindow window;
    ASSERT_TRUE(window.opened());
    std::unique_ptr<void, void (*)(void*)> handle(player_create(window.handle()), &player_destroy);
    void* player = handle.get();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player_open(player, clip.c_str(), ""), 0);
    ASSERT_EQ(player_play(player), 0);
    ASSERT_TRUE(rendertest::eventually([&] { return player_getTime(player) > 300; }));
    ASSERT_TRUE(rendertest::eventually([&] { return window.showsAPicture(); }));

    window.destroy();
    ASSERT_TRUE(rendertest::eventually([&] { return log.countContaining("is gone: nothing is drawn") == 1; }))
        << "the loss is logged";
    const int64_t position = player_getTime(player);
    EXPECT_TRUE(rendertest::eventually([&] { return player_getTime(player) > position + 200; })) << "playback goes on";
    EXPECT_EQ(player_getState(player), 2);
    EXPECT_TRUE(host.mappedTopLevelWindowsOfThisProcess().empty()) << "a window the host did not ask for";

    ASSERT_EQ(player_setVideoWnd(player, nextWindow.handle()), 0);
    EXPECT_TRUE(rendertest::eventually([&] { return nextWindow.showsAPicture(); }))
        << "no pictures in the window handed over";
}

INSTANTIATE_TEST_SUITE_P(Renderers, HostWindowGoneX11Test, ::testing::Values("", "opengl", "opengles2", "software"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.empty() ? std::string("sdl_default") : name;
                         });

}  // namespace
