// The main window on Qt's offscreen platform, driving a fake player.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "AddWordDialog.h"
#include "FakeSorvan.h"
#include "MediaFixtures.h"
#include "ModalDriver.h"
#include "PellixLogic.h"
#include "PellixWindow.h"
#include "UrlDialog.h"
#include "VideoWidget.h"

namespace {

using demotest::FakeSorvan;
using pellix::PellixWindow;

// Runs the test in a fresh current directory, where the window puts "snap" and "record".
class InTempDir {
public:
    // previous_ is initialised before the body changes directory, so it holds the directory to go
    // back to.
    InTempDir() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    // The body runs before the members are destroyed, so the process has left the temporary
    // directory by the time dir_ goes.
    ~InTempDir() { std::filesystem::current_path(previous_); }
    const std::string& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
    std::filesystem::path previous_;
};

// What opening url asks of the player: Pellix's open properties in their order, the open and
// the play.
std::vector<std::string> openCalls(const std::string& url) {
    // Built from the same table the window uses, so a property added there needs no change here.
    // The tests therefore pin the order and completeness of the calls, not the values in the
    // table.
    std::vector<std::string> calls;
    for (const pellix::OpenProperty& property : pellix::kOpenProperties)
        calls.push_back(std::string("setProp:") + property.name + "=" + property.value);
    calls.push_back("open:" + url);
    calls.push_back("play");
    return calls;
}

class PellixWindowTest : public ::testing::Test {
protected:
    // Must be declared before window: members are destroyed in reverse order, and the window can
    // still call the fake while it goes. Constructing the window already puts entries in the call
    // list.
    FakeSorvan fake;
    PellixWindow window{demotest::fakeEngine(fake)};

    // QToolButton ignores a click while it is disabled, so a test also depends on the button being
    // enabled at that point. A failed ASSERT leaves only this helper, not the calling test.
    void click(int id) {
        QToolButton* button = window.button(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    // Goes through the menu rather than the button. The same id can mean different things in the
    // two places, as the step item shows.
    void trigger(int id) {
        QAction* action = window.menuAction(id);
        ASSERT_NE(action, nullptr) << id;
        action->trigger();
    }
    // Has no null check, so id must belong to an existing button.
    bool enabled(int id) { return window.button(id)->isEnabled(); }
};

TEST_F(PellixWindowTest, StartsTheEngineAndMakesThePlayerOnTheVideoArea) {
    // The engine must be started before a player is made, and both happen in the window's
    // constructor.
    EXPECT_EQ(fake.indexOf("startup"), 0);
    EXPECT_EQ(fake.indexOf("create"), 1);
    EXPECT_EQ(fake.eventSink, &window);
    for (int id : {pellix::kIdPlay, pellix::kIdPause, pellix::kIdStop, pellix::kIdFast, pellix::kIdSlow,
                   pellix::kIdOsd}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(enabled(id));
    }
    // Rotating, recording and taking snapshots are offered even before any media is open.
    for (int id : {pellix::kIdRotate, pellix::kIdRecord, pellix::kIdSnap}) EXPECT_TRUE(enabled(id));
    EXPECT_EQ(window.button(pellix::kIdPlay)->toolTip(), QStringLiteral("播放"));
    EXPECT_EQ(window.button(pellix::kIdSnap)->toolTip(), QStringLiteral("抓拍"));
    EXPECT_EQ(window.seekBar()->maximum(), 100);
    EXPECT_EQ(window.seekBar()->pageStep(), 5);
    EXPECT_EQ(window.seekBar()->singleStep(), 2);
    EXPECT_EQ(window.history().size(), 2);
}

TEST_F(PellixWindowTest, EnterAndEscapeDoNotCloseTheWindow) {
    window.show();
    // Key events are sent only once the window is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&window, key);
        // The seek bar is tried as well because a key it does not use passes on to its parent,
        // where a dialog would treat Enter or Escape as closing.
        QTest::keyClick(window.seekBar(), key);
    }
    EXPECT_TRUE(window.isVisible());
    // A window that is merely visible is not enough: the player must not have been torn down
    // behind it.
    EXPECT_EQ(window.player(), &fake);
    EXPECT_FALSE(fake.called("destroy"));
}

TEST_F(PellixWindowTest, OpenSetsTheSourceOptionsThenPlaysAndStartsTheTimer) {
    window.openMedia(QStringLiteral("/media/clip.mp4"));
    const std::vector<std::string> expected = openCalls("/media/clip.mp4");
    // Only the end of the list is compared, since it begins with the entries made while the window
    // was constructed.
    const std::vector<std::string> tail(fake.calls.end() - static_cast<long>(expected.size()), fake.calls.end());
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(fake.packetSink, &window);
    EXPECT_TRUE(window.seekTimerRunning());
    // Play is disabled because the open has already started playing; Pause takes its place.
    EXPECT_FALSE(enabled(pellix::kIdPlay));
    EXPECT_TRUE(enabled(pellix::kIdPause));
    EXPECT_TRUE(enabled(pellix::kIdOsd));
}

TEST_F(PellixWindowTest, FailedOpenChangesNothing) {
    // Any nonzero result counts as a failed open. The window must then neither ask for play nor
    // start its timer, and the buttons stay as they were.
    fake.openResult = 22;
    window.openMedia(QString());
    EXPECT_FALSE(fake.called("play"));
    EXPECT_FALSE(window.seekTimerRunning());
    EXPECT_FALSE(enabled(pellix::kIdPause));
}

TEST_F(PellixWindowTest, OpeningWhilePlayingStopsFirstButNotWhilePaused) {
    // State 2 is playing and 1 is paused. Only a playing player is stopped before the next open.
    const struct {
        int state;
        bool stopsFirst;
    } cases[] = {{2, true}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Without this, a stop recorded for the first row would be found again in the later ones.
        fake.calls.clear();
        fake.state = c.state;
        window.openMedia(QStringLiteral("next.mp4"));
        const int stop = fake.indexOf("stop");
        const int open = fake.indexOf("open:next.mp4");
        // Shows the open happened at all, which the comparison of the two indexes relies on.
        ASSERT_GE(open, 0);
        if (c.stopsFirst) {
            EXPECT_GE(stop, 0);
            EXPECT_LT(stop, open);
        } else {
            EXPECT_EQ(stop, -1);
        }
    }
}

TEST_F(PellixWindowTest, StopClosesAndLeavesOnlyPlayEnabled) {
    window.openMedia(QStringLiteral("clip.mp4"));
    fake.calls.clear();
    click(pellix::kIdStop);
    // Exactly these two calls in this order: the stream is stopped before it is closed.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop", "close"}));
    EXPECT_TRUE(enabled(pellix::kIdPlay));
    EXPECT_FALSE(enabled(pellix::kIdPause));
    EXPECT_FALSE(enabled(pellix::kIdStop));
    // Stop leaves the timer running, unlike the Close menu item, which ends it.
    EXPECT_TRUE(window.seekTimerRunning());
}

TEST_F(PellixWindowTest, PlayAfterStopOpensTheLastMediaAgainAndPlaysIt) {
    // Reopening must repeat the full sequence, properties included, with the address the window
    // remembered. The fake's state stays 0 throughout, so no extra stop comes before it.
    const std::vector<std::string> reopen = openCalls("clip.mp4");
    window.openMedia(QStringLiteral("clip.mp4"));
    // The first pass ends with the media open again, so the second can press Stop from the same
    // starting point and take the menu route.
    for (bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "menu item" : "button");
        click(pellix::kIdStop);
        fake.calls.clear();
        if (byMenu)
            trigger(pellix::kIdPlay);
        else
            click(pellix::kIdPlay);
        EXPECT_EQ(fake.calls, reopen);
        EXPECT_FALSE(enabled(pellix::kIdPlay));
        EXPECT_TRUE(enabled(pellix::kIdPause));
        EXPECT_TRUE(enabled(pellix::kIdStop));
        EXPECT_TRUE(window.seekTimerRunning());
    }
}

TEST_F(PellixWindowTest, PlayAfterStopWhoseMediaNoLongerOpensLeavesPlayEnabled) {
    window.openMedia(QStringLiteral("clip.mp4"));
    click(pellix::kIdStop);
    // Set only after the first open succeeded, so there is a remembered address that now fails.
    // Play stays enabled, which lets the user try again.
    fake.openResult = 22;
    fake.calls.clear();
    click(pellix::kIdPlay);
    EXPECT_TRUE(fake.called("open:clip.mp4"));
    EXPECT_FALSE(fake.called("play"));
    EXPECT_TRUE(enabled(pellix::kIdPlay));
    EXPECT_FALSE(enabled(pellix::kIdPause));
}

TEST_F(PellixWindowTest, ButtonsAndMenuItemsReachThePlayer) {
    window.openMedia(QStringLiteral("clip.mp4"));
    // Drops the entries from construction and from opening, so the whole list can be compared
    // below.
    fake.calls.clear();
    // The Pause button reaches the player as "togglePlay", not "pause".
    click(pellix::kIdPause);
    click(pellix::kIdSlow);
    click(pellix::kIdFast);
    trigger(pellix::kIdStepFrame);
    trigger(pellix::kIdNextKeyFrame);
    trigger(pellix::kIdRatioFill);
    trigger(pellix::kIdRatioOriginal);
    trigger(pellix::kIdRatio16x9);
    // Last, because it ends playback. It asks only for "stop", whereas the Stop button also closes
    // the player.
    trigger(pellix::kIdClose);
    const std::vector<std::string> expected = {
        "togglePlay", "slower",          "faster",        "stepFrame", "stepKeyFrame",
        "setRatio:-1,-1", "setRatio:0,0", "setRatio:16,9", "stop",
    };
    EXPECT_EQ(fake.calls, expected);
    // The step item steps; it does not rotate the picture as the button with its id does.
    EXPECT_TRUE(fake.filters.empty());
    EXPECT_FALSE(window.seekTimerRunning());
}

TEST_F(PellixWindowTest, RotatePressedFiveTimesLeavesAQuarterTurn) {
    // Each press adds 90 degrees. The fourth completes the turn and sends an empty filter, which
    // removes the rotation, and the fifth starts over. No media needs to be open.
    for (int i = 0; i < 5; ++i) click(pellix::kIdRotate);
    const std::vector<std::string> expected = {"transpose=1", "transpose=2,transpose=2", "transpose=2", "",
                                               "transpose=1"};
    EXPECT_EQ(fake.filters, expected);
}

TEST_F(PellixWindowTest, SeekBarFollowsThePlayingPositionButNotWhileHeld) {
    window.openMedia(QStringLiteral("clip.mp4"));
    // Set by hand, since the fake's play does not change its state, and the bar follows only a
    // playing player.
    fake.state = 2;
    fake.duration_ms = 60000;
    fake.time_ms = 30000;
    window.updateSeekBar();
    // 30,000 of 60,000 ms is position 50.
    EXPECT_EQ(window.seekBar()->value(), 50);

    // While the user holds the handle, an update must not pull it away, so the bar stays at 50
    // although the time has moved to 75 percent.
    window.seekBar()->setSliderDown(true);
    fake.time_ms = 45000;
    window.updateSeekBar();
    EXPECT_EQ(window.seekBar()->value(), 50);

    window.seekBar()->setSliderPosition(20);
    window.seekBar()->setSliderDown(false);
    // Letting go seeks once, to 20 percent of 60,000 ms. The single entry also shows that the
    // earlier update, which moved the bar by itself, did not cause a seek.
    EXPECT_EQ(fake.seeks, (std::vector<int64_t>{12000}));
    window.updateSeekBar();
    // The fake's time is still 45,000 ms, because its seek does not move it, so the released bar
    // follows to 75.
    EXPECT_EQ(window.seekBar()->value(), 75);

    fake.state = 1;  // paused: the bar stays
    // Would be position 10 if the bar still followed.
    fake.time_ms = 6000;
    window.updateSeekBar();
    EXPECT_EQ(window.seekBar()->value(), 75);
}

TEST_F(PellixWindowTest, PageStepOnTheSeekBarSeeks) {
    window.openMedia(QStringLiteral("clip.mp4"));
    fake.duration_ms = 10000;
    // A page step moves the bar from 0 to 5, and 5 percent of 10,000 ms is 500. Steps made without
    // dragging must seek as well.
    window.seekBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(fake.seeks, (std::vector<int64_t>{500}));
}

TEST_F(PellixWindowTest, RecordPictureChangesOnlyWhenStartSucceeds) {
    // Recording creates a directory under the current one, so the test needs a throwaway place.
    InTempDir cwd;
    fake.startEncodeRecordResult = 40;
    click(pellix::kIdRecord);
    // 141 is the idle picture and 142 the recording one; a refused start keeps the idle one and
    // its result stays readable.
    EXPECT_EQ(window.recordPicture(), 141);
    EXPECT_EQ(window.lastEncodeRecordResult(), 40);
    // The store directory is handed over as an absolute path.
    EXPECT_EQ(fake.encodeStoreDir, std::filesystem::current_path().string() + "/record");
    EXPECT_EQ(fake.encodeStoreChannel, "c1");
    EXPECT_EQ(fake.encodeStoreFileDuration, 60);
    // The directory is made before the start is attempted, so it exists even though this start
    // failed.
    EXPECT_TRUE(std::filesystem::is_directory("record"));

    fake.startEncodeRecordResult = 0;
    click(pellix::kIdRecord);
    EXPECT_EQ(window.recordPicture(), 142);

    // The second click left the fake recording, so the same button now stops it and the idle
    // picture returns.
    click(pellix::kIdRecord);
    EXPECT_TRUE(fake.called("stopEncodeRecord"));
    EXPECT_EQ(window.recordPicture(), 141);
}

TEST_F(PellixWindowTest, SnapshotsGoIntoSnapAndTheCurrentDirectory) {
    InTempDir cwd;
    click(pellix::kIdSnap);
    trigger(pellix::kIdSnapJpeg);
    // Ends the test here if a path is missing, since both are indexed below.
    ASSERT_EQ(fake.snaps.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory("snap"));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(fake.snaps[0].rfind("snap/", 0), 0u) << fake.snaps[0];
    EXPECT_EQ(fake.snaps[0].substr(fake.snaps[0].size() - 4), ".bmp");
    // No slash means the JPEG goes straight into the current directory, not into "snap".
    EXPECT_EQ(fake.snaps[1].find('/'), std::string::npos) << fake.snaps[1];
    EXPECT_EQ(fake.snaps[1].substr(fake.snaps[1].size() - 4), ".jpg");
}

TEST_F(PellixWindowTest, OverlayDialogOkSetsSlotZeroAndCancelClearsEveryOverlay) {
    window.openMedia(QStringLiteral("clip.mp4"));
    // Must be set up before the click: the click does not return until the dialog has ended, so
    // the action has to run from inside the dialog's own event loop.
    demotest::whenModal<pellix::AddWordDialog>([](pellix::AddWordDialog& dialog) {
        dialog.textEdit()->setText(QStringLiteral("你好"));
        dialog.xEdit()->setText(QStringLiteral("1920"));
        dialog.boldBox()->setChecked(true);
        dialog.sizeBox()->setCurrentIndex(0);
        dialog.accept();
    });
    click(pellix::kIdOsd);
    // Guards the indexing below and shows that one accepted dialog sets one item.
    ASSERT_EQ(fake.overlays.size(), 1u);
    EXPECT_LT(fake.indexOf("createOsd:8"), fake.indexOf("setOsd:0"));
    EXPECT_EQ(fake.overlays[0].x, 1920);
    EXPECT_EQ(fake.overlays[0].bold, 1);
    // Index 0 of the size list, chosen above, is size 12.
    EXPECT_EQ(fake.overlays[0].fontSize, 12);
    EXPECT_STREQ(fake.overlays[0].text, "你好");

    demotest::whenModal<pellix::AddWordDialog>([](pellix::AddWordDialog& dialog) { dialog.reject(); });
    click(pellix::kIdOsd);
    EXPECT_TRUE(fake.called("clearOsd"));
    // Still the one item from the accepted dialog: cancelling clears the overlays without setting
    // a new one.
    EXPECT_EQ(fake.overlays.size(), 1u);
}

TEST_F(PellixWindowTest, UrlDialogAddsEveryAcceptedAddressToTheHistory) {
    // The same address twice on purpose, to show that the history keeps repeats while the dialog's
    // list does not.
    for (const char* address : {"rtsp://127.0.0.1:8554/a", "rtsp://127.0.0.1:8554/a"}) {
        demotest::whenModal<pellix::UrlDialog>([address](pellix::UrlDialog& dialog) {
            dialog.addressBox()->setEditText(QString::fromLatin1(address));
            dialog.accept();
        });
        trigger(pellix::kIdOpenUrl);
    }
    EXPECT_EQ(window.currentUrl(), QStringLiteral("rtsp://127.0.0.1:8554/a"));
    ASSERT_EQ(window.history().size(), 4);  // the two defaults, then both entries: duplicates kept
    EXPECT_EQ(window.history().at(3), QStringLiteral("rtsp://127.0.0.1:8554/a"));
    EXPECT_TRUE(fake.called("open:rtsp://127.0.0.1:8554/a"));

    // The next dialog offers the initial address first, then each history entry not yet listed.
    QStringList offered;
    // Capturing offered by reference works because the dialog opens and ends within the trigger
    // call below.
    demotest::whenModal<pellix::UrlDialog>([&offered](pellix::UrlDialog& dialog) {
        for (int i = 0; i < dialog.addressBox()->count(); ++i) offered << dialog.addressBox()->itemText(i);
        dialog.reject();
    });
    fake.calls.clear();
    trigger(pellix::kIdOpenUrl);
    // Four history entries give three items: the repeated address is listed once, in last place.
    ASSERT_EQ(offered.size(), 3);
    EXPECT_EQ(offered.at(2), QStringLiteral("rtsp://127.0.0.1:8554/a"));
    EXPECT_TRUE(fake.calls.empty());  // cancelled: nothing opened
}

TEST_F(PellixWindowTest, ClosingTearsThePlayerDownInOrder) {
    window.show();
    window.openMedia(QStringLiteral("clip.mp4"));
    // Leaves only the teardown in the list, so its order can be compared exactly.
    fake.calls.clear();
    window.close();
    // The player is stopped and destroyed before the engine is cleaned up. The list stays readable
    // because the fake belongs to the fixture, not to the window.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop", "destroy", "cleanup"}));
    EXPECT_EQ(window.player(), nullptr);
    EXPECT_FALSE(window.seekTimerRunning());
    // Nothing reaches a destroyed player.
    click(pellix::kIdRotate);
    window.openMedia(QStringLiteral("clip.mp4"));
    // An open after closing adds nothing to the three teardown entries.
    EXPECT_EQ(fake.calls.size(), 3u);
}

TEST_F(PellixWindowTest, DoubleClickOnTheVideoAreaMaximisesTheWindow) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Sent to the video area, the child widget the user actually hits, while the effect is
    // expected on the whole window.
    QTest::mouseDClick(window.videoArea(), Qt::LeftButton);
    // Tests one bit, since the state can combine several flags.
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(PellixWindowTest, ExitMenuItemEndsTheDialog) {
    window.show();
    // Leaving through the menu must also tear the player down, not just hide the window.
    trigger(pellix::kIdExit);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(fake.called("destroy"));
}

}  // namespace
