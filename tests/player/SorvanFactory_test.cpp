/*
 * Checks the process-wide side of the engine: creating and destroying players, application
 * properties, where log lines go, the source factory slot and file sinks. Log writers, FFmpeg's
 * log callback, the working directory and the properties belong to the whole process, so tests
 * that change the directory or install a writer undo that before they end. Log output is checked
 * by its text, captured from the standard streams or read back from a file.
 */
#include "SorvanFactory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "FileMediaSink.h"
#include "FileUtil.h"
#include "Log.h"
#include "MediaFixtures.h"
#include "MediaSourceFactory.h"
#include "SorvanCore.h"

namespace {

TEST(SorvanFactoryTest, DestroyOfNullLeavesLivePlayersAlone) {
    av::SorvanFactory::startup();
    av::Sorvan* player = av::SorvanFactory::create(nullptr);
    ASSERT_NE(player, nullptr);
    av::SorvanFactory::destroy(nullptr);
    // Setting and reading back a property shows that the player still works after the null
    // destroy; state 0 is that of a player that has opened nothing.
    EXPECT_TRUE(player->setProp("custom.key", "1"));
    EXPECT_TRUE(player->existProp("custom.key"));
    EXPECT_EQ(player->getState(), 0);
    av::SorvanFactory::destroy(player);
    av::SorvanFactory::cleanup();
}

TEST(SorvanFactoryTest, ApplicationProperties) {
    char buffer[8];
    // A null buffer or a size of 0 gives the error value, while an absent key is no error: it
    // returns 0 and empties the buffer.
    EXPECT_EQ(av::SorvanFactory::getProp("x", nullptr, 8), 0xFFFFFFFFu);
    EXPECT_EQ(av::SorvanFactory::getProp("x", buffer, 0), 0xFFFFFFFFu);

    // Old text in the buffer proves that the lookup of an absent key overwrites it.
    std::strcpy(buffer, "stale");
    EXPECT_EQ(av::SorvanFactory::getProp("factory.absent", buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(av::SorvanFactory::existProp("factory.absent"));

    EXPECT_TRUE(av::SorvanFactory::setProp("factory.name", "longer-than-eight"));
    EXPECT_TRUE(av::SorvanFactory::existProp("factory.name"));
    // A value that is cut still returns 0, so the result does not tell a caller that text was
    // lost: of 17 characters, 7 and the terminator fit into 8 bytes.
    EXPECT_EQ(av::SorvanFactory::getProp("factory.name", buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "longer-") << "cut to size - 1 and terminated";

    EXPECT_FALSE(av::SorvanFactory::setProp(nullptr, "1"));
    EXPECT_FALSE(av::SorvanFactory::existProp(nullptr));
}

// Writes a file for the length of a test and removes it after.
class ScopedFile {
public:
    ScopedFile(std::string path, const std::string& text) : path_(std::move(path)) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the constructor returns.
        std::ofstream(path_) << text;
    }
    ~ScopedFile() { std::remove(path_.c_str()); }

private:
    std::string path_;
};

// The engine's ini files are found beside the program, whatever the working directory.
TEST(SorvanFactoryTest, StartupReadsItsFilesBesideTheProgram) {
    const std::string programDir = comn::getModuleDirectory();
    const std::string beside = comn::joinPath(programDir, "Sorvan.ini");
    // Going on would overwrite a real Sorvan.ini and delete it at the end, and a SorvanLog.ini
    // could send the log elsewhere.
    if (comn::fileExists(beside) || comn::fileExists(comn::joinPath(programDir, "SorvanLog.ini"))) {
        GTEST_SKIP() << "the program's directory already holds the engine's ini files";
    }
    ScopedFile besideFile(beside, "[startupprobe]\nbeside=1\n");
    testsupport::TempDir dir;
    // Declared after the directory, so the file is removed before the directory that holds it.
    ScopedFile workingFile(dir.file("Sorvan.ini"), "[startupprobe]\nworking=1\n");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    // Without "SorvanLog.ini" the log goes to standard error with a time stamp, each line once,
    // and FFmpeg's messages go through it.
    testing::internal::CaptureStdout();
    // Capturing starts before startup, because the line that startup itself logs is checked too.
    testing::internal::CaptureStderr();
    av::SorvanFactory::startup();
    CLog::info("startup probe line\n");
    av_log(nullptr, AV_LOG_WARNING, "ffmpeg probe line\n");
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    av::SorvanFactory::enableLog("");
    av::SorvanFactory::cleanup();
    ASSERT_EQ(chdir(previous), 0);

    // Asked after cleanup, so the properties read at startup must outlive it. Section and key are
    // joined by a dot.
    EXPECT_TRUE(av::SorvanFactory::existProp("startupprobe.beside"));
    EXPECT_FALSE(av::SorvanFactory::existProp("startupprobe.working"));
    EXPECT_NE(logged.find("SorvanFactory::startup.\n"), std::string::npos) << logged;
    const size_t probe = logged.find("startup probe line\n");
    ASSERT_NE(probe, std::string::npos) << logged;
    EXPECT_GT(probe, 0u) << "time stamp before the text";
    EXPECT_EQ(logged.find("startup probe line\n", probe + 1), std::string::npos) << "once: " << logged;
    EXPECT_EQ(output, "") << "one writer only";
    const std::string ffmpegLine = "warning | ffmpeg probe line\n";
    const size_t ffmpegAt = logged.find(ffmpegLine);
    EXPECT_NE(ffmpegAt, std::string::npos) << logged;
    // The search resumes behind the first hit and leaves out the level, so a second copy in
    // another format is found as well.
    EXPECT_EQ(logged.find("ffmpeg probe line\n", ffmpegAt + ffmpegLine.size()), std::string::npos) << "once: " << logged;
}

std::atomic<int> g_logged{0};

void countLine(int, const char*, int, int) {
    ++g_logged;
}

// The counter stays at 1 after the second line, so an empty path removes a callback set directly
// on CLog, not just writers that enableLog made.
TEST(SorvanFactoryTest, EmptyLogPathRemovesEveryWriter) {
    CLog::setCallback(&countLine);
    CLog::info("one\n");
    EXPECT_EQ(g_logged.load(), 1);
    av::SorvanFactory::enableLog("");
    CLog::info("two\n");
    EXPECT_EQ(g_logged.load(), 1);
}

TEST(SorvanFactoryTest, FfmpegWarningsAndErrorsGoToFfmpegLog) {
    testsupport::TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    // The log path and the working directory name the same directory, so ffmpeg.log is found below
    // whichever of the two decides its place.
    av::SorvanFactory::enableLog(dir.file("engine.log").c_str());
    av_log(nullptr, AV_LOG_ERROR, "broken stream %d of %s\n", 7, "nine");
    av_log(nullptr, AV_LOG_INFO, "quiet detail\n");
    // FFmpeg's log callback and level are global; both are put back so that later tests do not log
    // through the engine.
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    av::SorvanFactory::enableLog("");

    std::ifstream in(dir.file("ffmpeg.log"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(chdir(previous), 0);
    // The exact match shows three things: the arguments are formatted in, no time stamp or level
    // is added, and the information line is left out.
    EXPECT_EQ(text, "broken stream 7 of nine\n");
}

// Only its address matters to the test below, which compares pointers and opens no media.
class NullFactory : public av::MediaSourceFactory {
public:
    av::MediaSource* create(const std::string&, const std::string&) override { return nullptr; }
    void destroy(av::MediaSource*) override {}
};

TEST(SorvanCoreTest, SourceFactoryAndFileSinks) {
    EXPECT_EQ(av::SorvanCore::getMediaSourceFactory(), nullptr);
    auto factory = std::make_shared<NullFactory>();
    av::SorvanCore::setMediaSourceFactory(factory);
    EXPECT_EQ(av::SorvanCore::getMediaSourceFactory(), factory);
    // Empties the slot again, since a factory left behind would be seen by later tests in the
    // process.
    av::SorvanCore::setMediaSourceFactory(nullptr);
    EXPECT_EQ(av::SorvanCore::getMediaSourceFactory(), nullptr);

    testsupport::TempDir dir;
    std::shared_ptr<av::FileMediaSink> sink = av::SorvanCore::createFileMediaSink(dir.file("out.mp4").c_str());
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->isOpen());
    sink->close();
    // A null or empty path gives no sink at all, rather than one that is not open.
    EXPECT_EQ(av::SorvanCore::createFileMediaSink(nullptr), nullptr);
    EXPECT_EQ(av::SorvanCore::createFileMediaSink(""), nullptr);
}

}  // namespace
