// A player on a real X11 window (run under Xvfb): the clip is drawn into the host's window.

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

TEST(PlayerX11Test, DrawsTheClipIntoTheHostWindow) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server (xvfb-run)";
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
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
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));

        auto* sdlWindow = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan*>(player.get())->videoWindow());
        ASSERT_NE(sdlWindow, nullptr);
        // The render hands its last frames over a little after the reader's end.
        av::SdlVideoWindow::DrawRecord record = sdlWindow->lastDraw();
        const auto limit = std::chrono::steady_clock::now() + playertest::kWaitLimit;
        while (record.framesDrawn == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
            record = sdlWindow->lastDraw();
        }
        EXPECT_GT(record.framesDrawn, 0);
        EXPECT_GT(record.outputWidth, 0);
        player->close();
    }
    av::SorvanFactory::cleanup();

    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
