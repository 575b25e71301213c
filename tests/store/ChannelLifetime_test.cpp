// A channel handed out stays valid until its holder gives it back, whatever the host does to
// the store meanwhile. Real store, real writers and disks; the sanitizer build catches any use
// of a freed channel.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dorvane.h"
#include "FileUtil.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

class ChannelLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        av::recordingSettings::resetToDefaults();
        testsupport::ClipSpec spec;
        spec.seconds = 1.0;
        spec.gop = 5;
        video = testsupport::encodeH264(spec);
        ASSERT_FALSE(video.empty());
        format = videoFormat(spec.width, spec.height);
        format.audioCodec = 0;
        format.channels = 0;
        format.sampleRate = 0;
        store.reset(av::createDorvane(dir.file("Dorvane.s3db").c_str()));
        store->setSink(&events);
        ASSERT_TRUE(store->open(nullptr));
        ASSERT_TRUE(store->setRecordDir(dir.file("rec").c_str(), 0.999f));
        store->setFileFormat(av::MEDIA_FILE_PS);
    }

    void TearDown() override
    {
        store->setSink(nullptr);
        store.reset();
        av::recordingSettings::resetToDefaults();
    }

    // Writes the clip's first packets; the answers of the writes.
    std::vector<int> feed(av::DorvaneChannel& channel, size_t count = 6)
    {
        std::vector<int> answers;
        for (size_t i = 0; i < count && i < video.size(); ++i) {
            const MPacket p = packet(video[i].data, 0, video[i].pts_us, video[i].key);
            answers.push_back(channel.writePacket(&p));
        }
        return answers;
    }

    struct StoreDeleter {
        void operator()(av::Dorvane* store) const { av::destroyDorvane(store); }
    };

    testsupport::TempDir dir;
    std::vector<testsupport::EncodedPacket> video;
    MFormat format{};
    EventLog events;
    std::unique_ptr<av::Dorvane, StoreDeleter> store;
};

TEST_F(ChannelLifetimeTest, AChannelOutlivesTheStoreCloseUntilItsHolderGivesItBack)
{
    av::DorvaneChannel* channel = store->openChannel("cam");
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->startRecord(&format));
    EXPECT_EQ(feed(*channel), std::vector<int>(6, 0));

    store->close();
    // The file was finished and indexed when the store closed.
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_CLOSED) == 1; }));
    EXPECT_FALSE(store->hasChannel("cam"));

    // Every call of its holder is still safe; it records no more.
    EXPECT_FALSE(channel->startRecord(&format));
    EXPECT_EQ(feed(*channel), std::vector<int>(6, 0)) << "not started: nothing to do";
    channel->setFileDuration(5);
    channel->setFileFormat(av::MEDIA_FILE_MP4);
    channel->setPreferredDir(dir.file("rec").c_str());
    EXPECT_STREQ(channel->getName(), "cam");
    channel->stopRecord();

    // Not even when the store opens again: its holder opens a new channel.
    ASSERT_TRUE(store->open(nullptr));
    EXPECT_FALSE(channel->startRecord(&format));
    av::DorvaneChannel* fresh = store->openChannel("cam");
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(fresh->startRecord(&format));
    EXPECT_EQ(feed(*fresh), std::vector<int>(6, 0));

    store->closeChannel(channel);  // freed here
    store->closeChannel(channel);  // given back already: ignored
    EXPECT_TRUE(store->hasChannel("cam")) << "the new channel stays";
    store->closeChannel(fresh);
    ASSERT_TRUE(eventually([&] { return events.count(av::STORE_EVENT_FILE_CLOSED) == 2; }));
    av::StoreRecord rows[4];
    EXPECT_EQ(store->findRecord(nullptr, 0, rows, 4), 2);
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_OPENED), 2);
}

// Channels the store closed and nobody gave back go with the store (the leak checker of the
// sanitizer build sees any left), also when closing comes from inside the store's own sink.
TEST_F(ChannelLifetimeTest, ClosedChannelsNobodyGaveBackGoWithTheStore)
{
    av::DorvaneChannel* recording = store->openChannel("a");
    av::DorvaneChannel* idle = store->openChannel("b");
    ASSERT_NE(recording, nullptr);
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(recording->startRecord(&format));
    // The host closes the store from the sink as the first file appears.
    events.setHook([&](const av::StoreEvent& event) {
        if (event.type == av::STORE_EVENT_FILE_OPENED)
            store->close();
    });
    feed(*recording);
    ASSERT_TRUE(eventually([&] { return !store->isOpen(); }));
    events.setHook(nullptr);
    EXPECT_EQ(feed(*recording), std::vector<int>(6, 0));
    EXPECT_FALSE(idle->startRecord(&format));
    store->closeChannel(idle);
}

}  // namespace
}  // namespace storetest
