/*
 * Exercises the static CLog logger through its console, standard error, file and callback outputs,
 * with settings coming from an ini text or from direct calls. Writers live in state shared by the
 * whole process, so the fixture resets CLog around each test and gives it a temporary directory.
 * Most tests install a writer, log one message per level, and compare the captured stream or the
 * file read back, with time stamps replaced by fixed letters. The file tests go on to cover
 * directory creation, rolling by size, retry after a failed open and writes from several threads.
 */
#include "Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileUtil.h"
#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

using foundationtest::readAll;
using foundationtest::writeText;

// Replaces the leading stamps of each line by "D " (date-time) or "T " (time of day).
std::string normaliseStamps(const std::string& text) {
    // Both patterns match only at the start of the text or after a newline, so digits inside a
    // message are left alone. The newline is part of the match, and $1 puts it back. For example
    // "12:30:05.7 info | i" becomes "T info | i".
    static const std::regex dateTime("(^|\n)\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{1,3} ");
    static const std::regex timeOnly("(^|\n)\\d{2}:\\d{2}:\\d{2}\\.\\d{1,3} ");
    std::string out = std::regex_replace(text, dateTime, "$1D ");
    return std::regex_replace(out, timeOnly, "$1T ");
}

// Logs in rising order of severity with a different letter for each level, so the output shows
// directly which levels passed the filter.
void logEveryLevel() {
    CLog::debug("d\n");
    CLog::info("i\n");
    CLog::warning("w\n");
    CLog::error("e\n");
    CLog::fatal("f\n");
}

// Runs the process in a directory and returns to the previous one afterwards.
class ScopedCwd {
public:
    // The initialiser reads the old directory before the body changes it; the other way round the
    // destructor would have nothing to return to.
    explicit ScopedCwd(const std::string& dir) : previous_(comn::getCurrentDirectory()) {
        EXPECT_EQ(0, chdir(dir.c_str()));
    }
    // A test declares this object in its own body, so it leaves the directory before the fixture
    // destroys dir_.
    ~ScopedCwd() { EXPECT_EQ(0, chdir(previous_.c_str())); }

private:
    std::string previous_;
};

class LogTest : public ::testing::Test {
protected:
    // Reset on both sides: a writer left by an earlier test would add output here, and one left
    // behind would keep pointing at this test's directory.
    void SetUp() override { CLog::reset(); }
    void TearDown() override { CLog::reset(); }

    // Overwrites the same log.ini at each call and returns the result of loadConfig, where 0 means
    // the text was read, even if it enabled no writer.
    int configure(const std::string& ini) {
        std::string path = dir_.file("log.ini");
        writeText(path, ini);
        return CLog::loadConfig(path.c_str());
    }

    testsupport::TempDir dir_;
};

TEST_F(LogTest, NothingIsWrittenWithoutConfiguration) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logEveryLevel();
    // Level 7 lies above fatal, and without a writer it is dropped like the rest.
    CLog::log(7, "%s\n", "x");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(LogTest, ConsoleConfigurationTable) {
    struct Row {
        const char* section;
        const char* expected;
    };
    // Level is a threshold: "warning" drops d and i and lets the three above through. The "level |
    // " prefix appears only together with a stamp, so a missing, empty or unknown Format leaves
    // the bare message.
    const Row rows[] = {
        {"Enabled=true\nLevel=warning\nFormat=datetime\n", "D warning | w\nD error | e\nD fatal | f\n"},
        {"Enabled=1\nLevel=info\nFormat=time\n", "T info | i\nT warning | w\nT error | e\nT fatal | f\n"},
        {"Enabled=true\nLevel=error\n", "e\nf\n"},
        {"Enabled=true\nLevel=debug\nFormat=\n", "d\ni\nw\ne\nf\n"},
        // Only the first word of a value counts.
        {"Enabled=true now\nLevel=fatal junk\n", "f\n"},
        {"Enabled= true\nLevel=  error\n", "e\nf\n"},
        // Names are exact: an unknown level is "all", TRUE is not true.
        {"Enabled=true\nLevel=Info\n", "d\ni\nw\ne\nf\n"},
        {"Enabled=TRUE\n", ""},
        {"Enabled=yes\n", ""},
        {"Level=all\n", ""},
        // A blank before or after the key makes another key.
        {" Enabled=true\n", ""},
        {"Enabled =true\n", ""},
        // Both bits: the date-time stamp wins. A blank after the comma ends the word.
        {"Enabled=true\nLevel=fatal\nFormat=datetime,time\n", "D fatal | f\n"},
        {"Enabled=true\nLevel=fatal\nFormat=time, datetime\n", "T fatal | f\n"},
        {"Enabled=true\nLevel=fatal\nFormat=bogus,,time\n", "T fatal | f\n"},
        {"Enabled=true\nLevel=fatal\nFormat=bogus\n", "f\n"},
        // Written on Windows.
        {"Enabled=true\r\nLevel=error\r\nFormat=time\r\n", "T error | e\nT fatal | f\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        // There is no reset between rows, so each load must also replace what the row before
        // installed. The TRUE row shows it: the row before it printed all five levels, yet nothing
        // may come out now.
        ASSERT_EQ(0, configure(std::string("[Console]\n") + row.section));
        testing::internal::CaptureStdout();
        logEveryLevel();
        EXPECT_EQ(row.expected, normaliseStamps(testing::internal::GetCapturedStdout()));
    }
}

TEST_F(LogTest, MissingOrForeignSectionsInstallNothing) {
    // Section names are matched by case as well, so "[console]" counts as foreign.
    const char* files[] = {
        "",
        "[Other]\nEnabled=true\n",
        "[console]\nEnabled=true\n",
        "Enabled=true\n",  // before any section
    };
    for (const char* ini : files) {
        SCOPED_TRACE(ini);
        ASSERT_EQ(0, configure(ini));
        testing::internal::CaptureStdout();
        logEveryLevel();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
}

TEST_F(LogTest, DebugSectionGoesToStandardErrorOnlyWhenEnabled) {
    // [Debug] has a level but no Enabled key, and a level alone does not switch a writer on.
    ASSERT_EQ(0, configure("[Console]\nEnabled=true\nLevel=fatal\n[Debug]\nLevel=all\n"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logEveryLevel();
    EXPECT_EQ("f\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // This text has no [Console] section, so the empty standard output below shows that the
    // console writer of the first load is gone.
    ASSERT_EQ(0, configure("[Debug]\nEnabled=true\nLevel=error\nFormat=datetime\n"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logEveryLevel();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("D error | e\nD fatal | f\n", normaliseStamps(testing::internal::GetCapturedStderr()));
}

TEST_F(LogTest, UnreadableConfigurationKeepsWriters) {
    // A writer is installed first, so the capture at the end can prove that none of the four loads
    // below removed it.
    ASSERT_EQ(0, CLog::setWriter(CLog::kConsole, CLog::kError, 0));
    EXPECT_EQ(2, CLog::loadConfig(dir_.file("missing.ini").c_str()));
    EXPECT_EQ(2, CLog::loadConfig(dir_.path().c_str()));  // a directory cannot be read
    // A null or empty path is no error: it answers 0 and changes nothing, unlike a path that
    // cannot be read.
    EXPECT_EQ(0, CLog::loadConfig(nullptr));
    EXPECT_EQ(0, CLog::loadConfig(""));
    testing::internal::CaptureStdout();
    logEveryLevel();
    EXPECT_EQ("e\nf\n", testing::internal::GetCapturedStdout());
}

TEST_F(LogTest, SetWriterKinds) {
    EXPECT_EQ(0, CLog::setWriter(CLog::kNone, 0, 0));
    // The callback kind is known but refused here, with the same result as kinds outside the
    // range; a callback is installed by setCallback.
    EXPECT_EQ(22, CLog::setWriter(CLog::kCallback, 0, 0));
    EXPECT_EQ(22, CLog::setWriter(-1, 0, 0));
    EXPECT_EQ(22, CLog::setWriter(5, 0, 0));
    testing::internal::CaptureStdout();
    logEveryLevel();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(LogTest, LevelNamesOfOutOfRangeLevels) {
    // Names are clamped at both ends: anything below the range reads as "all" and anything above
    // it as "fatal".
    EXPECT_STREQ("all", CLog::levelName(-3));
    EXPECT_STREQ("all", CLog::levelName(0));
    EXPECT_STREQ("warning", CLog::levelName(3));
    EXPECT_STREQ("fatal", CLog::levelName(5));
    EXPECT_STREQ("fatal", CLog::levelName(42));

    ASSERT_EQ(0, CLog::setWriter(CLog::kConsole, CLog::kAll, CLog::kFormatTime));
    testing::internal::CaptureStdout();
    // Messages are not clamped in the same way. Level -1 is dropped even by a writer set to kAll,
    // while level 9 is written and labelled "fatal".
    CLog::log(-1, "below every slot\n");
    CLog::log(9, "high\n");
    EXPECT_EQ("T fatal | high\n", normaliseStamps(testing::internal::GetCapturedStdout()));
}

TEST_F(LogTest, StampsHaveUnpaddedMilliseconds) {
    // The milliseconds carry no leading zeros: 7 ms ends in ".7", and ".007" would not match. This
    // is why normaliseStamps accepts one to three digits.
    EXPECT_TRUE(std::regex_match(CLog::dateTimeStamp(),
                                 std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.(0|[1-9]\\d{0,2})")));
    EXPECT_TRUE(std::regex_match(CLog::timeStamp(), std::regex("\\d{2}:\\d{2}:\\d{2}\\.(0|[1-9]\\d{0,2})")));
}

// recordLine has no context argument, so it must collect into a global; a test that uses it has to
// clear the list first.
std::vector<std::string> g_callbackLines;

void recordLine(int level, const char* text, int length, int format) {
    // Builds "level:format:text" and takes exactly length characters of the text.
    g_callbackLines.push_back(std::to_string(level) + ":" + std::to_string(format) + ":" + std::string(text, length));
}

TEST_F(LogTest, CallbackSlotGetsEveryMessageBare) {
    g_callbackLines.clear();
    CLog::setCallback(&recordLine);
    // The text arrives already formatted, but with no stamp and with format 0. Level 0 is
    // delivered too, and after setCallback(nullptr) nothing more is.
    CLog::info("n=%d\n", 7);
    CLog::log(0, "x");
    CLog::setCallback(nullptr);
    CLog::info("dropped\n");
    EXPECT_EQ((std::vector<std::string>{"2:0:n=7\n", "0:0:x"}), g_callbackLines);
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
    std::string path = dir_.file("long.log");
    ASSERT_EQ(0, CLog::setFile(path.c_str(), 10, 2));
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, 0));
    // The second writer adds a stamp and level name, so the same long texts are also checked with
    // a prefix in front.
    ASSERT_EQ(0, CLog::setWriter(CLog::kDebugger, CLog::kAll, CLog::kFormatDateTime));
    std::string expected;
    testing::internal::CaptureStderr();
    // The lengths lie just below, at and just above 1024, where a fixed buffer would cut, and one
    // lies far beyond.
    for (size_t n : {1023u, 1024u, 1025u, 70000u}) {
        // Each length gets its own letter, for example 1023 % 26 = 9 gives 'j' and 70000 % 26 = 8
        // gives 'i', so a cut or mixed text shows in the comparison. There is no newline, which
        // makes the file the plain concatenation of the texts.
        std::string text(n, 'a' + static_cast<char>(n % 26));
        CLog::info("%s", text.c_str());
        expected += text;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(expected, readAll(path));
    EXPECT_NE(std::string::npos, err.find("info | " + std::string(70000, 'a' + 70000 % 26)));
}

TEST_F(LogTest, FileSectionCreatesDirectoriesAndAppends) {
    // None of the directories a, b and c exists yet; the writer has to create them.
    std::string path = dir_.file("a/b/c/app.log");
    writeText(dir_.file("log.ini"), "[File]\nEnabled=true\nLevel=info\nFileName=" + path + "\n");
    ASSERT_EQ(0, CLog::loadConfig(dir_.file("log.ini").c_str()));
    CLog::debug("no\n");
    CLog::info("one\n");
    // The reset drops the writer, so the second load opens the file anew. "one" surviving proves
    // that opening appends and does not truncate.
    CLog::reset();
    ASSERT_EQ(0, CLog::loadConfig(dir_.file("log.ini").c_str()));
    CLog::error("two\n");
    EXPECT_EQ("one\ntwo\n", readAll(path));
}

TEST_F(LogTest, RelativeFileNameIsResolvedAgainstTheCurrentDirectory) {
    // The relative name has to land below dir_, where the check looks for it.
    ScopedCwd cwd(dir_.path());
    ASSERT_EQ(0, configure("[File]\nEnabled=1\nFileName=logs/x/run.log\nFormat=time\n"));
    CLog::warning("hello\n");
    EXPECT_EQ("T warning | hello\n", normaliseStamps(readAll(dir_.file("logs/x/run.log"))));
}

TEST_F(LogTest, FileWriterWithoutNameWritesAppLog) {
    // The default name is relative, so the working directory decides where app.log appears.
    ScopedCwd cwd(dir_.path());
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, 0));
    CLog::info("default\n");
    EXPECT_EQ("default\n", readAll(dir_.file("app.log")));

    // setFile with no name also means "app.log".
    ASSERT_EQ(0, CLog::setFile(nullptr, 0, 0));
    // Opening app.log again appends, and limits of 0 do not make the file roll after a line.
    CLog::info("again\n");
    EXPECT_EQ("default\nagain\n", readAll(dir_.file("app.log")));
}

TEST_F(LogTest, SetFileReopensAnInstalledWriter) {
    // setFile comes before the writer here, so the name is kept until setWriter installs one.
    ASSERT_EQ(0, CLog::setFile(dir_.file("first.log").c_str(), 1, 1));
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, 0));
    CLog::info("1\n");
    // With a writer installed, setFile takes effect at once: the next line goes to the new file
    // and the old file keeps what it had.
    ASSERT_EQ(0, CLog::setFile(dir_.file("second.log").c_str(), 1, 1));
    CLog::info("2\n");
    EXPECT_EQ("1\n", readAll(dir_.file("first.log")));
    EXPECT_EQ("2\n", readAll(dir_.file("second.log")));
}

TEST_F(LogTest, RollsAtMaxSizeAndKeepsRollCountFiles) {
    std::string path = dir_.file("roll.log");
    ASSERT_EQ(0, configure("[File]\nEnabled=true\nFileName=" + path + "\nMaxSize=1\nRollCount=3\n"));
    // 999 characters and the newline make 1000 bytes a line, which keeps the size arithmetic
    // exact.
    const std::string line(999, 'x');
    const size_t kLinesPerFile = (1048576 + 999) / 1000;  // the first line that reaches 1 MB rolls
    for (size_t i = 0; i < kLinesPerFile; ++i) {
        CLog::info("%s\n", line.c_str());
    }
    // The roll follows the write that reaches the limit, so the full file already has its number
    // and no current file exists until the next message.
    EXPECT_FALSE(comn::fileExists(path));
    EXPECT_EQ(kLinesPerFile * 1000, readAll(path + ".1").size());
    CLog::info("next\n");
    EXPECT_EQ("next\n", readAll(path));

    // Four more rolls: only the numbered files 1 to 3 are kept.
    CLog::removeWriters();
    // This writer is used directly, after CLog has let go of the same path. The file still holds
    // the five bytes of "next\n", which move into the first roll.
    detail::FileLogWriter writer(path.c_str());
    // The limit is in bytes here, while the MaxSize=1 above meant 1 MB. Each five-byte text
    // therefore reaches it and rolls.
    writer.setLimits(5, 3);
    for (const char* text : {"aaaaa", "bbbbb", "ccccc", "ddddd"}) {
        writer.write(CLog::kInfo, text, 5, 0);
    }
    // The newest file is number 1. "aaaaa" moved from .1 to .2 to .3 with the following rolls and
    // was dropped by the fourth.
    EXPECT_EQ("ddddd", readAll(path + ".1"));
    EXPECT_EQ("ccccc", readAll(path + ".2"));
    EXPECT_EQ("bbbbb", readAll(path + ".3"));
    EXPECT_FALSE(comn::fileExists(path + ".4"));
}

TEST_F(LogTest, HugeMaxSizeDoesNotWrapToZero) {
    std::string path = dir_.file("big.log");
    // 4096 MB would be 2^32 bytes: zero in 32 bits, so every line would roll.
    ASSERT_EQ(0, CLog::setFile(path.c_str(), 4096, 2));
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, 0));
    CLog::info("a\n");
    CLog::info("b\n");
    EXPECT_EQ("a\nb\n", readAll(path));
    EXPECT_FALSE(comn::fileExists(path + ".1"));
}

TEST_F(LogTest, UnopenableFileDropsMessagesAndRetries) {
    // A regular file in the middle of the path makes it impossible to create the directory below
    // it, whatever rights the test runs with.
    std::string blocker = dir_.file("blocker");
    writeText(blocker, "a regular file where a directory should be");
    std::string path = blocker + "/sub/app.log";
    ASSERT_EQ(0, CLog::setFile(path.c_str(), 1, 1));
    // Installing the writer still answers 0, so a file that cannot be opened is not reported to
    // the caller.
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, 0));
    CLog::info("lost\n");
    ASSERT_TRUE(comn::deleteFile(blocker));
    // Opening is tried again when a message arrives, including the creation of the directories.
    // The earlier message was not kept, so only this one is in the file.
    CLog::info("kept\n");
    EXPECT_EQ("kept\n", readAll(path));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    std::string path = dir_.file("threads.log");
    // 2400 lines of at most 223 bytes come to about 0.5 MB, far below 10 MB, so no roll can move
    // lines out of the file that is read back.
    ASSERT_EQ(0, CLog::setFile(path.c_str(), 10, 2));
    ASSERT_EQ(0, CLog::setWriter(CLog::kFile, CLog::kAll, CLog::kFormatTime));
    const int kThreads = 8;
    const int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread 0 writes only 'a', thread 1 only 'b' and so on, so a piece of another
            // thread's line is recognisable.
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                CLog::info("%d %s\n", t, body.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream in(readAll(path));
    std::string line;
    int count = 0;
    // The back reference demands 199 repeats of the captured letter, so the body must be exactly
    // 200 equal characters.
    const std::regex shape("\\d{2}:\\d{2}:\\d{2}\\.\\d{1,3} info \\| (\\d) ([a-h])\\2{199}");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        // Ties the thread number to its letter: "2" must be followed by a body of 'c'. A line
        // joined from two threads would fail here even with the right length.
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
        ++count;
    }
    EXPECT_EQ(kThreads * kLines, count);
}

}  // namespace
