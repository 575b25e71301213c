/*
 * Checks how record directories are listed, chosen and watched for shortage of space. Most tests
 * script the free space through a fake probe and call the manager directly, so a pass of the watch
 * is an ordinary call whose return value is the wait before the next one. What a pass reports
 * lands in a sink that the test empties between steps. The watch thread is tested with a fake
 * clock that records its waits, and a few tests measure the real disk. The last test covers the
 * stack size that the store's threads take over when they are constructed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "CRecordDirManager.h"
#include "FileUtil.h"
#include "MediaFixtures.h"
#include "RecordClearThread.h"
#include "StoreFakes.h"
#include "StoreSettings.h"

namespace {

using storetest::FakeDiskSpaceProbe;
using storetest::FakeStoreClock;

// One call of the sink, kept for comparison. The ratio is compared exactly, so an expected value
// must be the very double the manager passes, as 0.05 is for 100 of 2000 MB.
struct Report {
    std::string dir;
    int64_t totalMB;
    int64_t freeMB;
    double freeRatio;
    bool operator==(const Report& o) const
    {
        return dir == o.dir && totalMB == o.totalMB && freeMB == o.freeMB && freeRatio == o.freeRatio;
    }
};

std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "{" << r.dir << ", " << r.totalMB << ", " << r.freeMB << ", " << r.freeRatio << "}";
}

// Keeps the reports in the order they arrive. The mutex is needed because the watch thread may
// report while the test thread reads.
class RecordingSink : public RecordDirManager::Sink {
public:
    void onNotEnoughSpace(const std::string& dir, int64_t totalMB, int64_t freeMB, double freeRatio) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(Report{dir, totalMB, freeMB, freeRatio});
    }
    // Listed among the reports as {dir, -1, -1, -1}.
    void onDirUnusable(const std::string& dir) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(Report{dir, -1, -1, -1});
    }
    std::vector<Report> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Report> out;
        // Swapping empties the list, so each expectation sees only what was reported since the
        // previous take.
        out.swap(reports);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }

private:
    std::mutex mutex;
    std::vector<Report> reports;
};

// The members are initialised in the order of their declaration: tmp has to come before a and b,
// which are paths inside it, and the probe and clock before the manager that is given them.
class CRecordDirManagerTest : public ::testing::Test {
protected:
    CRecordDirManagerTest()
        : probe(std::make_shared<FakeDiskSpaceProbe>()),
          clock(std::make_shared<FakeStoreClock>()),
          manager(probe, clock),
          a(tmp.file("A")),
          b(tmp.file("B"))
    {
    }

    testsupport::TempDir tmp;
    std::shared_ptr<FakeDiskSpaceProbe> probe;
    std::shared_ptr<FakeStoreClock> clock;
    CRecordDirManager manager;
    const std::string a;
    const std::string b;
};

// A listed path is measured when it is first added. Adding it again under any spelling updates the
// ratio but takes no new measurement.
TEST_F(CRecordDirManagerTest, AddDirClampsTheRatioAndTakesAListedPathOnlyOnce)
{
    probe->setSpace(a, 1000, 500);
    EXPECT_TRUE(manager.addDir(a, 0.995f));
    // No space is set for B in the probe, yet it is listed: adding does not depend on a successful
    // measurement.
    EXPECT_TRUE(manager.addDir(b, 0.2f));
    EXPECT_FALSE(manager.addDir("", 0.5f));
    auto dirs = manager.getDirs();
    ASSERT_EQ(2u, dirs.size());
    // The expected value is widened from float, because double(0.99f) and the literal 0.99 are
    // different doubles.
    EXPECT_EQ(double(0.99f), dirs[0].minRatio);
    EXPECT_EQ(1000, dirs[0].totalMB);  // measured when added
    EXPECT_EQ(500, dirs[0].freeMB);
    EXPECT_DOUBLE_EQ(0.5, dirs[0].freeRatio);
    EXPECT_EQ(double(0.2f), dirs[1].minRatio);

    // The same directory in another spelling is the listed one; only its ratio changes.
    probe->setSpace(a, 1000, 100);
    EXPECT_TRUE(manager.addDir(a + "/", 0.3f));
    EXPECT_TRUE(manager.addDir(a + "/../A", 0.4f));
    dirs = manager.getDirs();
    ASSERT_EQ(2u, dirs.size());
    EXPECT_EQ(double(0.4f), dirs[0].minRatio);
    // The probe says 100 by now, so 500 shows that the figures still come from the first add.
    EXPECT_EQ(500, dirs[0].freeMB);
}

// The relative path is resolved against the current directory when added, and selection answers
// with the absolute form. Removal resolves its argument as well, so "./rec-dir-test/" finds the
// same entry, and a second removal finds nothing.
TEST_F(CRecordDirManagerTest, RelativeDirectoriesAreListedAbsoluteAndRemovedByAnySpelling)
{
    const std::string relative = "rec-dir-test";
    const std::string absolute = comn::joinPath(comn::getCurrentDirectory(), relative);
    probe->setSpace(absolute, 1000, 900);
    EXPECT_TRUE(manager.addDir(relative, 0.1f));
    std::string out;
    ASSERT_TRUE(manager.selectDir("", out));
    EXPECT_EQ(absolute, out);
    EXPECT_EQ(absolute, manager.currentDir());
    EXPECT_FALSE(manager.removeDir("other"));
    EXPECT_TRUE(manager.removeDir("./" + relative + "/"));
    EXPECT_TRUE(manager.getDirs().empty());
    EXPECT_FALSE(manager.removeDir(relative));
}

// A directory has to pass two tests to be chosen: enough free megabytes and a large enough free
// share. A refused selection leaves the output string as it was.
TEST_F(CRecordDirManagerTest, LowFreeSpaceIsFullWhateverTheRatioAndTheMinimumNeverDropsBelow100)
{
    probe->setSpace(a, 100, 80);  // 80 % free but only 80 MB
    manager.addDir(a, 0.1f);
    std::string out = "untouched";
    EXPECT_FALSE(manager.selectDir("", out));
    EXPECT_EQ("untouched", out);
    // 50 is raised to the floor of 100, so the 80 MB directory stays refused.
    manager.setMinFree(50);
    EXPECT_EQ(100, manager.getMinFree());
    EXPECT_FALSE(manager.selectDir("", out));

    probe->setSpace(a, 1000, 150);
    EXPECT_TRUE(manager.selectDir("", out));
    // The same 150 MB passed with a minimum of 100 and fails with 200; the ratio, 0.15 against
    // 0.1, is met both times.
    manager.setMinFree(200);
    EXPECT_FALSE(manager.selectDir("", out));

    probe->setSpace(a, 1000, 400);  // over the minimum, at the ratio
    // With 400 MB over the minimum of 200, only the ratio can refuse. The free share is 0.4, and
    // 0.4f widened to double lies slightly above that.
    manager.addDir(a, 0.4f);
    EXPECT_FALSE(manager.selectDir("", out));
}

// The current directory is kept while it has room, even when an earlier one recovers. The search
// moves on only when the current one is full or cannot be measured, or when a listed directory is
// named as preferred.
TEST_F(CRecordDirManagerTest, SelectionStaysUntilFullThenGoesRound)
{
    // A is listed first but has only 50 MB, so the first selection already has to step over it to
    // B.
    probe->setSpace(a, 1000, 50);
    probe->setSpace(b, 1000, 900);
    manager.addDir(a, 0.1f);
    manager.addDir(b, 0.1f);
    std::string out;
    ASSERT_TRUE(manager.selectDir("", out));
    EXPECT_EQ(b, out);
    EXPECT_EQ(b, manager.currentDir());

    probe->setSpace(a, 1000, 900);  // A has room again, but B is not full: B stays
    ASSERT_TRUE(manager.selectDir("", out));
    EXPECT_EQ(b, out);

    probe->setSpace(b, 1000, 50);
    ASSERT_TRUE(manager.selectNextDir());
    EXPECT_EQ(a, manager.currentDir());

    // A listed preferred directory is where the search starts; an unlisted one changes nothing.
    probe->setSpace(b, 1000, 900);
    ASSERT_TRUE(manager.selectDir(b + "/", out));
    EXPECT_EQ(b, out);
    ASSERT_TRUE(manager.selectDir(tmp.file("C"), out));
    EXPECT_EQ(b, out);

    // A directory that cannot be measured is passed over.
    probe->remove(b);
    // B is both preferred and current, but without a measurement the search goes on from it and
    // wraps round to A.
    ASSERT_TRUE(manager.selectDir(b, out));
    EXPECT_EQ(a, out);

    manager.clearDirs();
    EXPECT_EQ("", manager.currentDir());
    EXPECT_FALSE(manager.selectDir("", out));
}

// With no directory the call still succeeds, and the ratio is 0 instead of a division by zero.
// Otherwise the ratio comes from the sums: 250 + 750 free of 1000 + 3000 gives 0.25. No pass is
// needed first, because adding a directory measures it.
TEST_F(CRecordDirManagerTest, TotalsSumTheLastMeasurements)
{
    int64_t total = -1, free = -1;
    double ratio = -1;
    EXPECT_TRUE(manager.getTotals(total, free, ratio));
    EXPECT_EQ(0, total);
    EXPECT_EQ(0.0, ratio);
    probe->setSpace(a, 1000, 250);
    probe->setSpace(b, 3000, 750);
    manager.addDir(a, 0.1f);
    manager.addDir(b, 0.1f);
    EXPECT_TRUE(manager.getTotals(total, free, ratio));
    EXPECT_EQ(4000, total);
    EXPECT_EQ(1000, free);
    EXPECT_DOUBLE_EQ(0.25, ratio);
}

// The manager remembers which directories it has reported, so a lasting shortage gives one report
// per directory. The report with an empty name and the figures 1, 1, 1.0 stands for all
// directories being full and is repeated on each pass, which also shortens the wait to the next
// one.
TEST_F(CRecordDirManagerTest, WatchReportsADirectoryOnceAndAllFullOnEveryPass)
{
    RecordingSink sink;
    manager.setDirSink(&sink);
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());  // no directory: nothing
    EXPECT_EQ(0u, sink.count());

    probe->setSpace(a, 1000, 900);
    probe->setSpace(b, 2000, 100);
    manager.addDir(a, 0.1f);
    manager.addDir(b, 0.1f);
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());
    EXPECT_EQ((std::vector<Report>{{b, 2000, 100, 0.05}}), sink.take());
    // B is still full, but it was reported on the previous pass and A has room, so nothing is
    // sent.
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());
    EXPECT_TRUE(sink.take().empty());

    probe->setSpace(a, 1000, 90);
    EXPECT_EQ(CRecordDirManager::kAllFullInterval_ms, manager.checkDirs());
    EXPECT_EQ((std::vector<Report>{{a, 1000, 90, 0.09}, {"", 1, 1, 1.0}}), sink.take());
    EXPECT_EQ(CRecordDirManager::kAllFullInterval_ms, manager.checkDirs());
    EXPECT_EQ((std::vector<Report>{{"", 1, 1, 1.0}}), sink.take());

    // Room again, then full again: reported anew.
    probe->setSpace(a, 1000, 900);
    // One directory with room is enough for the normal interval. This pass also forgets that A was
    // reported, which is why the next shortage is reported again.
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());
    EXPECT_TRUE(sink.take().empty());
    probe->setSpace(a, 1000, 90);
    manager.checkDirs();
    EXPECT_EQ((std::vector<Report>{{a, 1000, 90, 0.09}, {"", 1, 1, 1.0}}), sink.take());

    // An unplugged disk is reported once as unusable, never with figures it did not measure.
    probe->remove(a);
    EXPECT_EQ(CRecordDirManager::kAllFullInterval_ms, manager.checkDirs());
    EXPECT_EQ((std::vector<Report>{{a, -1, -1, -1}, {"", 1, 1, 1.0}}), sink.take()) << "B is still measured full";
    manager.checkDirs();
    EXPECT_EQ((std::vector<Report>{{"", 1, 1, 1.0}}), sink.take());
    // With nothing measured there is no shortage to act on.
    manager.removeDir(b);
    EXPECT_EQ(CRecordDirManager::kAllFullInterval_ms, manager.checkDirs());
    EXPECT_TRUE(sink.take().empty());
    probe->setSpace(a, 1000, 900);
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());
    probe->remove(a);
    manager.checkDirs();
    EXPECT_EQ((std::vector<Report>{{a, -1, -1, -1}}), sink.take()) << "unusable again: reported anew";
}

// Someone removes a record directory, or puts a file in its place: the next choice makes a
// missing directory again and goes on there; one that cannot be made is passed over, and its
// old figures count nowhere. Measured by the real disk probe.
TEST(RecordDirManagerOnDisk, AMissingDirectoryIsMadeAgainAndOneThatCannotBeIsPassedOver)
{
    testsupport::TempDir tmp;
    const std::string first = tmp.file("first");
    const std::string second = tmp.file("second");
    ASSERT_TRUE(comn::makeDirectories(first));
    CRecordDirManager manager;
    RecordingSink sink;
    manager.setDirSink(&sink);
    // How full the real disk is cannot be known here, so the ratio asked for is 0. The floor of
    // 100 MB still applies to the choice.
    ASSERT_TRUE(manager.addDir(first, 0.0f));
    int64_t measuredTotal = 0, free = 0;
    double ratio = 0;
    manager.getTotals(measuredTotal, free, ratio);
    ASSERT_GT(measuredTotal, 0);

    // A count above 0 shows that the directory really existed. The same check further down
    // confirms that chooseDir had made it again.
    ASSERT_GT(std::filesystem::remove_all(first), 0u);
    std::string out;
    // chooseDir tells a full directory from an unusable one, which the bool of selectDir cannot.
    EXPECT_EQ(RecordDirManager::Choice::Chosen, manager.chooseDir("", out));
    EXPECT_EQ(first, out);
    EXPECT_TRUE(std::filesystem::is_directory(first)) << "made again";

    // A file where the directory was: it cannot be made again.
    ASSERT_GT(std::filesystem::remove_all(first), 0u);
    std::ofstream(first) << "in the way";
    ASSERT_TRUE(std::filesystem::is_regular_file(first));
    out = "untouched";
    EXPECT_EQ(RecordDirManager::Choice::Unusable, manager.chooseDir("", out));
    EXPECT_EQ("untouched", out);
    manager.getTotals(measuredTotal, free, ratio);
    EXPECT_EQ(0, measuredTotal) << "no figures of a directory that was not measured";
    EXPECT_FALSE(manager.getDirs()[0].measured);
    EXPECT_EQ(CRecordDirManager::kAllFullInterval_ms, manager.checkDirs());
    EXPECT_EQ((std::vector<Report>{{first, -1, -1, -1}}), sink.take()) << "no space shortage reported";

    // With another directory, recording moves there.
    ASSERT_TRUE(manager.addDir(second, 0.0f));
    // The preferred directory is still blocked by the file, so the search passes from it to the
    // second.
    EXPECT_EQ(RecordDirManager::Choice::Chosen, manager.chooseDir(first, out));
    EXPECT_EQ(second, out);
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, manager.checkDirs());
    EXPECT_TRUE(sink.take().empty()) << "the first was reported already";
}

// The sink runs without the manager's lock: another thread can use the manager meanwhile.
class CallingBackSink : public RecordDirManager::Sink {
public:
    explicit CallingBackSink(RecordDirManager& manager) : m_manager(manager) {}
    void onNotEnoughSpace(const std::string&, int64_t, int64_t, double) override
    {
        // If the manager held its lock during the callback, currentDir would block in the other
        // thread and the join would not return: the test would hang, not fail an expectation.
        std::thread other([this] { current = m_manager.currentDir(); });
        other.join();
        selected = m_manager.selectNextDir();
        ++calls;
    }
    void onDirUnusable(const std::string&) override {}
    std::string current = "unset";
    // Starts as true so that the expected false can only come from selectNextDir.
    bool selected = true;
    int calls = 0;

private:
    RecordDirManager& m_manager;
};

TEST_F(CRecordDirManagerTest, SinkMayCallBackIntoTheManager)
{
    CallingBackSink sink(manager);
    manager.setDirSink(&sink);
    probe->setSpace(a, 1000, 10);
    manager.addDir(a, 0.1f);
    manager.checkDirs();
    // One call is for A and one for all directories being full. A is current although it is full,
    // and being the only directory it leaves selectNextDir nothing to choose.
    EXPECT_EQ(2, sink.calls);
    EXPECT_EQ(a, sink.current);
    EXPECT_FALSE(sink.selected);
}

TEST_F(CRecordDirManagerTest, WatchThreadRunsAPassAtOnceThenAtItsIntervalsAndStopsWithoutWaiting)
{
    RecordingSink sink;
    manager.setDirSink(&sink);
    probe->setSpace(a, 1000, 10);
    probe->setSpace(b, 1000, 10);
    manager.addDir(a, 0.1f);
    manager.addDir(b, 0.1f);
    // Two waits return at once and the third holds the thread, so exactly three passes have run
    // when the third wait is recorded.
    clock->allowWaits(2);

    EXPECT_TRUE(manager.startChecking());
    EXPECT_TRUE(manager.startChecking());  // running: nothing more
    EXPECT_TRUE(manager.isChecking());
    ASSERT_TRUE(storetest::eventually([&] { return clock->waits().size() == 3; }));
    EXPECT_EQ((std::vector<int64_t>{5000, 5000, 5000}), clock->waits());
    // The first pass names both directories and adds the all-full report; the two later passes
    // repeat only the all-full one.
    EXPECT_EQ((std::vector<Report>{{a, 1000, 10, 0.01}, {b, 1000, 10, 0.01}, {"", 1, 1, 1.0}, {"", 1, 1, 1.0},
                                   {"", 1, 1, 1.0}}),
              sink.take());

    probe->setSpace(b, 1000, 900);
    ASSERT_TRUE(manager.selectNextDir());
    EXPECT_EQ(b, manager.currentDir());
    manager.stopChecking();  // the third wait is cut short
    EXPECT_FALSE(manager.isChecking());
    // Stopping returns the selection to the first listed directory without asking for room: A
    // still has only 10 MB here.
    EXPECT_EQ(a, manager.currentDir());  // back to the first

    // Started again, it begins with a pass and its normal interval.
    probe->setSpace(a, 1000, 900);
    EXPECT_TRUE(manager.startChecking());
    ASSERT_TRUE(storetest::eventually([&] { return clock->waits().size() == 4; }));
    EXPECT_EQ(CRecordDirManager::kCheckInterval_ms, clock->waits().back());
    manager.stopChecking();
}

// A failed measurement returns false and leaves its outputs alone, which is checked by passing one
// variable holding 7 for both. A missing path, an empty path and a plain file all fail.
TEST(StatvfsDiskSpaceProbeTest, MeasuresAnExistingDirectoryOnly)
{
    testsupport::TempDir tmp;
    uint64_t total = 0, available = 0;
    ASSERT_TRUE(av::DiskSpaceProbe::system()->measure(tmp.path(), total, available));
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    uint64_t untouched = 7;
    EXPECT_FALSE(av::DiskSpaceProbe::system()->measure(tmp.file("missing"), untouched, untouched));
    EXPECT_EQ(7u, untouched);
    EXPECT_FALSE(av::DiskSpaceProbe::system()->measure("", untouched, untouched));
    const std::string file = tmp.file("file");
    std::ofstream(file) << "not a directory";
    EXPECT_FALSE(av::DiskSpaceProbe::system()->measure(file, untouched, untouched));

    CRecordDirManager manager;
    manager.addDir(tmp.path(), 0.0f);
    int64_t totalMB = 0, freeMB = 0;
    double ratio = 0;
    manager.getTotals(totalMB, freeMB, ratio);
    // The probe answers in bytes and the manager in whole megabytes, rounded down.
    EXPECT_EQ(int64_t(total / storetest::kMB), totalMB);
}

}  // namespace

namespace {

// The size is read once, in the constructor, so a later change does not reach threads that already
// exist. The setting is shared by the whole process, and the first check relies on no earlier test
// having left it changed.
TEST(StoreThreadStackTest, ThreadsTakeTheStoreWideSizeCurrentAtConstruction)
{
    EXPECT_EQ(av::storeSettings::kDefaultStackSize, av::storeSettings::stackSize());
    CRecordDirManager before;
    av::storeSettings::setStackSize(0x200000);
    av::storeSettings::setStackSize(-1);  // ignored
    CRecordDirManager after;
    RecordClearThread clearing(nullptr, "cam", nullptr);
    // Put back before the checks, so that later tests start from the default.
    av::storeSettings::setStackSize(av::storeSettings::kDefaultStackSize);
    EXPECT_EQ(av::storeSettings::kDefaultStackSize, before.getStackSize());
    EXPECT_EQ(0x200000, after.getStackSize());
    EXPECT_EQ(0x200000, clearing.getStackSize());
}

}  // namespace
