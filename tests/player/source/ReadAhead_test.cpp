#include "ReadAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ResultCodes.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace {

using av::ReadAhead;

// Generous: waits that end on an event must not time out on a loaded machine.
constexpr auto kWaitLimit = std::chrono::seconds(60);
constexpr int kTryAgain = -av::result::kTryAgain;

// An origin whose reads wait until the test hands them a packet (its size tells packets apart)
// or an answer, or until the reader cuts them; it notes what it was asked, in order.
class FakeOrigin : public av::ReadAheadOrigin {
public:
    ReadAhead* reader = nullptr;

    int readNext(AVPacket& packet) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++reads_;
        calls_.push_back("read");
        changed_.notify_all();
        for (;;) {
            if (!answers_.empty()) {
                const int answer = answers_.front();
                answers_.erase(answers_.begin());
                if (answer > 0) {
                    av_new_packet(&packet, answer);
                    return 0;
                }
                return answer;
            }
            if (reader->cutRequested()) {
                ++cuts_;
                calls_.push_back("cut");
                changed_.notify_all();
                return AVERROR_EXIT;
            }
            // The way FFmpeg polls its interrupt callback while it waits.
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    void pauseOrigin() override { note("pause"); }
    void resumeOrigin() override { note("resume"); }

    // A packet of `size` bytes (> 0), or an answer (<= 0), for the next read.
    void give(int answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(answer);
        changed_.notify_all();
    }
    bool waitForReads(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [&] { return reads_ >= count; });
    }
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [&] { return calls_.size() >= count; });
    }
    int reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    int cuts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cuts_;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void note(const char* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> answers_;
    std::vector<std::string> calls_;
    int reads_ = 0;
    int cuts_ = 0;
};

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        origin.reader = &reader;
        ASSERT_TRUE(reader.start());
    }
    void TearDown() override { reader.stop(); }

    // Pops without giving way until a packet or an answer comes.
    int popWaiting(AVPacket& out) { return reader.pop(out, nullptr); }

    FakeOrigin origin;
    ReadAhead reader{origin};
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
};

// The heart of a live stream under commands: the consumer gives way, the read it waited for
// goes on untouched, and what it then brings is the next pop's.
TEST_F(ReadAheadTest, AWaitThatGivesWayLeavesTheReadAndItsPacketAlone) {
    reader.setPlaying(true);
    ASSERT_TRUE(origin.waitForReads(1));
    int asked = 0;
    EXPECT_EQ(reader.pop(*packet, [&] { return ++asked > 0; }), kTryAgain);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reader.pop(*packet, [] { return true; }), kTryAgain);
    origin.give(100);
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 100);
    EXPECT_EQ(origin.cuts(), 0);
    EXPECT_EQ(origin.calls().front(), "read");
}

TEST_F(ReadAheadTest, PacketsComeInOrderAndTheEndAfterThemUntilRelease) {
    origin.give(1);
    origin.give(2);
    origin.give(AVERROR_EOF);
    reader.setPlaying(true);
    for (int size : {1, 2}) {
        ASSERT_EQ(popWaiting(*packet), 0);
        EXPECT_EQ(packet->size, size);
    }
    EXPECT_EQ(popWaiting(*packet), AVERROR_EOF);
    EXPECT_EQ(popWaiting(*packet), AVERROR_EOF) << "the end stays";
    EXPECT_EQ(origin.reads(), 3) << "no read after the end";

    reader.hold();
    reader.release();
    origin.give(3);
    ASSERT_EQ(popWaiting(*packet), 0) << "reading again after a release";
    EXPECT_EQ(packet->size, 3);
}

TEST_F(ReadAheadTest, NotPlayingReadsOnlyForAWaitingPop) {
    for (int i = 1; i <= 3; ++i) {
        origin.give(i);
    }
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 1);
    // Holding the reader proves it rests rather than reads on: a read would be cut.
    reader.hold();
    reader.release();
    EXPECT_EQ(origin.cuts(), 0);
    EXPECT_EQ(origin.reads(), 1);
    reader.setPlaying(true);
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 2);
}

TEST_F(ReadAheadTest, OriginRequestsRunBetweenReadsInTheOrderAsked) {
    reader.setPlaying(true);
    ASSERT_TRUE(origin.waitForReads(1));
    reader.askOrigin(ReadAhead::OriginRequest::Pause);
    reader.askOrigin(ReadAhead::OriginRequest::Resume);
    // Not while the read waits: a protocol in mid-message takes no request.
    EXPECT_EQ(origin.calls(), std::vector<std::string>({"read"}));
    origin.give(10);
    ASSERT_TRUE(origin.waitForCalls(4));
    EXPECT_EQ(origin.calls(), std::vector<std::string>({"read", "pause", "resume", "read"}));
}

TEST_F(ReadAheadTest, AHoldCutsAWaitingReadAndDropsWhatWasReadAhead) {
    origin.give(1);
    reader.setPlaying(true);
    ASSERT_TRUE(origin.waitForReads(2));  // the first packet queued, the second read waits
    reader.hold();
    EXPECT_EQ(origin.cuts(), 1);
    EXPECT_FALSE(reader.cutRequested()) << "the holder's own calls are not cut";
    EXPECT_EQ(reader.silence_us(0), 0) << "no read in progress";
    reader.release();
    origin.give(2);
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 2) << "the packet read before the hold is gone";
}

TEST_F(ReadAheadTest, ReadingAheadStopsAtTheQueuesBound) {
    for (size_t i = 0; i < ReadAhead::kMaxPackets + 5; ++i) {
        origin.give(1);
    }
    reader.setPlaying(true);
    ASSERT_TRUE(origin.waitForReads(static_cast<int>(ReadAhead::kMaxPackets)));
    // Holding shows whether a further read is in progress: it would be cut.
    reader.hold();
    EXPECT_EQ(origin.reads(), static_cast<int>(ReadAhead::kMaxPackets));
    EXPECT_EQ(origin.cuts(), 0);
    reader.release();
}

TEST_F(ReadAheadTest, StopEndsAWaitingReadAndLaterPopsSayNoReader) {
    reader.setPlaying(true);
    ASSERT_TRUE(origin.waitForReads(1));
    reader.stop();
    EXPECT_EQ(origin.cuts(), 1);
    EXPECT_EQ(reader.pop(*packet, [] { return false; }), AVERROR_EXIT);
    EXPECT_FALSE(reader.cutRequested()) << "an origin's close after the stop is not cut";
}

}  // namespace
