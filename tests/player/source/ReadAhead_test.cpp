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
#include <libavutil/time.h>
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
        const int64_t silence_us = reader->silence_us(av_gettime_relative());
        std::unique_lock<std::mutex> lock(mutex_);
        silenceAtLastRead_us_ = silence_us;
        ++reads_;
        calls_.push_back("read");
        changed_.notify_all();
        for (;;) {
            if (!answers_.empty()) {
                const Answer answer = answers_.front();
                answers_.erase(answers_.begin());
                if (answer.value > 0) {
                    av_new_packet(&packet, answer.value);
                    packet.flags = answer.key ? AV_PKT_FLAG_KEY : 0;
                    return 0;
                }
                return answer.value;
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
    void pauseOrigin() override {
        const int64_t began_us = av_gettime_relative();
        note("pause");
        // A peer that does not answer: the request waits until the test answers or it is cut.
        std::unique_lock<std::mutex> lock(mutex_);
        while (requestsBlocked_ && !reader->cutRequested()) {
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        lastRequest_us_ = av_gettime_relative() - began_us;
    }
    void resumeOrigin() override { note("resume"); }

    // A packet of `size` bytes (> 0), or an answer (<= 0), for the next read.
    void give(int answer) { give(answer, false); }
    // A video key packet of `size` bytes.
    void giveKey(int size) { give(size, true); }
    void blockRequests(bool blocked) {
        std::lock_guard<std::mutex> lock(mutex_);
        requestsBlocked_ = blocked;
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
    // How long the last pause request took, and the reader's stall clock as the last read began.
    int64_t lastRequest_us() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastRequest_us_;
    }
    int64_t silenceAtLastRead_us() {
        std::lock_guard<std::mutex> lock(mutex_);
        return silenceAtLastRead_us_;
    }

private:
    struct Answer {
        int value;
        bool key;
    };
    void give(int answer, bool key) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back({answer, key});
        changed_.notify_all();
    }
    void note(const char* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
    std::vector<std::string> calls_;
    bool requestsBlocked_ = false;
    int64_t lastRequest_us_ = 0;
    int64_t silenceAtLastRead_us_ = 0;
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

// A stream pushed at us is read on while paused, or it overruns the buffers below; play then
// starts at the newest key frame, not with what came during the pause.
TEST_F(ReadAheadTest, WhilePausedAPushedStreamIsReadOnFromItsNewestKeyFrame) {
    reader.start(ReadAhead::WhilePaused::KeepFromKeyFrame);
    origin.giveKey(1);
    origin.give(2);
    origin.giveKey(3);
    origin.give(4);
    ASSERT_TRUE(origin.waitForReads(5)) << "read on while not playing";
    reader.setPlaying(true);
    for (int size : {3, 4}) {
        ASSERT_EQ(popWaiting(*packet), 0);
        EXPECT_EQ(packet->size, size);
    }
    // Playing, nothing is dropped: the queue is a plain read-ahead again.
    origin.give(5);
    origin.giveKey(6);
    for (int size : {5, 6}) {
        ASSERT_EQ(popWaiting(*packet), 0);
        EXPECT_EQ(packet->size, size);
    }
}

TEST_F(ReadAheadTest, APausedPushedStreamThatOverflowsWaitsForItsNextKeyFrame) {
    reader.start(ReadAhead::WhilePaused::KeepFromKeyFrame);
    origin.giveKey(1);
    const int overflow = static_cast<int>(ReadAhead::kMaxPackets) + 3;
    for (int i = 0; i < overflow; ++i) {
        origin.give(2);
    }
    origin.giveKey(7);
    origin.give(8);
    ASSERT_TRUE(origin.waitForReads(overflow + 4));
    reader.setPlaying(true);
    for (int size : {7, 8}) {
        ASSERT_EQ(popWaiting(*packet), 0);
        EXPECT_EQ(packet->size, size);
    }

    // Overflowing right before play: what comes is dropped until a key frame, playing or not.
    reader.setPlaying(false);
    for (int i = 0; i < overflow; ++i) {
        origin.give(2);
    }
    ASSERT_TRUE(origin.waitForReads(2 * overflow + 4));
    reader.setPlaying(true);
    origin.give(9);
    origin.giveKey(10);
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 10);
}

TEST_F(ReadAheadTest, MediaWithoutVideoKeepsOnlyItsNewestPacketWhilePaused) {
    reader.start(ReadAhead::WhilePaused::KeepNewest);
    for (int size = 1; size <= 4; ++size) {
        origin.give(size);
    }
    ASSERT_TRUE(origin.waitForReads(5));
    reader.setPlaying(true);
    ASSERT_EQ(popWaiting(*packet), 0);
    EXPECT_EQ(packet->size, 4);
}

// A request to a peer that does not answer waits in the same budget as the reads: its time
// counts, the read after it goes on from it, and only data starts the count afresh.
TEST_F(ReadAheadTest, ARequestWaitsOnTheSameStallClockAsTheReads) {
    origin.give(1);
    reader.setPlaying(true);
    ASSERT_EQ(popWaiting(*packet), 0);
    ASSERT_TRUE(origin.waitForReads(2));  // the next read waits
    origin.blockRequests(true);
    reader.setPlaying(false);
    reader.askOrigin(ReadAhead::OriginRequest::Pause);
    origin.give(kTryAgain);  // the waiting read gets data with nothing in it to queue
    ASSERT_TRUE(origin.waitForCalls(3));
    ASSERT_EQ(origin.calls().back(), "pause");
    EXPECT_GE(reader.silence_us(av_gettime_relative() + 5000000), 5000000) << "the request in progress counts";
    origin.blockRequests(false);

    // A step while paused reads once more: that read starts from what the request took.
    origin.give(2);
    ASSERT_EQ(popWaiting(*packet), 0);
    ASSERT_EQ(origin.reads(), 3);
    EXPECT_GE(origin.silenceAtLastRead_us(), origin.lastRequest_us());
    EXPECT_GT(origin.lastRequest_us(), 0);
    EXPECT_EQ(reader.silence_us(av_gettime_relative() + 5000000), 0) << "its data ended the count";
}

}  // namespace
