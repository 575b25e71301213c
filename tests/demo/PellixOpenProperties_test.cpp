// The properties Pellix sets before every open, on the real engine against a live camera: the
// stream analysis they bound opens it without FFmpeg asking for more.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "LivePeers.h"
#include "MediaFixtures.h"
#include "PellixLogic.h"
#include "SorvanFactory.h"

namespace {

// Generous: only ends a test that would otherwise hang.
constexpr auto kWaitLimit = std::chrono::seconds(30);

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PellixOpenPropertiesTest, AnRtspCameraOpensWithoutAWarningAboutItsAnalysis) {
    testsupport::RtspCamera camera(25);
    if (camera.modulesMissing()) GTEST_SKIP() << camera.unavailable();
    ASSERT_EQ(camera.unavailable(), "");
    // The engine's log file, with FFmpeg's lines in it, and its copy of FFmpeg's warnings land in
    // the current directory.
    testsupport::TempDir dir;
    char previous[4096] = {};
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");  // the file alone, not standard error too
    av::SorvanFactory::enableLog(dir.file("engine.log").c_str());
    av::Sorvan* player = av::SorvanFactory::create(nullptr);
    for (const pellix::OpenProperty& property : pellix::kOpenProperties) {
        ASSERT_TRUE(player->setProp(property.name, property.value));
    }
    ASSERT_EQ(player->open(camera.url().c_str(), ""), 0);
    // The format is known once the stream analysis is over.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    av::MediaFormat format;
    while (player->getFormat(format) && format.codec == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(format.codec, 0) << "the camera did not open";
    av::SorvanFactory::destroy(player);
    av::SorvanFactory::enableLog("");
    av::SorvanFactory::cleanup();
    ASSERT_EQ(chdir(previous), 0);

    const std::string log = readFile(dir.file("engine.log"));
    EXPECT_NE(log.find("open end"), std::string::npos) << log;
    EXPECT_EQ(log.find("consider increasing"), std::string::npos) << log;
    EXPECT_EQ(readFile(dir.file("ffmpeg.log")).find("consider increasing"), std::string::npos);
}

}  // namespace
