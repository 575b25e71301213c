#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileUtil.h"
#include "StoreTestKit.h"

extern char** environ;

namespace storetest {
namespace {

const char* const kCrashDirVariable = "MT_STORE_CRASH_DIR";
constexpr int64_t kStart_s = 1700000000;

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

// A store process killed in the middle of a file: every closed file keeps its row, and the
// interrupted file's row (no stop time) neither outlives its file nor blocks the policy.
TEST(StoreCrash, KilledStoreLeavesNoRowWithoutItsFile)
{
    testsupport::TempDir dir;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(std::string(kCrashDirVariable) + "=" + dir.path());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=StoreCrashChild.RecordsAndIsKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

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
