/*
 * Sends messages through av_log and checks what reaches the logger, who holds the route and what
 * lands in a copy file. A message passes from av_log through the callback that install() puts in
 * place to CLog, whose own callback appends it to a list under a mutex; a test then drains the
 * list and compares level and text. FFmpeg's callback and level and CLog's callback are shared by
 * the whole process, so the fixture sets them before a test and puts them back after it.
 */
#include "FfmpegLogRoute.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Log.h"
#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

struct Line {
    int level;
    std::string text;
};

std::mutex g_linesLock;
std::vector<Line> g_lines;

// Builds the string from pointer and length, so a terminating zero is not relied on.
void collect(int level, const char* text, int length, int) {
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.push_back({level, std::string(text, static_cast<size_t>(length))});
}

// The swap empties the shared list under the lock, so a call returns the lines logged since the
// previous call and a test can check one message at a time.
std::vector<Line> takeLines() {
    std::lock_guard<std::mutex> guard(g_linesLock);
    std::vector<Line> lines;
    lines.swap(g_lines);
    return lines;
}

// An FFmpeg object as FFmpeg sees one: a pointer to its class first.
AVClass testerClass() {
    AVClass avClass{};
    avClass.class_name = "tester";
    // FFmpeg asks item_name for the name it prints in front of a message, and the default function
    // returns class_name. That is where "tester" in the expected texts comes from.
    avClass.item_name = av_default_item_name;
    avClass.version = LIBAVUTIL_VERSION_INT;
    return avClass;
}
const AVClass kTesterClass = testerClass();
struct Tester {
    const AVClass* avClass = &kTesterClass;
};

// FFmpeg's log is the process's: each test leaves it as FFmpeg starts.
class FfmpegLogRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLog::reset();
        CLog::setCallback(&collect);
        // Throws away lines left over from an earlier test, which would upset the counts.
        takeLines();
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
    }
    void TearDown() override {
        // A test that stops early at an ASSERT may leave the copy running, so it is ended here as
        // well.
        ffmpeg::LogRoute::copyWarningsTo(nullptr);
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
        CLog::reset();
    }

    Tester tester;
};

TEST_F(FfmpegLogRouteTest, MessagesReachTheLoggerAtTheirLevelWithTheirSource) {
    ASSERT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine));
    struct Row {
        int ffmpegLevel;
        int loggerLevel;  // -1: dropped at FFmpeg's default level
    };
    const Row rows[] = {
        {AV_LOG_PANIC, CLog::kFatal},  {AV_LOG_FATAL, CLog::kFatal},  {AV_LOG_ERROR, CLog::kError},
        {AV_LOG_WARNING, CLog::kWarning}, {AV_LOG_INFO, CLog::kDebug}, {AV_LOG_VERBOSE, -1},
        {AV_LOG_DEBUG, -1},
    };
    // The address of the tester object differs from run to run, hence a pattern for it rather than
    // fixed text.
    const std::regex fromTester("\\[tester @ 0x[0-9a-f]+\\] message 7\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ffmpegLevel);
        av_log(&tester, row.ffmpegLevel, "message %d\n", 7);
        const std::vector<Line> lines = takeLines();
        // FFmpeg's numbers grow as messages get less severe, so VERBOSE and DEBUG lie above the
        // INFO level set in SetUp and no line may arrive.
        if (row.loggerLevel < 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, row.loggerLevel);
        EXPECT_TRUE(std::regex_match(lines[0].text, fromTester)) << lines[0].text;
    }

    av_log_set_level(AV_LOG_DEBUG);
    // With a null object there is no class to name, so the text arrives without a bracketed
    // prefix.
    av_log(nullptr, AV_LOG_DEBUG, "finer\n");
    const std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 1u) << "FFmpeg's own level lets its debug lines through";
    EXPECT_EQ(lines[0].level, CLog::kDebug);
    EXPECT_EQ(lines[0].text, "finer\n");
}

TEST_F(FfmpegLogRouteTest, PiecesOfALineAreLoggedAsOneLine) {
    ASSERT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine));
    av_log(&tester, AV_LOG_INFO, "frame I:%d ", 1);
    av_log(&tester, AV_LOG_WARNING, "Avg QP:%d", 20);
    EXPECT_TRUE(takeLines().empty()) << "nothing before the line ends";
    // The newline ends the line. The pieces came at INFO, WARNING and INFO, so the joined line is
    // logged once at WARNING, with the prefix in front of the first piece and not repeated.
    av_log(&tester, AV_LOG_INFO, " size:%d\n", 300);
    const std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, CLog::kWarning) << "the most severe of its pieces";
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("\\[tester @ 0x[0-9a-f]+\\] frame I:1 Avg QP:20 size:300\n")))
        << lines[0].text;
}

TEST_F(FfmpegLogRouteTest, TheRouteGoesToTheHighestRankThatAskedForIt) {
    // FFmpeg's default callback prints to stderr, so capturing it shows whether asking for the
    // holder caused any output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ffmpeg::LogRoute::holder(), ffmpeg::LogRoute::kNone);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "FFmpeg's own callback ignores the probe";

    EXPECT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kStore));
    EXPECT_EQ(ffmpeg::LogRoute::holder(), ffmpeg::LogRoute::kStore);
    // The ranks rise from kEncoder through kStore to kEngine. A refused install returns false and
    // the holder stays as it was.
    EXPECT_FALSE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEncoder)) << "a lower rank leaves it";
    EXPECT_EQ(ffmpeg::LogRoute::holder(), ffmpeg::LogRoute::kStore);
    EXPECT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kStore)) << "already there";
    EXPECT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine)) << "a higher rank takes it";
    EXPECT_EQ(ffmpeg::LogRoute::holder(), ffmpeg::LogRoute::kEngine);
    EXPECT_TRUE(takeLines().empty()) << "the probes are never logged";

    // Setting the callback directly bypasses LogRoute, and holder() must still notice: its answer
    // follows the callback now in place, not the last successful install.
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(ffmpeg::LogRoute::holder(), ffmpeg::LogRoute::kNone) << "a host's own callback replaced it";
}

TEST_F(FfmpegLogRouteTest, WarningsAndErrorsAreCopiedToAFileAsFfmpegWroteThem) {
    testsupport::TempDir dir;
    const std::string path = dir.file("ffmpeg.log");
    ASSERT_TRUE(ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine));
    ffmpeg::LogRoute::copyWarningsTo(path.c_str());
    av_log(&tester, AV_LOG_ERROR, "broken stream %d of %s\n", 7, "nine");
    av_log(&tester, AV_LOG_INFO, "quiet detail\n");
    av_log(nullptr, AV_LOG_WARNING, "odd\n");
    ffmpeg::LogRoute::copyWarningsTo(nullptr);
    av_log(nullptr, AV_LOG_ERROR, "after\n");
    // The copy has the bare message without the "[tester @ ...]" prefix. The INFO line is not
    // severe enough for it, and "after" came once copying had ended.
    EXPECT_EQ(foundationtest::readAll(path), "broken stream 7 of nine\nodd\n");
    EXPECT_EQ(takeLines().size(), 4u) << "the logger gets them all";
}

}  // namespace
