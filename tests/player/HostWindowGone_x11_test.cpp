// A host that destroys its X11 window while the player draws into it (run under Xvfb), with each
// of SDL's renderers: the process lives on, playback goes on in a window of the engine's own, and
// close is clean; another player of the host draws on meanwhile.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>

#include "CSorvan.h"
#include "EventManager.h"
#include "Eventually.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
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

// Parameter: a renderer name as SDL_RENDER_DRIVER takes it; "" lets SDL choose.
class HostWindowGoneX11Test : public playertest::HostWindowTest, public ::testing::WithParamInterface<const char*> {};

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

TEST_P(HostWindowGoneX11Test, DestroyingTheHostWindowMidPlayKeepsThePlayerAlive) {
    const std::string renderer = GetParam();
#ifdef __SANITIZE_ADDRESS__
    // As the whole X11 suite of the sanitizer build (X11Suite_helpers.cpp): Mesa's GL leaks.
    if (renderer != "software") GTEST_SKIP() << "the sanitizer build draws in software only";
#endif
    playertest::ScopedRenderDriver driver(renderer.c_str());
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    spec.audio = false;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    rendertest::LogCapture log;

    // A player in the fixture's window that stays: its drawing, under its own GL context, goes
    // on between the other player's, and while the host opens a display for each new window.
    playertest::PlayerPtr bystander = playertest::makePlayer(host.handle());
    playertest::EventRecorder bystanderEvents;
    ASSERT_NO_FATAL_FAILURE(openWithSink(*bystander, clip, bystanderEvents, 1));
    ASSERT_EQ(bystander->play(), 0);

    for (int cycle = 0; cycle < kDestroyCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        playertest::X11HostWindow window;
        ASSERT_TRUE(window.opened());
        playertest::PlayerPtr player = playertest::makePlayer(window.handle());
        ASSERT_NO_FATAL_FAILURE(openWithSink(*player, clip, events, cycle + 1));
        av::SdlVideoWindow* sdlWindow = sdlWindowOf(*player);
        ASSERT_NE(sdlWindow, nullptr);
        const uint32_t adoptedId = sdlWindow->windowId();
        if (!renderer.empty() && rendererName(*sdlWindow) != renderer) {
            GTEST_SKIP() << "no " << renderer << " renderer here";
        }
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(rendertest::eventually([&] { return sdlWindow->lastDraw().framesDrawn > 0; }));

        // The host closes its window before the player.
        window.destroy();

        // Playback goes on, now in a window of the engine's own.
        ASSERT_TRUE(rendertest::eventually(
            [&] { return sdlWindow->windowId() != adoptedId && sdlWindow->windowId() != 0; }))
            << "the lost host window is dropped";
        const int drawn = sdlWindow->lastDraw().framesDrawn;
        const int ends = events.count(av::MEDIA_EVENT_END);
        EXPECT_TRUE(rendertest::eventually([&] {
            return sdlWindow->lastDraw().framesDrawn > drawn || events.count(av::MEDIA_EVENT_END) > ends;
        }));
        player->close();
        EXPECT_FALSE(player->isOpen());
    }
    bystander->close();
    EXPECT_FALSE(bystander->isOpen());
    // A GL driver asks for the window's size as it draws and, when the window has gone, draws
    // with what the failed answer left (Mesa's software GL crashes on it): the engine must learn
    // that the window is gone before it draws again, not from the driver's failure.
    EXPECT_EQ(log.count("X11 error 9 (request 14)"), 0) << "the GL driver asked for the gone window's size";
}

INSTANTIATE_TEST_SUITE_P(Renderers, HostWindowGoneX11Test, ::testing::Values("", "opengl", "opengles2", "software"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.empty() ? std::string("sdl_default") : name;
                         });

}  // namespace
