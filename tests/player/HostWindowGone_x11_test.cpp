// A host that destroys its X11 window while the player draws into it (run under Xvfb): the
// process lives on, playback goes on in a window of the engine's own, and close is clean.

#include <gtest/gtest.h>

#include <cstdint>

#include "CSorvan.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "SdlVideoWindow.h"
#include "X11HostWindow.h"

namespace {

class HostWindowGoneX11Test : public playertest::HostWindowTest {};

TEST_F(HostWindowGoneX11Test, DestroyingTheHostWindowMidPlayKeepsThePlayerAlive) {
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    spec.audio = false;
    {
        playertest::PlayerPtr player = playertest::makePlayer(host.handle());
        ASSERT_NO_FATAL_FAILURE(openClip(spec, *player));
        auto* sdlWindow = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan*>(player.get())->videoWindow());
        ASSERT_NE(sdlWindow, nullptr);
        const uint32_t adoptedId = sdlWindow->windowId();
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(rendertest::eventually([&] { return sdlWindow->lastDraw().framesDrawn > 0; }));

        // The host closes its window before the player.
        host.destroy();

        // Playback goes on, now in a window of the engine's own.
        ASSERT_TRUE(rendertest::eventually(
            [&] { return sdlWindow->windowId() != adoptedId && sdlWindow->windowId() != 0; }))
            << "the lost host window is dropped";
        const int drawn = sdlWindow->lastDraw().framesDrawn;
        EXPECT_TRUE(rendertest::eventually([&] {
            return sdlWindow->lastDraw().framesDrawn > drawn || events.count(av::MEDIA_EVENT_END) > 0;
        }));
        player->close();
        EXPECT_FALSE(player->isOpen());
    }
}

}  // namespace
