// Someone removes the record directory while channels record into it. Real store, real writers,
// real disks: the directory is made again at the channels' next files; where it cannot be (a
// file in its place), the host hears of it at once, nothing is reported or deleted on figures
// that were not measured, and recording moves to another directory when there is one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CRecordDirManager.h"
#include "FileUtil.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

class RecordDirGoneTest : public ::testing::TestWithParam<int> {
protected:
    static constexpr int kPolicyDeleteOldest = 2;

    void SetUp() override
    {
        av::recordingSettings::resetToDefaults();
        testsupport::ClipSpec spec;
        spec.seconds = 1.0;
        spec.gop = 5;
        spec.audio = false;
        video = testsupport::encodeH264(spec);
        ASSERT_FALSE(video.empty());
        ASSERT_TRUE(video[0].key);
        format = videoFormat(spec.width, spec.height);
        format.audioCodec = 0;
        format.channels = 0;
        format.sampleRate = 0;

        recordDir = dir.file("rec");
        otherDir = dir.file("rec2");
        store = std::make_unique<av::CDorvane>();  // every seam the system's
        store->setSink(&events);
        ASSERT_TRUE(store->open(dir.file("Dorvane.s3db").c_str()));
        ASSERT_TRUE(store->setRecordDir(recordDir.c_str(), 0.999f));
        store->setFileFormat(GetParam());
        store->setSpacePolicy(kPolicyDeleteOldest);
        for (const char* name : {"a", "b"}) {
            channels.push_back(static_cast<av::CDorvaneChannel*>(store->openChannel(name)));
            ASSERT_NE(channels.back(), nullptr);
            ASSERT_TRUE(channels.back()->startRecord(&format));
        }
        for (auto* channel : channels)
            ASSERT_EQ(writeGop(*channel), 0);
        ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_OPENED) == 2; }));
    }

    void TearDown() override
    {
        store->close();
        store->setSink(nullptr);
        store.reset();
        av::recordingSettings::resetToDefaults();
    }

    // One group of pictures from the clip's first key frame; the first answer that is not 0.
    int writeGop(av::CDorvaneChannel& channel)
    {
        for (size_t i = 0; i < video.size(); ++i) {
            if (i > 0 && video[i].key)
                break;
            const MPacket p = packet(video[i].data, 0, nextPts_us + video[i].pts_us, video[i].key);
            const int rc = channel.writePacket(&p);
            if (rc != 0)
                return rc;
        }
        nextPts_us += 1000000;
        return 0;
    }

    // A pass of the free-space watch, on the test's thread.
    void checkDirs() { std::static_pointer_cast<CRecordDirManager>(store->dirManager())->checkDirs(); }

    static bool inside(const std::string& path, const std::string& dir)
    {
        return path.compare(0, dir.size() + 1, dir + "/") == 0;
    }

    testsupport::TempDir dir;
    std::string recordDir;
    std::string otherDir;
    std::vector<testsupport::EncodedPacket> video;
    int64_t nextPts_us = 0;
    MFormat format{};
    EventLog events;
    std::unique_ptr<av::CDorvane> store;
    std::vector<av::CDorvaneChannel*> channels;
};

TEST_P(RecordDirGoneTest, TheDirectoryIsMadeAgainAtTheNextFile)
{
    ASSERT_GT(std::filesystem::remove_all(recordDir), 0u);

    // The watch finds it gone: no space shortage on old figures, nothing deleted, the
    // channels writing there move on at their next key frame.
    checkDirs();
    int64_t totalMB = -1;
    int64_t freeMB = -1;
    double ratio = -1;
    store->getDiskSpace(&totalMB, &freeMB, &ratio);
    EXPECT_EQ(totalMB, 0) << "figures of a directory that could not be measured";
    EXPECT_EQ(freeMB, 0);
    for (size_t i = 0; i < channels.size(); ++i) {
        SCOPED_TRACE(channels[i]->getName());
        EXPECT_EQ(channels[i]->pendingRequest(), av::CDorvaneChannel::kRequestSwitch);
        EXPECT_EQ(writeGop(*channels[i]), 0);
        const std::string next = channels[i]->currentPath();
        EXPECT_TRUE(inside(next, recordDir)) << next;
        EXPECT_TRUE(comn::fileExists(next)) << "a new file (its name may be the old one's)";
    }
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_OPENED) == 4; }));
    // And at a file of their own choosing (a stop and a start) too.
    ASSERT_GT(std::filesystem::remove_all(recordDir), 0u);
    for (auto* channel : channels) {
        channel->stopRecord();
        ASSERT_TRUE(channel->startRecord(&format));
        EXPECT_EQ(writeGop(*channel), 0);
        EXPECT_TRUE(inside(channel->currentPath(), recordDir)) << channel->currentPath();
    }
    std::vector<std::string> last;
    for (auto* channel : channels) {
        last.push_back(channel->currentPath());
        channel->stopRecord();
    }
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_CLOSED) == 6; }));
    EXPECT_TRUE(std::filesystem::is_directory(recordDir));
    EXPECT_EQ(events.count(av::STORE_EVENT_WRITER_OPEN_FAILED), 0);
    EXPECT_EQ(events.count(av::STORE_EVENT_NO_SPACE), 0);
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);
    // The last files are there, finished, with their rows.
    for (const std::string& path : last) {
        SCOPED_TRACE(path);
        av::StoreRecord row;
        ASSERT_TRUE(store->findRecordByFileName(comn::getFileName(path).c_str(), &row));
        EXPECT_TRUE(comn::fileExists(path));
        EXPECT_GT(row.fileSize, 0);
        EXPECT_GT(row.stopTime, 0);
    }
}

TEST_P(RecordDirGoneTest, ADirectoryThatCannotBeMadeAgainIsReportedAndPassedOver)
{
    ASSERT_GT(std::filesystem::remove_all(recordDir), 0u);
    std::ofstream(recordDir) << "a file where the directory was";
    ASSERT_TRUE(std::filesystem::is_regular_file(recordDir));

    // The next file cannot be made: the host hears it at once, once per channel.
    for (auto* channel : channels) {
        channel->stopRecord();
        ASSERT_TRUE(channel->startRecord(&format));
        EXPECT_NE(writeGop(*channel), 0);
        EXPECT_TRUE(channel->currentPath().empty());
        EXPECT_NE(writeGop(*channel), 0);
    }
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_WRITER_OPEN_FAILED) >= 2; }));
    std::vector<std::string> failed;
    for (const auto& event : events.ofType(av::STORE_EVENT_WRITER_OPEN_FAILED))
        failed.push_back(event.device);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"a", "b"}));

    // Its figures are not measured ones: no shortage reported, nothing deleted for it.
    checkDirs();
    checkDirs();
    int64_t totalMB = -1;
    store->getDiskSpace(&totalMB, nullptr, nullptr);
    EXPECT_EQ(totalMB, 0);
    EXPECT_EQ(events.count(av::STORE_EVENT_NO_SPACE), 0);
    EXPECT_EQ(events.count(av::STORE_EVENT_RECORD_DELETED), 0);
    std::vector<av::StoreRecord> rows(16);
    EXPECT_EQ(store->findRecord(nullptr, 0, rows.data(), 16), 2) << "the rows of the files before stay";

    // Another directory: recording moves there.
    ASSERT_TRUE(store->addRecordDir(otherDir.c_str(), 0.999f));
    for (auto* channel : channels) {
        EXPECT_EQ(writeGop(*channel), 0);
        EXPECT_TRUE(inside(channel->currentPath(), otherDir)) << channel->currentPath();
        channel->stopRecord();
    }
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_CLOSED) == 4; }));
    EXPECT_EQ(events.count(av::STORE_EVENT_WRITER_OPEN_FAILED), 2) << "once per failure, not per write";
    store->getDiskSpace(&totalMB, nullptr, nullptr);
    EXPECT_GT(totalMB, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordDirGoneTest, ::testing::Values(av::MEDIA_FILE_PS, av::MEDIA_FILE_MP4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == av::MEDIA_FILE_PS ? "Ps" : "Mp4");
                         });

}  // namespace
}  // namespace storetest
