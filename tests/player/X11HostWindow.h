#pragma once

// A mapped window on the X server the tests run under (xvfb-run), as a host hands it to the
// player, and a suite of tests that play a generated clip into it. Used from the test's own
// thread only.

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <set>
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
    // A 320 × 240 window whose top left corner is at (x, y) of the screen.
    explicit X11HostWindow(int x = 0, int y = 0) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, 320, 240, 0, 0, 0);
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

    // The host resizes its window (as a layout does); the engine hears of it by its own
    // connection.
    void resize(int w, int h) {
        XResizeWindow(display_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(display_, False);
    }

    // Whether the window shows anything but black, as the X server has it.
    bool showsAPicture() {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window_, &attributes)) return false;
        XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image) return false;
        bool lit = false;
        for (int y = 0; y < image->height && !lit; y += 4) {
            for (int x = 0; x < image->width && !lit; x += 4) lit = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
        }
        XDestroyImage(image);
        return lit;
    }

    // The windows of this process (by their _NET_WM_PID, which SDL sets on every window it
    // makes) mapped on the screen's top level, asked of the server while it is held, so none
    // goes away between listing and asking. Other processes' windows (tests running beside) and
    // windows without the property (the hosts' here) are left out.
    std::set<unsigned long> mappedTopLevelWindowsOfThisProcess() {
        std::set<unsigned long> mapped;
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        XGrabServer(display_);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state == IsUnmapped) {
                    continue;
                }
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                       &left, &data) == Success &&
                    data && format == 32 && items == 1 &&
                    *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(getpid())) {
                    mapped.insert(children[i]);
                }
                if (data) XFree(data);
            }
            if (children) XFree(children);
        }
        XUngrabServer(display_);
        XSync(display_, False);
        return mapped;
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
