#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>


#include "FileUtil.h"
#include "RecordNaming.h"
#include "StoreText.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

class DorvaneTest : public StoreTest {
protected:
    // A channel with a file open that started at the clock's time.
    av::CDorvaneChannel* recordingChannel(const char* name)
    {
        auto* ch = channel(name);
        ch->setAlias(nullptr);  // the per-device sub-directory is named after the channel
        const MFormat format = videoFormat();
        EXPECT_TRUE(ch->startRecord(&format));
        const MPacket k = packet(key, 0, 0, true);
        EXPECT_EQ(ch->writePacket(&k), 0);
        return ch;
    }

    // A closed record of a file that exists, written straight into the index.
    int closedRecord(const std::string& path, int64_t start, bool withStop = true)
    {
        std::ofstream(path) << "media";
        av::StoreRecord r;
        std::memset(&r, 0, sizeof(r));
        av::copyText(r.device, "old");
        r.startTime = start;
        r.stopTime = withStop ? start + 60 : 0;
        av::copyText(r.filePath, path);
        av::copyText(r.fileName, comn::getFileName(path));
        EXPECT_TRUE(store->dataStore()->insertRecord(&r));
        return r.id;
    }

    const std::vector<uint8_t> key = keyFrameWithSets();
};

TEST_F(DorvaneTest, OpeningAnOpenStoreChangesNothing)
{
    auto* ch = channel("cam");
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(store->open(dir.file("other.s3db").c_str()));
    EXPECT_TRUE(store->open(nullptr));
    EXPECT_TRUE(store->hasChannel("cam"));
    EXPECT_FALSE(comn::fileExists(dir.file("other.s3db")));
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const MPacket k = packet(key, 0, 0, true);
    EXPECT_EQ(ch->writePacket(&k), 0);
    ch->stopRecord();
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(DorvaneTest, ChannelsByName)
{
    EXPECT_EQ(store->openChannel(nullptr), nullptr);
    EXPECT_EQ(store->openChannel(""), nullptr);
    auto* a = store->openChannel("Cam");
    auto* b = store->openChannel("Cam");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(store->hasChannel("Cam"));
    EXPECT_FALSE(store->hasChannel("cam"));
    store->closeChannel(a);
    EXPECT_TRUE(store->hasChannel("Cam"));
    store->closeChannel(a);  // already gone: nothing
    store->closeChannel(nullptr);
    store->closeChannel(b);
    EXPECT_FALSE(store->hasChannel("Cam"));
}

// A store never opened opens for its first channel; a closed one refuses channels until the
// host opens it again.
TEST_F(DorvaneTest, ClosedStoreRefusesChannelsUntilOpenedAgain)
{
    store->close();
    EXPECT_FALSE(store->isOpen());
    EXPECT_EQ(store->openChannel("cam"), nullptr);
    EXPECT_FALSE(store->isOpen());
    ASSERT_TRUE(store->open(nullptr));  // the index given before
    EXPECT_NE(store->openChannel("cam"), nullptr);

    av::CDorvane fresh;
    fresh.setDbPath(dir.file("fresh.s3db"));
    EXPECT_NE(fresh.openChannel("cam"), nullptr);
    EXPECT_TRUE(fresh.isOpen());
    fresh.close();
    av::CDorvane unopenable;
    unopenable.setDbPath(dir.file("no/such/dir/x.s3db"));
    EXPECT_EQ(unopenable.openChannel("cam"), nullptr);
}

// Close ends the channels open when it was called and refuses new ones from then on, also
// while another thread keeps opening and starting channels.
TEST_F(DorvaneTest, CloseEndsWhileAnotherThreadKeepsOpeningChannels)
{
    recordingChannel("before");
    constexpr int kGiveUp = 5000;  // only a close that never refuses lets the opener get here
    std::atomic<bool> closed{false};
    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::thread opener([&] {
        const MFormat format = videoFormat();
        while (!closed && opened < kGiveUp) {
            auto* ch = store->openChannel("loop");
            if (!ch) {
                ++refused;
                continue;
            }
            ch->startRecord(&format);
            ++opened;
        }
    });
    ASSERT_TRUE(eventually([&] { return opened >= 20; }));
    store->close();
    closed = true;
    opener.join();
    EXPECT_LT(opened.load(), kGiveUp);
    EXPECT_EQ(store->openChannel("late"), nullptr);
    EXPECT_FALSE(store->isOpen());
    EXPECT_FALSE(store->hasChannel("before"));
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));
}

TEST_F(DorvaneTest, DeletesFileBeforeRowAndNeverAFileBeingWritten)
{
    auto* ch = recordingChannel("cam");
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_OPENED, 1));
    const av::StoreRecord live = rows().at(0);
    EXPECT_FALSE(store->deleteRecord(live.id));
    EXPECT_FALSE(store->deleteRecordByFileName(live.fileName));
    EXPECT_TRUE(comn::fileExists(live.filePath));

    ch->stopRecord();
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));
    const std::string side = av::RecordNaming::sideFilePath(live.filePath);
    std::ofstream(side) << "{}";
    EXPECT_TRUE(store->deleteRecord(live.id));
    EXPECT_FALSE(comn::fileExists(live.filePath));
    EXPECT_FALSE(comn::fileExists(side));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(store->deleteRecord(live.id));

    // A file already gone counts as deleted.
    const int gone = closedRecord(dir.file("gone.mp4"), 100);
    std::remove(dir.file("gone.mp4").c_str());
    EXPECT_TRUE(store->deleteRecordByFileName("gone.mp4"));
    av::StoreRecord r;
    EXPECT_FALSE(store->getRecord(gone, &r));
    EXPECT_FALSE(store->deleteRecordByFileName(nullptr));
}

TEST_F(DorvaneTest, FailedDeleteKeepsTheRow)
{
    // A directory where the record's file should be cannot be deleted as a file, not even by root.
    const std::string path = dir.file("stuck.mp4");
    const int id = closedRecord(dir.file("placeholder.mp4"), 100);
    std::remove(dir.file("placeholder.mp4").c_str());
    ASSERT_TRUE(comn::makeDirectories(path + "/inside"));
    av::StoreRecord r;
    ASSERT_TRUE(store->getRecord(id, &r));
    av::copyText(r.filePath, path);
    EXPECT_FALSE(store->deleteRecordFiles(r));
    EXPECT_TRUE(store->getRecord(id, &r));
    EXPECT_TRUE(comn::fileExists(path));
}

TEST_F(DorvaneTest, OneFullDirectoryMovesEveryChannelOn)
{
    ASSERT_TRUE(store->addRecordDir(otherDir.c_str(), 0.9f));
    auto* a = recordingChannel("a");
    auto* b = recordingChannel("b");
    EXPECT_EQ(comn::getDirectory(a->currentPath()), recordDir + "/a");

    probe->setSpace(recordDir, 100000, 200);  // 0.2 % free
    checkDirs();
    const auto shortage = events.ofType(av::STORE_EVENT_NO_SPACE);
    ASSERT_EQ(shortage.size(), 1u);
    EXPECT_STREQ(shortage[0].space.dir, recordDir.c_str());
    EXPECT_EQ(shortage[0].space.freeMB, 200);
    av::StoreEventRecord rowsOut[4];
    ASSERT_EQ(store->findEvent("", 0, 0, av::STORE_EVENT_ROW_NO_SPACE, rowsOut, 4), 1);
    EXPECT_STREQ(rowsOut[0].name, recordDir.c_str());
    EXPECT_STREQ(rowsOut[0].memo, "200");

    const MPacket k = packet(key, 0, 0, true);
    ASSERT_EQ(a->writePacket(&k), 0);
    ASSERT_EQ(b->writePacket(&k), 0);
    EXPECT_EQ(comn::getDirectory(a->currentPath()), otherDir + "/a");
    EXPECT_EQ(comn::getDirectory(b->currentPath()), otherDir + "/b");
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);

    checkDirs();  // still full: not reported again
    EXPECT_EQ(events.count(av::STORE_EVENT_NO_SPACE), 1);
}

TEST_F(DorvaneTest, AllFullWithPolicyZeroStopsUntilThereIsRoom)
{
    store->setSpacePolicy(0);
    auto* ch = recordingChannel("cam");
    probe->setSpace(recordDir, 100000, 200);
    checkDirs();
    ASSERT_EQ(events.count(av::STORE_EVENT_NO_SPACE), 2);  // the directory, then "all full"
    const auto all = events.ofType(av::STORE_EVENT_NO_SPACE)[1];
    EXPECT_STREQ(all.space.dir, "");
    EXPECT_EQ(all.space.totalMB, 1);
    EXPECT_EQ(all.space.freeMB, 1);
    EXPECT_FLOAT_EQ(all.space.freeRatio, 1.0f);

    const auto delta = deltaFrame();
    const MPacket d = packet(delta, 0, 1, false);
    const MPacket k = packet(key, 0, 2, true);
    EXPECT_EQ(ch->writePacket(&d), 0);  // the stop request is served
    EXPECT_TRUE(ch->currentPath().empty());
    EXPECT_EQ(ch->writePacket(&k), 2);  // no room
    probe->setSpace(recordDir, 100000, 50000);
    EXPECT_EQ(ch->writePacket(&k), 0);
    EXPECT_FALSE(ch->currentPath().empty());
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);
}

// A file due to switch while no directory has room goes on, and the watch runs at once instead
// of at its next interval: under delete-oldest the oldest records go (event 8) and the next
// key frame switches, so no frame is refused; under the stop policy the channel stops.
TEST_F(DorvaneTest, NoRoomAtASwitchRunsTheSpacePolicyAtOnce)
{
    struct Case {
        const char* what;
        int policy;
        bool switches;
    } cases[] = {{"delete oldest", 12, true}, {"stop", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe->setSpace(recordDir, 100000, 50000);
        checkDirs();  // a pass finds room again
        events.clear();
        store->setSpacePolicy(c.policy);
        store->setFileDuration(1);
        clock->setNow(kStart_s);
        const int old = closedRecord(dir.file(std::string("old_") + c.what + ".mp4"), kStart_s - 100);
        auto* ch = recordingChannel("cam");
        const std::string first = ch->currentPath();
        // The oldest record's deletion makes room again, as it would on a disk.
        events.setHook([&](const av::StoreEvent& e) {
            if (e.type == av::STORE_EVENT_RECORD_DELETED)
                probe->setSpace(recordDir, 100000, 50000);
        });
        probe->setSpace(recordDir, 100000, 50);

        clock->setNow(kStart_s + 2);  // the file is due to switch
        const auto delta = deltaFrame();
        const MPacket k1 = packet(key, 0, 2000000, true);
        const MPacket d = packet(delta, 0, 2040000, false);
        EXPECT_EQ(ch->writePacket(&k1), 0);
        EXPECT_EQ(ch->currentPath(), first);  // no room: the file goes on
        // The policy's outcome: a record deleted, or the channel asked to stop.
        ASSERT_TRUE(eventually([&] {
            return c.switches ? events.count(av::STORE_EVENT_RECORD_DELETED) > 0
                              : ch->pendingRequest() == av::CDorvaneChannel::kRequestStop;
        }));
        const auto shortage = events.ofType(av::STORE_EVENT_NO_SPACE);
        ASSERT_FALSE(shortage.empty());
        EXPECT_STREQ(shortage.back().space.dir, "");  // the all-full report, as before
        EXPECT_EQ(shortage.back().space.totalMB, 1);

        if (c.switches) {
            EXPECT_EQ(ch->writePacket(&d), 0);
            const MPacket k2 = packet(key, 0, 2080000, true);
            EXPECT_EQ(ch->writePacket(&k2), 0);
            EXPECT_NE(ch->currentPath(), first);
            EXPECT_FALSE(ch->currentPath().empty());
            const auto deleted = events.ofType(av::STORE_EVENT_RECORD_DELETED);
            ASSERT_FALSE(deleted.empty());
            EXPECT_EQ(deleted[0].record.id, old);
            av::StoreRecord gone;
            EXPECT_FALSE(store->getRecord(old, &gone));
        } else {
            EXPECT_EQ(ch->writePacket(&d), 0);  // the stop is served: the file closes
            EXPECT_TRUE(ch->currentPath().empty());
            EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);
        }
        events.setHook(nullptr);
        store->closeChannel(ch);
    }
}

// The oldest closed records go, a batch per open channel; files being written never do, even
// when they are the oldest. A row a crash left without a stop time is not protected.
TEST_F(DorvaneTest, AllFullDeletesTheOldestClosedRecordsOnly)
{
    auto* a = recordingChannel("a");
    auto* b = recordingChannel("b");
    auto* c = recordingChannel("c");
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_OPENED, 3));
    std::vector<int> old;
    for (int i = 0; i < 40; ++i)
        old.push_back(closedRecord(dir.file("old" + std::to_string(i) + ".mp4"), kStart_s + 1 + i, i != 0));

    probe->setSpace(recordDir, 100000, 200);
    checkDirs();
    const auto deleted = events.ofType(av::STORE_EVENT_RECORD_DELETED);
    ASSERT_EQ(deleted.size(), 36u);
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(deleted[i].record.id, old[i]);
        EXPECT_FALSE(comn::fileExists(deleted[i].record.filePath));
    }
    const auto left = rows();
    ASSERT_EQ(left.size(), 7u);
    std::set<std::string> devices;
    for (const auto& r : left)
        devices.insert(r.device);
    EXPECT_EQ(devices, (std::set<std::string>{"a", "b", "c", "old"}));
    for (auto* ch : {a, b, c}) {
        EXPECT_TRUE(comn::fileExists(ch->currentPath()));
        EXPECT_EQ(ch->pendingRequest(), av::CDorvaneChannel::kRequestStop);  // still no room
    }
}

TEST_F(DorvaneTest, AllFullWithRoomAfterDeletionSwitches)
{
    auto* ch = recordingChannel("cam");
    closedRecord(dir.file("old.mp4"), 1);
    probe->setSpace(recordDir, 100000, 200);
    // Deleting frees the disk (the probe follows the file).
    events.setHook([&](const av::StoreEvent& e) {
        if (e.type == av::STORE_EVENT_RECORD_DELETED)
            probe->setSpace(recordDir, 100000, 50000);
    });
    checkDirs();
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 1);
    EXPECT_EQ(ch->pendingRequest(), av::CDorvaneChannel::kRequestSwitch);
    events.setHook(nullptr);
}

TEST_F(DorvaneTest, AllFullWithoutChannelsDeletesNothing)
{
    closedRecord(dir.file("old.mp4"), 1);
    probe->setSpace(recordDir, 100000, 200);
    checkDirs();
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(DorvaneTest, ClearingRemovesEveryRowWhoseFileIsGone)
{
    for (int i = 0; i < 300; ++i) {
        const std::string path = dir.file("gone" + std::to_string(i) + ".mp4");
        closedRecord(path, 1000 + i);
        std::remove(path.c_str());
    }
    closedRecord(dir.file("kept.mp4"), 5000);
    ASSERT_TRUE(store->clearRecords(nullptr));
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_RECORDS_CLEARED, 1));
    const auto done = events.ofType(av::STORE_EVENT_RECORDS_CLEARED)[0];
    EXPECT_EQ(done.record.id, 300);
    const auto left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_STREQ(left[0].fileName, "kept.mp4");
}

// Several hundred file switches: every "opened" event finds its row, every "closed" event
// (the channel's and the writer's) finds the file finished and its row updated.
TEST_F(DorvaneTest, WorkerOrderHoldsOverManySwitches)
{
    constexpr int kSwitches = 300;
    std::atomic<int> faults{0};
    std::atomic<int> closedSeen{0};
    events.setHook([&](const av::StoreEvent& e) {
        if (e.type != av::STORE_EVENT_FILE_OPENED && e.type != av::STORE_EVENT_FILE_CLOSED &&
            e.type != av::STORE_EVENT_WRITER_CLOSED)
            return;
        av::StoreRecord row;
        if (e.record.id == 0 || !store->getRecord(e.record.id, &row) ||
            std::string(row.filePath) != e.record.filePath)
            ++faults;
        if (e.type == av::STORE_EVENT_FILE_OPENED)
            return;
        bool finished = false;
        {
            std::lock_guard<std::mutex> guard(writers->log->lock);
            for (const auto& p : writers->log->closed)
                finished = finished || p == e.record.filePath;
        }
        if (!finished || row.stopTime == 0 || row.duration != e.record.duration)
            ++faults;
        if (e.type == av::STORE_EVENT_FILE_CLOSED)
            ++closedSeen;
    });
    auto* ch = channel("cam");
    ch->setFileDuration(1);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const MPacket k = packet(key, 0, 0, true);
    for (int i = 0; i <= kSwitches; ++i) {
        ASSERT_EQ(ch->writePacket(&k), 0);
        clock->setNow(kStart_s + 2 * (i + 1));
    }
    store->closeChannel(ch);  // everything queued is done before the worker ends
    EXPECT_EQ(closedSeen.load(), kSwitches + 1);
    EXPECT_EQ(events.count(av::STORE_EVENT_WRITER_CLOSED), kSwitches + 1);
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_SWITCH), kSwitches);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(static_cast<int>(rows().size()), kSwitches + 1);
    events.setHook(nullptr);
}

// A sink may close the channel that reports to it, the whole store, or start a clearing pass
// from its callback: none of that makes a store thread wait for itself.
TEST_F(DorvaneTest, SinkMayCloseFromItsCallback)
{
    auto* a = recordingChannel("a");
    auto* b = recordingChannel("b");
    std::atomic<int> cleared{0};
    events.setHook([&](const av::StoreEvent& e) {
        if (e.type == av::STORE_EVENT_FILE_CLOSED && std::string(e.device) == "a")
            store->closeChannel(a);
        if (e.type == av::STORE_EVENT_FILE_CLOSED && std::string(e.device) == "b")
            store->clearRecords("b");
        if (e.type == av::STORE_EVENT_RECORDS_CLEARED && ++cleared == 1) {
            store->clearRecords("b");
            store->close();
        }
    });
    a->stopRecord();
    b->stopRecord();
    ASSERT_TRUE(eventually([&] { return !store->isOpen() && store->deferredIdle(); }));
    EXPECT_FALSE(store->hasChannel("a"));
    EXPECT_FALSE(store->hasChannel("b"));
    events.setHook(nullptr);
}

// Clearing the sink waits until no store thread is inside it any more.
TEST_F(DorvaneTest, ClearingTheSinkWaitsForCallsInProgress)
{
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    std::atomic<int> order{0};
    std::atomic<int> leftAt{0};
    std::atomic<int> returnedAt{0};
    events.setHook([&](const av::StoreEvent& e) {
        if (e.type != av::STORE_EVENT_FILE_OPENED)
            return;
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        leftAt = ++order;
    });
    recordingChannel("cam");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
    }
    std::thread clearer([&] {
        store->setSink(nullptr);
        returnedAt = ++order;
    });
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    clearer.join();
    EXPECT_LT(leftAt.load(), returnedAt.load());
    events.setHook(nullptr);
}

TEST_F(DorvaneTest, SettingsAndQueries)
{
    int64_t total = 0, freeMB = 0;
    double ratio = 0;
    EXPECT_TRUE(store->getDiskSpace(&total, &freeMB, &ratio));
    EXPECT_EQ(total, 100000);
    EXPECT_EQ(freeMB, 50000);
    EXPECT_STREQ(store->getRecordDir(), recordDir.c_str());
    EXPECT_FALSE(store->addRecordDir(nullptr, 0.9f));
    EXPECT_FALSE(store->setRecordDir("", 0.9f));
    EXPECT_TRUE(store->setRecordDir(otherDir.c_str(), 0.9f));
    EXPECT_TRUE(comn::fileExists(otherDir));
    EXPECT_TRUE(store->removeRecordDir(otherDir.c_str()));
    EXPECT_FALSE(store->removeRecordDir(otherDir.c_str()));
    EXPECT_TRUE(store->writeEvent("nobody", 7, "note", "memo"));
    av::StoreEventRecord out[2];
    ASSERT_EQ(store->findEvent("nobody", 0, 0, 0, out, 2), 1);
    EXPECT_EQ(out[0].startTime, kStart_s);
    EXPECT_STREQ(out[0].memo, "memo");
    av::StoreRecord r;
    EXPECT_FALSE(store->findRecordByFileName(nullptr, &r));
    EXPECT_EQ(store->countRecord(nullptr), 0);
}

// The text getRecordDir gives one thread is not overwritten by another thread's call.
TEST_F(DorvaneTest, RecordDirTextBelongsToTheCallingThread)
{
    // The second directory's name is longer, so a shared text would be reallocated as well.
    ASSERT_TRUE(store->addRecordDir(otherDir.c_str(), 0.9f));
    const char* mine = store->getRecordDir();
    ASSERT_STREQ(mine, recordDir.c_str());
    probe->setSpace(recordDir, 100000, 10);
    ASSERT_TRUE(store->dirManager()->selectNextDir());
    std::string theirs;
    std::thread other([&] { theirs = store->getRecordDir(); });
    other.join();
    EXPECT_EQ(theirs, otherDir);
    EXPECT_STREQ(mine, recordDir.c_str());
    EXPECT_STREQ(store->getRecordDir(), otherDir.c_str()) << "this thread's next call";
}

TEST(DorvaneInstance, ProcessWideStoreIsNotDestroyed)
{
    av::Dorvane& store = av::Dorvane::instance();
    EXPECT_EQ(&store, &av::Dorvane::instance());
    av::destroyDorvane(&store);
    av::destroyDorvane(nullptr);
    testsupport::TempDir dir;
    av::Dorvane* own = av::createDorvane(dir.file("own.s3db").c_str());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &store);
    EXPECT_FALSE(own->isOpen());
    EXPECT_TRUE(own->open(nullptr));
    EXPECT_TRUE(comn::fileExists(dir.file("own.s3db")));
    av::destroyDorvane(own);
}

}  // namespace
}  // namespace storetest
