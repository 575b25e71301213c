/*
 * Checks order, counts and ownership in two frame queues, one holding shared pointers and one
 * holding raw frames that it has to free itself. The frames carry no picture; their pts is just a
 * tag that tells which one came out. Release is observed through weak pointers for the shared
 * queue and left to leak detection for the raw one. The last test sorts frames into audio and
 * video.
 */
#include "FramePtrQueue.h"
#include "FrameQueue.h"
#include "MediaHelper.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

std::shared_ptr<AVFrame> makeFrame(int64_t pts) {
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->pts = pts;
    return frame;
}

TEST(FrameQueueTest, PushPopInOrderAndEmptyPopGivesEmptyOwner) {
    av::FrameQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
    // push answers with the number of frames now queued, the new one included.
    EXPECT_EQ(queue.push(makeFrame(1)), 1);
    EXPECT_EQ(queue.push(makeFrame(2)), 2);
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(queue.pop()->pts, 1);
    EXPECT_EQ(queue.pop()->pts, 2);
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.size(), 0);
}

TEST(FrameQueueTest, TrimDropsOldestFrames) {
    struct Case {
        int maxCount;
        int removed;
        int64_t nextPts;  // -1: queue empty afterwards
    };
    // The queue holds pts 0 to 4. A limit of 2 drops 0, 1 and 2, so 3 is next; limits of 5 and 10
    // drop nothing.
    const Case cases[] = {{2, 3, 3}, {0, 5, -1}, {10, 0, 0}, {5, 0, 0}, {4, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxCount);
        av::FrameQueue queue;
        for (int i = 0; i < 5; ++i) {
            queue.push(makeFrame(i));
        }
        EXPECT_EQ(queue.trim(c.maxCount), c.removed);
        EXPECT_EQ(queue.size(), 5 - c.removed);
        auto next = queue.pop();
        if (c.nextPts < 0) {
            EXPECT_EQ(next, nullptr);
        } else {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->pts, c.nextPts);
        }
    }
}

TEST(FrameQueueTest, ClearAndDestructionReleaseFrames) {
    std::weak_ptr<AVFrame> cleared;
    std::weak_ptr<AVFrame> destroyed;
    {
        av::FrameQueue queue;
        auto frame = makeFrame(1);
        cleared = frame;
        queue.push(frame);
        // The test's own reference has to go first, or the weak pointer could not expire whatever
        // clear does.
        frame.reset();
        queue.clear();
        EXPECT_TRUE(cleared.expired());
        EXPECT_EQ(queue.size(), 0);

        frame = makeFrame(2);
        destroyed = frame;
        queue.push(frame);
    }
    // Checked outside the block, because the local pointer also kept the frame alive until there.
    EXPECT_TRUE(destroyed.expired());
}

TEST(FramePtrQueueTest, PopHandsOverOwnershipAndClearFreesTheRest) {
    // Leak detection in the sanitizer build proves clear and destruction free frames.
    av::FramePtrQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
    for (int i = 0; i < 3; ++i) {
        AVFrame* frame = av_frame_alloc();
        frame->pts = i;
        EXPECT_EQ(queue.push(frame), i + 1);
    }
    AVFrame* first = queue.pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pts, 0);
    // A popped frame belongs to the caller; the queue no longer frees it.
    av_frame_free(&first);
    EXPECT_EQ(queue.size(), 2);
    queue.clear();
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(queue.pop(), nullptr);

    AVFrame* left = av_frame_alloc();
    queue.push(left);  // freed by the destructor
}

TEST(MediaHelperTest, AudioFramesCarrySamples) {
    auto frame = makeFrame(0);
    // The sample count alone decides: above zero is audio, while zero and negative counts make it
    // video, even though this frame holds no picture.
    const struct {
        int samples;
        bool audio;
    } cases[] = {{0, false}, {-1, false}, {1, true}, {1024, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        frame->nb_samples = c.samples;
        EXPECT_EQ(av::MediaHelper::isAudioFrame(frame), c.audio);
        EXPECT_EQ(av::MediaHelper::isVideoFrame(frame), !c.audio);
    }
}

}  // namespace
