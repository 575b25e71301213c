// Process-wide set-up of the X11 test program (the headless one compiles this file empty).
#ifdef MT_X11_SUITE

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

// SDL's X11 driver keeps process-wide state (its D-Bus connection) until SDL_Quit, which the
// engine's clean-up calls; do the same when the tests end.
class SdlQuitAtExit : public ::testing::Environment {
public:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        // The OpenGL driver under Xvfb (Mesa) leaks on its own; sanitizer runs draw in software
        // and keep SDL from probing OpenGL for the window surface.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#endif
    }
    void TearDown() override { SDL_Quit(); }
};
const auto* g_sdlQuit = ::testing::AddGlobalTestEnvironment(new SdlQuitAtExit);

}  // namespace

#endif  // MT_X11_SUITE
