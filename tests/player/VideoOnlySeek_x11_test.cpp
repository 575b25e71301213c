// Seeks back and forth in media without audio while the engine draws into a real X11 window
// (its own, or the host's), with each renderer SDL offers under Xvfb.

#include <gtest/gtest.h>

#include <string>

#include "CSorvan.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "SdlVideoWindow.h"
#include "X11HostWindow.h"

namespace {

struct SeekWindowCase {
    const char* renderer;  // SDL_RENDER_DRIVER; empty: SDL's own choice
    bool hostWindow;
};

class VideoOnlySeekX11Test : public playertest::HostWindowTest,
                             public ::testing::WithParamInterface<SeekWindowCase> {
};

TEST_P(VideoOnlySeekX11Test, SeeksBackAndForthShowTheirTargets) {
#ifdef __SANITIZE_ADDRESS__
    // As the whole X11 suite of the sanitizer build (X11Suite_helpers.cpp): Mesa's GL leaks.
    if (std::string(GetParam().renderer) != "software") GTEST_SKIP() << "the sanitizer build draws in software only";
#endif
    playertest::ScopedRenderDriver driver(GetParam().renderer);
    testsupport::ClipSpec spec;
    spec.gop = 125;  // key frames every 5 s
    spec.bframes = true;
    spec.seconds = 14.0;
    spec.audio = false;
    playertest::PlayerPtr player = playertest::makePlayer(GetParam().hostWindow ? host.handle() : nullptr);
    ASSERT_NO_FATAL_FAILURE(openClip(spec, *player));
    ASSERT_EQ(player->play(), 0);
    auto* window = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan*>(player.get())->videoWindow());
    ASSERT_NE(window, nullptr);

    const int64_t targets_ms[] = {1000, 12000, 1000, 12000, 6000, 2000, 12000};
    for (int64_t target_ms : targets_ms) {
        SCOPED_TRACE(target_ms);
        ASSERT_EQ(player->seek(target_ms), 0);
        ASSERT_TRUE(rendertest::eventually([&] {
            const int64_t shown = window->lastDraw().framePts;
            return shown >= target_ms * 1000 && shown < (target_ms + 1000) * 1000;
        })) << "shown: " << window->lastDraw().framePts;
    }

    // Paused, a seek shows the picture at its target and the player stays paused.
    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    const int64_t pausedTarget_us = 7040000;  // between key frames, behind B-frames
    ASSERT_EQ(player->seek(pausedTarget_us / 1000), 0);
    EXPECT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts == pausedTarget_us; }))
        << "shown: " << window->lastDraw().framePts;
    EXPECT_EQ(player->getState(), 1);
    player->close();
}

INSTANTIATE_TEST_SUITE_P(Renderers, VideoOnlySeekX11Test,
                         ::testing::Values(SeekWindowCase{"", false}, SeekWindowCase{"", true},
                                           SeekWindowCase{"opengl", true}, SeekWindowCase{"opengles2", false},
                                           SeekWindowCase{"software", false}, SeekWindowCase{"software", true}),
                         [](const ::testing::TestParamInfo<SeekWindowCase>& info) {
                             std::string name = info.param.renderer[0] ? info.param.renderer : "default";
                             return name + (info.param.hostWindow ? "_host" : "_own");
                         });

}  // namespace
