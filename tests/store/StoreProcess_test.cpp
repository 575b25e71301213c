#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "CDataStore.h"
#include "FileUtil.h"
#include "Log.h"
#include "StoreTestKit.h"

extern char** environ;

namespace storetest {
namespace {

const char* const kCrashDirVariable = "MT_STORE_CRASH_DIR";
constexpr int64_t kStart_s = 1700000000;

const char* const kExitDirVariable = "MT_STORE_EXIT_DIR";

// Runs one test of this program in a child process with `variable` set to `dir`. Its exit
// status, or 128 + the signal that ended it; -1 when it could not run.
int runChild(const char* variable, const std::string& dir, const char* test)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(std::string(variable) + "=" + dir);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The child's own test report stays out of this one's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = dir + "/child.log";
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// Every record file below dir.
std::set<std::string> recordFiles(const std::string& dir)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".ts" || ext == ".mp4"))
            files.insert(entry.path().string());
    }
    return files;
}

std::string recordDirOf(const std::string& dir) { return dir + "/rec"; }
std::string dbOf(const std::string& dir) { return dir + "/Dorvane.s3db"; }

// Runs only inside the process the crash test starts: records one closed file and part of a
// second into real MP4 files, then dies without closing anything.
TEST(StoreCrashChild, RecordsAndIsKilled)
{
    const char* dir = std::getenv(kCrashDirVariable);
    if (!dir)
        GTEST_SKIP() << "runs only as the crash test's child";
    testsupport::ClipSpec spec;
    spec.seconds = 3.0;
    spec.audio = false;
    const auto video = testsupport::encodeH264(spec);
    ASSERT_FALSE(video.empty());

    auto clock = std::make_shared<FakeStoreClock>(kStart_s);
    av::StoreSeams seams;
    seams.clock = clock;
    auto* store = new av::CDorvane(seams);  // never destroyed: the process is killed
    EventLog* events = new EventLog;
    store->setSink(events);
    ASSERT_TRUE(store->open(dbOf(dir).c_str()));
    ASSERT_TRUE(store->setRecordDir(recordDirOf(dir).c_str(), 0.999f));
    store->setFileFormat(av::MEDIA_FILE_MP4);
    store->setFileDuration(1);
    auto* ch = store->openChannel("cam");
    MFormat format = videoFormat(spec.width, spec.height);
    format.audioCodec = 0;
    ASSERT_TRUE(ch->startRecord(&format));
    for (const auto& v : video) {
        if (v.pts_us >= 2500000)
            break;
        clock->setNow(kStart_s + v.pts_us / 1000000);
        const MPacket p = packet(v.data, 0, v.pts_us, v.key);
        ASSERT_EQ(ch->writePacket(&p), 0);
    }
    ASSERT_TRUE(eventually([&] {
        return events->count(av::STORE_EVENT_FILE_CLOSED) == 1 && events->count(av::STORE_EVENT_FILE_OPENED) == 2;
    }));
    kill(getpid(), SIGKILL);
}

const char* const kSwitchCrashDirVariable = "MT_STORE_SWITCH_CRASH_DIR";

// Runs only inside the process the switch-crash test starts. Three channels record 2.5 s with
// 1 s files (a switch at 2 s): "mid" into TS and "clip" into MP4 are killed in their second
// file; "switch" is killed at its switch, after its first file was closed and its second
// created, but before its worker wrote either row (its worker is held in the sink).
TEST(StoreCrashChild, SeveralChannelsKilledAtASwitchAndMidFile)
{
    const char* dir = std::getenv(kSwitchCrashDirVariable);
    if (!dir)
        GTEST_SKIP() << "runs only as the switch-crash test's child";
    testsupport::ClipSpec spec;
    spec.seconds = 3.0;
    spec.audio = false;
    const auto video = testsupport::encodeH264(spec);
    ASSERT_FALSE(video.empty());

    // The wall clock, so that the files' write times agree with the rows' times.
    const int64_t start_s = static_cast<int64_t>(std::time(nullptr));
    auto clock = std::make_shared<FakeStoreClock>(start_s);
    av::StoreSeams seams;
    seams.clock = clock;
    auto* store = new av::CDorvane(seams);  // never destroyed: the process is killed
    auto* events = new EventLog;
    events->setHook([](const av::StoreEvent& e) {
        if (e.type == av::STORE_EVENT_FILE_OPENED && std::string(e.device) == "switch")
            pause();  // holds the channel's worker until the kill
    });
    store->setSink(events);
    ASSERT_TRUE(store->open(dbOf(dir).c_str()));
    ASSERT_TRUE(store->setRecordDir(recordDirOf(dir).c_str(), 0.999f));
    store->setFileFormat(av::MEDIA_FILE_TS);
    store->setFileDuration(1);
    struct Channel {
        const char* name;
        int format;
        av::DorvaneChannel* channel;
    };
    std::vector<Channel> channels = {{"switch", av::MEDIA_FILE_TS, nullptr},
                                     {"mid", av::MEDIA_FILE_TS, nullptr},
                                     {"clip", av::MEDIA_FILE_MP4, nullptr}};
    MFormat format = videoFormat(spec.width, spec.height);
    format.audioCodec = 0;
    for (auto& c : channels) {
        c.channel = store->openChannel(c.name);
        ASSERT_NE(c.channel, nullptr);
        c.channel->setFileFormat(c.format);
        ASSERT_TRUE(c.channel->startRecord(&format));
    }
    for (const auto& v : video) {
        if (v.pts_us >= 2500000)
            break;
        clock->setNow(start_s + v.pts_us / 1000000);
        const MPacket p = packet(v.data, 0, v.pts_us, v.key);
        for (auto& c : channels)
            ASSERT_EQ(c.channel->writePacket(&p), 0) << c.name;
    }
    auto opened = [&](const char* device) {
        int n = 0;
        for (const auto& e : events->ofType(av::STORE_EVENT_FILE_OPENED))
            n += std::string(e.device) == device;
        return n;
    };
    // The second files of "mid" and "clip" have their rows; "switch" wrote its second file.
    ASSERT_TRUE(eventually([&] { return opened("mid") == 2 && opened("clip") == 2; }));
    const std::string second = static_cast<av::CDorvaneChannel*>(channels[0].channel)->currentPath();
    ASSERT_TRUE(comn::fileExists(second));
    kill(getpid(), SIGKILL);
}

// Runs only inside the process the exit test starts: records into the process-wide store and
// leaves it open; the process's exit closes it.
TEST(StoreExitChild, RecordsAndLeavesTheStoreOpen)
{
    const char* dir = std::getenv(kExitDirVariable);
    if (!dir)
        GTEST_SKIP() << "runs only as the exit test's child";
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    spec.audio = false;
    const auto video = testsupport::encodeH264(spec);
    CLog::setWriter(CLog::kDebugger, CLog::kAll, 0);
    av::Dorvane& store = av::Dorvane::instance();
    ASSERT_TRUE(store.open(dbOf(dir).c_str()));
    ASSERT_TRUE(store.setRecordDir(recordDirOf(dir).c_str(), 0.999f));
    store.setFileFormat(av::MEDIA_FILE_MP4);
    auto* ch = store.openChannel("cam");
    MFormat format = videoFormat(spec.width, spec.height);
    format.audioCodec = 0;
    ASSERT_TRUE(ch->startRecord(&format));
    for (const auto& v : video) {
        const MPacket p = packet(v.data, 0, v.pts_us, v.key);
        ASSERT_EQ(ch->writePacket(&p), 0);
    }
}

// The process-wide store closes at exit: its file is finished and its row complete.
TEST(StoreExit, ProcessExitClosesTheStore)
{
    testsupport::TempDir dir;
    ASSERT_EQ(runChild(kExitDirVariable, dir.path(), "StoreExitChild.RecordsAndLeavesTheStoreOpen"), 0);
    CDataStore index;
    ASSERT_TRUE(index.openDb(dbOf(dir.path())));
    av::StoreRecord rows[4];
    ASSERT_EQ(index.findRecords(nullptr, 0, rows, 4), 1) << readText(dir.file("child.log"));
    EXPECT_NE(rows[0].stopTime, 0);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, rows[0].filePath, nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_GT(ctx->duration, 0);
    avformat_close_input(&ctx);
}

// Opening the store after a kill completes every row left open from its file and gives the
// file created at an interrupted switch a row: every file is found, with its size on disk.
TEST(StoreCrash, OpenRepairsRowsAndFilesAKillLeft)
{
    testsupport::TempDir dir;
    const int status =
        runChild(kSwitchCrashDirVariable, dir.path(), "StoreCrashChild.SeveralChannelsKilledAtASwitchAndMidFile");
    ASSERT_EQ(status, 128 + SIGKILL) << "the child was not killed\n" << readText(dir.file("child.log"));
    const std::string recordDir = recordDirOf(dir.path());
    const std::set<std::string> files = recordFiles(recordDir);
    ASSERT_EQ(files.size(), 6u);
    // What the kill left: rows without stop time, one file without a row.
    std::set<std::string> repaired = files;
    {
        CDataStore index;
        ASSERT_TRUE(index.openDb(dbOf(dir.path())));
        av::StoreRecord rows[16];
        ASSERT_EQ(index.findRecords(nullptr, 0, rows, 16), 5);
        for (int i = 0; i < 5; ++i) {
            if (rows[i].stopTime != 0)
                repaired.erase(rows[i].filePath);
        }
        EXPECT_EQ(repaired.size(), 4u);  // three rows left open, one file without a row
    }

    av::CDorvane store;
    ASSERT_TRUE(store.open(dbOf(dir.path()).c_str()));
    ASSERT_TRUE(store.setRecordDir(recordDir.c_str(), 0.999f));
    std::vector<av::StoreRecord> rows(16);
    rows.resize(static_cast<size_t>(store.findRecord(nullptr, 0, rows.data(), 16)));
    std::set<std::string> indexed;
    std::map<std::string, int> perDevice;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.filePath);
        indexed.insert(r.filePath);
        ++perDevice[r.device];
        EXPECT_NE(r.stopTime, 0);
        EXPECT_EQ(r.duration, r.stopTime - r.startTime);
        EXPECT_GE(r.duration, 0);
        EXPECT_LT(r.duration, 60);
        if (repaired.count(r.filePath) != 0) {
            EXPECT_EQ(r.fileSize, fileSize(r.filePath));
        }
    }
    EXPECT_EQ(indexed, files);
    EXPECT_EQ(rows.size(), files.size());
    EXPECT_EQ(perDevice["switch"], 2);
    EXPECT_EQ(perDevice["mid"], 2);
    EXPECT_EQ(perDevice["clip"], 2);

    // A second open finds nothing more to repair, and the store records on.
    store.close();
    ASSERT_TRUE(store.open(nullptr));
    EXPECT_EQ(store.countRecord(nullptr), static_cast<int>(files.size()));
    store.close();
}

// A store process killed in the middle of a file: every closed file keeps its row, and the
// interrupted file's row (no stop time) neither outlives its file nor blocks the policy.
TEST(StoreCrash, KilledStoreLeavesNoRowWithoutItsFile)
{
    testsupport::TempDir dir;
    const int status = runChild(kCrashDirVariable, dir.path(), "StoreCrashChild.RecordsAndIsKilled");
    ASSERT_EQ(status, 128 + SIGKILL) << "the child was not killed";

    auto clock = std::make_shared<FakeStoreClock>(kStart_s + 100);
    auto probe = std::make_shared<FakeDiskSpaceProbe>();
    const std::string recordDir = recordDirOf(dir.path());
    probe->setSpace(recordDir, 100000, 50000);
    av::StoreSeams seams;
    seams.clock = clock;
    seams.probe = probe;
    av::CDorvane store(seams);
    EventLog events;
    store.setSink(&events);
    ASSERT_TRUE(store.open(dbOf(dir.path()).c_str()));
    ASSERT_TRUE(store.addRecordDir(recordDir.c_str(), 0.9f));
    ASSERT_TRUE(eventually([&] { return !clock->waits().empty(); }));

    std::vector<av::StoreRecord> rows(8);
    rows.resize(static_cast<size_t>(store.findRecord(nullptr, 0, rows.data(), 8)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].stopTime, kStart_s + 2);
    // The interrupted file's row was completed when the store opened.
    EXPECT_GE(rows[1].stopTime, rows[1].startTime);
    EXPECT_EQ(rows[1].fileSize, fileSize(rows[1].filePath));
    for (const auto& r : rows)
        EXPECT_TRUE(comn::fileExists(r.filePath)) << r.filePath;

    // Clearing keeps both: their files exist.
    ASSERT_TRUE(store.clearRecords("cam"));
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_RECORDS_CLEARED) == 1; }));
    EXPECT_EQ(events.ofType(av::STORE_EVENT_RECORDS_CLEARED)[0].record.id, 0);

    // The policy may take the interrupted record: file and row go together.
    ASSERT_NE(store.openChannel("cam"), nullptr);
    probe->setSpace(recordDir, 100000, 200);
    std::static_pointer_cast<CRecordDirManager>(store.dirManager())->checkDirs();
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 2);
    for (const auto& r : rows)
        EXPECT_FALSE(comn::fileExists(r.filePath)) << r.filePath;
    EXPECT_EQ(store.countRecord(nullptr), 0);
    store.close();
    store.setSink(nullptr);
}

}  // namespace
}  // namespace storetest
