#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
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
    EXPECT_EQ(rows[1].stopTime, 0);  // interrupted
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
