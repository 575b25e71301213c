// Pellix with the real engine on an X server (run under Xvfb): the video area shows the clip,
// the seek bar follows it, Play after Stop plays it again, snapshots and recordings land in the
// current directory, and closing the window tears everything down without an X error.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <X11/Xlib.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "EngineHooks.h"
#include "MediaFixtures.h"
#include "PellixWindow.h"
#include "VideoWidget.h"

namespace {

namespace fs = std::filesystem;

// Generous: only ends a test that would otherwise hang.
constexpr int kWaitLimit_ms = 30000;

std::atomic<int> g_xErrors{0};
std::atomic<int> g_qtXErrors{0};

int countXError(Display*, XErrorEvent*) {
    ++g_xErrors;
    return 0;
}

void countQtXError(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QStringLiteral("XCB error"), Qt::CaseInsensitive) ||
        message.contains(QStringLiteral("X Error"), Qt::CaseInsensitive))
        ++g_qtXErrors;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// A generated clip, played by Pellix from a fresh current directory.
class PellixX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs an X server (xvfb-run)";
        previousDir_ = fs::current_path();
        fs::current_path(dir_.path());
        spec_.width = 320;
        spec_.height = 240;
        spec_.seconds = 10.0;
        clip_ = dir_.file("clip.mp4");
        ASSERT_TRUE(testsupport::writeClip(clip_, spec_));
        previousXHandler_ = XSetErrorHandler(&countXError);
        previousQtHandler_ = qInstallMessageHandler(&countQtXError);
        g_xErrors = 0;
        g_qtXErrors = 0;
    }
    void TearDown() override {
        qInstallMessageHandler(previousQtHandler_);
        XSetErrorHandler(previousXHandler_);
        fs::current_path(previousDir_);
    }

    // Opens the clip and waits until it plays and its time moves.
    void openAndPlay(pellix::PellixWindow& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.openMedia(QString::fromStdString(clip_));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.player()->getState() == 2 && window.player()->getTime() > 200; },
                                    kWaitLimit_ms));
    }

    // What the screen shows in the video area.
    static QImage grabVideoArea(pellix::PellixWindow& window) {
        QWidget* video = window.videoArea();
        const QPoint origin = video->mapToGlobal(QPoint(0, 0));
        return window.screen()
            ->grabWindow(0, origin.x(), origin.y(), video->width(), video->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Share of the pixels that are not near black.
    static double litShare(const QImage& shot) {
        if (shot.isNull() || shot.width() == 0) return 0.0;
        long lit = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) > 40) ++lit;
        return static_cast<double>(lit) / (static_cast<double>(shot.width()) * shot.height());
    }

    // Share of the pixels that differ between two grabs of the same size.
    static double changedShare(const QImage& a, const QImage& b) {
        if (a.size() != b.size() || a.isNull()) return 0.0;
        long changed = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
        return static_cast<double>(changed) / (static_cast<double>(a.width()) * a.height());
    }

    // Expects the clip's moving picture in the video area: lit, and changing from one grab to the
    // next (what a window left unpainted would show stays still). Answers the first lit grab.
    QImage expectVideoPlays(pellix::PellixWindow& window) {
        QImage first;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                first = grabVideoArea(window);
                return litShare(first) > 0.25;
            },
            kWaitLimit_ms))
            << "the video area is black";
        EXPECT_TRUE(QTest::qWaitFor([&] { return changedShare(first, grabVideoArea(window)) > 0.01; }, kWaitLimit_ms))
            << "the video area does not show the playing clip";
        return first;
    }

    testsupport::TempDir dir_;
    testsupport::ClipSpec spec_;
    std::string clip_;
    fs::path previousDir_;
    XErrorHandler previousXHandler_ = nullptr;
    QtMessageHandler previousQtHandler_ = nullptr;
};

bool isBitmapFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    return in && magic[0] == 'B' && magic[1] == 'M' && fs::file_size(path) > 54;
}

TEST_F(PellixX11Test, PlaysTheClipIntoTheVideoAreaSnapsAndClosesCleanly) {
    pellix::PellixWindow window(pellix::sorvanEngine());
    openAndPlay(window);

    const QImage first = expectVideoPlays(window);
    if (const char* keep = std::getenv("PELLIX_TEST_SCREENSHOT")) first.save(QString::fromLocal8Bit(keep));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.seekBar()->value() > 0; }, kWaitLimit_ms))
        << "the seek bar did not follow the playing position";

    window.button(pellix::kIdSnap)->click();
    fs::path bitmap;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (!fs::is_directory("snap")) return false;
            for (const auto& entry : fs::directory_iterator("snap")) {
                if (entry.path().extension() == ".bmp" && isBitmapFile(entry.path())) {
                    bitmap = entry.path();
                    return true;
                }
            }
            return false;
        },
        kWaitLimit_ms))
        << "no snapshot in ./snap";

    window.close();
    EXPECT_EQ(window.player(), nullptr);
    QTest::qWait(0);
    EXPECT_EQ(g_xErrors.load(), 0);
    EXPECT_EQ(g_qtXErrors.load(), 0);
}

TEST_F(PellixX11Test, PlayAfterStopPlaysTheClipAgain) {
    pellix::PellixWindow window(pellix::sorvanEngine());
    openAndPlay(window);
    window.button(pellix::kIdStop)->click();
    ASSERT_FALSE(window.player()->isOpen());
    ASSERT_TRUE(window.button(pellix::kIdPlay)->isEnabled());

    window.button(pellix::kIdPlay)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.player()->getState() == 2 && window.player()->getTime() > 200; },
                                kWaitLimit_ms))
        << "Play after Stop does not play";
    expectVideoPlays(window);
    window.close();
}

TEST_F(PellixX11Test, RotateThenRecordGivesAnUprightRecording) {
    pellix::PellixWindow window(pellix::sorvanEngine());
    openAndPlay(window);
    window.button(pellix::kIdRotate)->click();
    // The turned picture is on screen once the next frames have passed the filter.
    const int64_t rotatedAt_ms = window.player()->getTime();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.player()->getTime() > rotatedAt_ms + 400; }, kWaitLimit_ms));

    window.button(pellix::kIdRecord)->click();
    if (window.lastEncodeRecordResult() == 40) {
        window.close();
        GTEST_SKIP() << "encoded recording is not in this build yet (startEncodeRecord answers 40)";
    }
    ASSERT_EQ(window.lastEncodeRecordResult(), 0);
    EXPECT_EQ(window.recordPicture(), 142);
    const int64_t recordingFrom_ms = window.player()->getTime();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.player()->getTime() > recordingFrom_ms + 2000; }, kWaitLimit_ms));
    window.button(pellix::kIdRecord)->click();
    EXPECT_EQ(window.recordPicture(), 141);
    window.close();

    // The recording shows the picture as the window did: turned a quarter, so the sides swap. It
    // lies where the README says: record/YYYY_MM_DD/c1_HH_MM_SS.mp4, indexed in ./Dorvane.s3db.
    EXPECT_TRUE(fs::is_regular_file("Dorvane.s3db"));
    const std::regex layout("record/[0-9]{4}_[0-9]{2}_[0-9]{2}/c1_[0-9]{2}_[0-9]{2}_[0-9]{2}\\.mp4");
    int recordings = 0;
    for (const auto& entry : fs::recursive_directory_iterator("record")) {
        if (!entry.is_regular_file() || entry.file_size() == 0) continue;
        EXPECT_TRUE(std::regex_match(entry.path().string(), layout)) << entry.path();
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, entry.path().c_str(), nullptr, nullptr) != 0) continue;
        if (avformat_find_stream_info(format, nullptr) >= 0) {
            const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (video >= 0) {
                ++recordings;
                SCOPED_TRACE(entry.path().string());
                EXPECT_EQ(format->streams[video]->codecpar->width, spec_.height);
                EXPECT_EQ(format->streams[video]->codecpar->height, spec_.width);
            }
        }
        avformat_close_input(&format);
    }
    EXPECT_GT(recordings, 0) << "no recording under ./record";
}

// A host that gets the order wrong: its window is destroyed while the player still plays. The
// player must keep going until it is destroyed.
void playWhileTheWindowGoes(const std::string& clip) {
    const pellix::EngineHooks engine = pellix::sorvanEngine();
    engine.startup();
    auto* host = new pellix::VideoWidget(nullptr);
    host->resize(320, 240);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    av::Sorvan* player = engine.create(host->nativeWindow());
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->open(clip.c_str(), ""), 0);
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->getState() == 2 && player->getTime() > 200; }, kWaitLimit_ms));

    delete host;
    QGuiApplication::sync();
    const int64_t after_ms = player->getTime();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->getTime() > after_ms + 200; }, kWaitLimit_ms))
        << "the player stopped with its window";
    engine.destroy(player);
    engine.cleanup();
}

TEST_F(PellixX11Test, EngineKeepsPlayingWhenItsWindowGoesFirst) {
    // The X errors of drawing into the gone window are only counted here (SetUp's handler).
    playWhileTheWindowGoes(clip_);
    EXPECT_EQ(g_qtXErrors.load(), 0);
}

// With Xlib's default error handler (a host that sets none), the BadWindow of drawing into the
// gone window would end the process but for the engine's own handler.
TEST_F(PellixX11Test, HostWithoutAnXErrorHandlerSurvivesItsWindowGoingFirst) {
    XSetErrorHandler(nullptr);
    playWhileTheWindowGoes(clip_);
}

}  // namespace
