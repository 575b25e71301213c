/*
 * Checks how the store starts up from the files in the working directory, and how AppConfig
 * answers keys. The start-up tests write their ini files, or leave them out, in a temporary
 * directory and enter it before calling startup(), because the files are found by relative name.
 * They then look at what was logged and pair startup() with cleanup(). The last test loads files
 * into the AppConfig singleton directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "AppConfig.h"
#include "Dorvane.h"
#include "FileUtil.h"
#include "Log.h"
#include "LogCapture.h"
#include "MediaFixtures.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the test in a directory and returns to the previous one afterwards.
class ScopedCwd {
public:
    // The initializer reads the old directory before the body changes it. Tests declare this after
    // their TempDir, so it is destroyed first and the process has left the directory by then.
    explicit ScopedCwd(const std::string& dir) : m_previous(comn::getCurrentDirectory())
    {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

// What the store's log configuration sets survives the writers' start-up without their own
// configuration file, and "Dorvane.ini" names the database.
TEST(StoreApplication, StartupReadsTheStoreFilesFromTheWorkingDirectory)
{
    testsupport::TempDir dir;
    std::ofstream(dir.file("DorvaneLog.ini")) << "[Console]\nEnabled=0\n[Debug]\nEnabled=0\n"
                                              << "[File]\nEnabled=1\nLevel=0\nFileName=store.log\n";
    std::ofstream(dir.file("Dorvane.ini")) << "[DB]\nPath=custom.s3db\n";
    {
        ScopedCwd cwd(dir.path());
        av::Dorvane::startup();

        // Standard output goes to a file while one line is logged.
        const std::string console = dir.file("console.txt");
        // Flushed before descriptor 1 is swapped, so text already buffered goes to the real output
        // and not into console.txt.
        std::fflush(stdout);
        const int saved = dup(1);
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, 1);
        CLog::info("probe line\n");
        av_log(nullptr, AV_LOG_WARNING, "ffmpeg warns %d\n", 5);
        // Flushed again before descriptor 1 is restored; otherwise buffered text would miss
        // console.txt and the checks below.
        std::fflush(stdout);
        dup2(saved, 1);
        close(fd);
        close(saved);

        EXPECT_EQ(readAll(console).find("probe line"), std::string::npos);
        const std::string log = readAll(dir.file("store.log"));
        EXPECT_NE(log.find("Dorvane 1.0.0"), std::string::npos);
        EXPECT_NE(log.find("probe line"), std::string::npos);
        EXPECT_NE(log.find("ffmpeg warns 5\n"), std::string::npos) << "FFmpeg logs through the store's log";
        EXPECT_EQ(readAll(console).find("ffmpeg warns"), std::string::npos);

        // The fallback differs from the value in the file, so getting "custom.s3db" shows that
        // startup() loaded Dorvane.ini.
        EXPECT_EQ(AppConfig::instance().getString("DB.Path", "Dorvane.s3db"), "custom.s3db");
        av::Dorvane* store = av::createDorvane(nullptr);
        // With a null path the database name comes from DB.Path, and being relative it lands in
        // the working directory.
        EXPECT_TRUE(store->open(nullptr));
        EXPECT_TRUE(comn::fileExists(dir.file("custom.s3db")));
        av::destroyDorvane(store);
        av::Dorvane::cleanup();
    }
}

// Without "DorvaneLog.ini" every line goes once to standard error.
TEST(StoreApplication, WithoutLogConfigurationEachLineIsWrittenOnce)
{
    testsupport::TempDir dir;
    ScopedCwd cwd(dir.path());
    // Capturing begins before startup(), so lines written during start-up count too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    av::Dorvane::startup();
    CLog::info("probe line\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    av::Dorvane::cleanup();

    // The second search starts one character past the first match, so it finds only a repeat.
    const size_t line = errors.find("probe line\n");
    ASSERT_NE(line, std::string::npos) << errors;
    EXPECT_EQ(errors.find("probe line\n", line + 1), std::string::npos) << errors;
    EXPECT_EQ(output, "");
}

// Running without "Dorvane.ini" is normal: said once at info level; an unreadable one is a
// warning.
TEST(StoreApplication, MissingConfigurationIsNotAWarning)
{
    testsupport::TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        testsupport::LogCapture log;
        av::Dorvane::startup();
        EXPECT_EQ(log.countContaining("can not load config"), 1);
        EXPECT_EQ(log.countContaining("can not load config", CLog::kWarning), 0);
        av::Dorvane::cleanup();
    }
    ASSERT_TRUE(comn::makeDirectories(dir.file("Dorvane.ini")));  // there, but no file to read
    {
        // A new capture keeps the first start-up's line out of this count.
        testsupport::LogCapture log;
        av::Dorvane::startup();
        EXPECT_EQ(log.countContaining("can not load config", CLog::kWarning), 1);
        av::Dorvane::cleanup();
    }
}

TEST(StoreApplication, ConfigurationKeysNameSectionAndEntry)
{
    testsupport::TempDir dir;
    std::ofstream(dir.file("a.ini")) << "[App]\nName=plain\nEmpty=\n[DB]\nPath=x.s3db\n";
    AppConfig& config = AppConfig::instance();
    ASSERT_TRUE(config.load(dir.file("a.ini")));
    // A key without a section is looked up in [App], others are written section.entry. An entry
    // with an empty value gets the fallback, like a missing one.
    EXPECT_EQ(config.getString("Name", "-"), "plain");
    EXPECT_EQ(config.getString("Empty", "-"), "-");
    EXPECT_EQ(config.getString("DB.Path", "-"), "x.s3db");
    EXPECT_EQ(config.getString("DB.Missing", "-"), "-");
    EXPECT_FALSE(config.load(dir.file("missing.ini")));
    // A failed load leaves the path of the last file that loaded.
    EXPECT_EQ(config.getPath(), dir.file("a.ini"));
    std::ofstream(dir.file("empty.ini")) << "";
    ASSERT_TRUE(config.load(dir.file("empty.ini")));
}

}  // namespace
