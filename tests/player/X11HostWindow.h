#pragma once

// A mapped window on the X server the tests run under (xvfb-run), as a host hands it to the
// player, and a suite of tests that play a generated clip into it. Used from the test's own
// thread only.

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"
#include "SorvanFactory.h"

namespace playertest {

// SDL_HINT_RENDER_DRIVER for one test, put back as it was afterwards.
class ScopedRenderDriver {
public:
    explicit ScopedRenderDriver(const char* name) {
        const char* previous = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        hadPrevious_ = previous != nullptr;
        if (previous) previous_ = previous;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, name);
    }
    ~ScopedRenderDriver() {
        if (hadPrevious_) {
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, previous_.c_str());
        } else {
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        }
    }
    ScopedRenderDriver(const ScopedRenderDriver&) = delete;
    ScopedRenderDriver& operator=(const ScopedRenderDriver&) = delete;

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

class X11HostWindow {
public:
    X11HostWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~X11HostWindow() {
        if (!display_) return;
        if (window_ != 0) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    X11HostWindow(const X11HostWindow&) = delete;
    X11HostWindow& operator=(const X11HostWindow&) = delete;

    // False without an X server.
    bool opened() const { return display_ != nullptr; }
    // What the player's factory takes as its window.
    void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window_)); }

    // The host closes its window while the player may still draw into it.
    void destroy() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }

private:
    Display* display_;
    Window window_ = 0;
};

// The window is made before the engine starts and destroyed after the engine's clean-up, as a
// host does.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.opened()) << "needs an X server (xvfb-run)";
        av::SorvanFactory::startup();
        av::SorvanFactory::enableLog("");
        started_ = true;
    }
    void TearDown() override {
        if (started_) av::SorvanFactory::cleanup();
    }

    // Writes `spec` as a clip, opens it in `player` with `events` as its sink and waits until
    // its format is known. Check with ASSERT_NO_FATAL_FAILURE.
    void openClip(const testsupport::ClipSpec& spec, av::Sorvan& player) {
        const std::string clip = dir.file("clip.mp4");
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        player.setEventSink(&events);
        ASSERT_EQ(player.open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    }

    X11HostWindow host;
    testsupport::TempDir dir;
    EventRecorder events;

private:
    bool started_ = false;
};

}  // namespace playertest
