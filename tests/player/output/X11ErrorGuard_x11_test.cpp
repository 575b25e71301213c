// Needs an X server (run under xvfb-run). What becomes of the X errors that follow a host window's
// destruction: on the engine's own connection they never reach the handler the process had
// (Xlib's default one ends the process), on any other connection they do.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "X11ErrorGuard.h"

// Last: Xlib's macros (None, Bool, Status) must not meet the headers above.
#include <X11/Xlib.h>

namespace {

std::atomic<int> g_passedOn{0};

int countPassedOn(Display*, XErrorEvent*) {
    ++g_passedOn;
    return 0;
}

// The guard installed over a counting handler, with a host's connection and window, and the
// engine's connection; everything put back afterwards.
class X11ErrorGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = XOpenDisplay(nullptr);
        engine_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(host_ && engine_) << "needs an X server (xvfb-run)";
        g_passedOn = 0;
        previous_ = XSetErrorHandler(&countPassedOn);
        sdl::X11ErrorGuard::install();
        window_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 64, 64, 0, 0, 0);
        XSync(host_, False);
        sdl::X11ErrorGuard::adopt(window_);
    }
    void TearDown() override {
        sdl::X11ErrorGuard::uninstall();
        XSetErrorHandler(previous_);
        if (engine_) XCloseDisplay(engine_);
        if (host_) XCloseDisplay(host_);
    }

    // The host destroys its window; the engine, on its connection, then makes a graphics
    // context for it and frees it again (as a renderer made for the window would).
    void contextForTheGoneWindow(Display* display) {
        XDestroyWindow(host_, window_);
        XSync(host_, False);
        // The guard never forgets a window it adopted, and the server hands a new connection the
        // ids of one that has closed: past the first few, the context's id is no earlier test's
        // host window.
        passIds(display);
        GC gc = XCreateGC(display, window_, 0, nullptr);
        XFreeGC(display, gc);  // BadGC: the context was never made
        XSync(display, False);
    }

    // Uses up a few ids of the connection.
    static void passIds(Display* display) {
        for (int i = 0; i < 64; ++i) XFreeGC(display, XCreateGC(display, DefaultRootWindow(display), 0, nullptr));
    }

    Display* host_ = nullptr;
    Display* engine_ = nullptr;
    Window window_ = 0;
    XErrorHandler previous_ = nullptr;
};

TEST_F(X11ErrorGuardTest, ErrorsOnTheEnginesConnectionThatNameOtherIdsThanTheWindowStayThere) {
    rendertest::LogCapture log;
    sdl::X11ErrorGuard::ownConnection(engine_);
    contextForTheGoneWindow(engine_);
    EXPECT_EQ(g_passedOn.load(), 0) << "an error of the engine's reached the process's handler";
    EXPECT_TRUE(sdl::X11ErrorGuard::isLost(window_));
    EXPECT_FALSE(sdl::X11ErrorGuard::exists(engine_, window_));
    // Each kind is logged once: the same failure again adds no line.
    const int lines = log.countContaining("the engine's connection");
    EXPECT_EQ(lines, 1);
    passIds(engine_);
    GC again = XCreateGC(engine_, window_, 0, nullptr);
    XFreeGC(engine_, again);
    XSync(engine_, False);
    EXPECT_EQ(log.countContaining("the engine's connection"), lines);
    EXPECT_EQ(g_passedOn.load(), 0);
}

TEST_F(X11ErrorGuardTest, ErrorsOnAnotherConnectionGoOnToTheProcesssHandler) {
    contextForTheGoneWindow(engine_);  // not the engine's: never owned
    EXPECT_EQ(g_passedOn.load(), 1) << "only the error that names the adopted window stays with the guard";
    EXPECT_TRUE(sdl::X11ErrorGuard::isLost(window_));
}

}  // namespace
