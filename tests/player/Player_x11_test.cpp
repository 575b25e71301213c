// A player on a real X11 window (run under Xvfb): the clip is drawn into the host's window.

#include <gtest/gtest.h>

#include "CSorvan.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "SdlVideoWindow.h"
#include "X11HostWindow.h"

namespace {

class PlayerX11Test : public playertest::HostWindowTest {};

TEST_F(PlayerX11Test, DrawsTheClipIntoTheHostWindow) {
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    {
        playertest::PlayerPtr player = playertest::makePlayer(host.handle());
        ASSERT_NO_FATAL_FAILURE(openClip(spec, *player));
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));

        auto* sdlWindow = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan*>(player.get())->videoWindow());
        ASSERT_NE(sdlWindow, nullptr);
        // The render hands its last frames over a little after the reader's end.
        av::SdlVideoWindow::DrawRecord record;
        rendertest::eventually([&] {
            record = sdlWindow->lastDraw();
            return record.framesDrawn > 0;
        });
        EXPECT_GT(record.framesDrawn, 0);
        EXPECT_GT(record.outputWidth, 0);
        player->close();
    }
}

}  // namespace
