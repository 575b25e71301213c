// A host that destroys its X11 window while the player draws into it (run under Xvfb): the
// process lives on, playback goes on in a window of the engine's own, and close is clean.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "CSorvan.h"
#include "MediaFixtures.h"
#include "ScriptedSource.h"
#include "SdlVideoWindow.h"
#include "SorvanFactory.h"

namespace {

// Polls `done` until it holds or the generous limit passes.
template <typename Condition>
bool waitUntil(Condition done) {
    const auto limit = std::chrono::steady_clock::now() + playertest::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(HostWindowGoneX11Test, DestroyingTheHostWindowMidPlayKeepsThePlayerAlive) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server (xvfb-run)";
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    spec.audio = false;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));

    playertest::EventRecorder events;
    {
        std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)> player(
            av::SorvanFactory::create(reinterpret_cast<void*>(static_cast<uintptr_t>(window))),
            &av::SorvanFactory::destroy);
        player->setEventSink(&events);
        ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        auto* sdlWindow = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan*>(player.get())->videoWindow());
        ASSERT_NE(sdlWindow, nullptr);
        const uint32_t adoptedId = sdlWindow->windowId();
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(waitUntil([&] { return sdlWindow->lastDraw().framesDrawn > 0; }));

        // The host closes its window before the player.
        XDestroyWindow(display, window);
        XSync(display, False);

        // Playback goes on, now in a window of the engine's own.
        ASSERT_TRUE(waitUntil([&] { return sdlWindow->windowId() != adoptedId && sdlWindow->windowId() != 0; }))
            << "the lost host window is dropped";
        const int drawn = sdlWindow->lastDraw().framesDrawn;
        EXPECT_TRUE(waitUntil([&] {
            return sdlWindow->lastDraw().framesDrawn > drawn || events.count(av::MEDIA_EVENT_END) > 0;
        }));
        player->close();
        EXPECT_FALSE(player->isOpen());
    }
    av::SorvanFactory::cleanup();
    XCloseDisplay(display);
}

}  // namespace
