/*
 * Checks the arithmetic of audio output and the frame queue without opening a sound device. The
 * policy calls are static and get their whole input as arguments, so tables and single calls pin
 * their limits and rounding. The queue tests push frames that carry only timing fields, then check
 * the reported duration and which frames survive a drop. Order matters there: each expectation
 * builds on what the earlier drops and pops left behind.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AudioDevicePolicy.h"
#include "AudioFrameQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

using av::AudioDevicePolicy;

namespace {

// One call and its expected decision. The fields up to base are inputs, with catchingBefore
// carrying the previous decision in; the rest are outputs. Time and frame count are set
// independently, because resuming depends on both.
struct CatchUpRow {
    const char* what;
    int64_t queued_ms;
    int count;
    bool catchingBefore;
    AVRational base;
    bool catchingAfter;
    bool drop;
    bool resumed;
    AVRational speed;
};

}  // namespace

TEST(AudioDevicePolicyTest, LiveCatchUpTable) {
    // Threshold in milliseconds. The limits are strict: 1200 is still 33/32, 1300 gives 17/16, and
    // 2500 exceeds 4 * 600 = 2400 and drops. A step is added to the base speed, not multiplied: 2
    // + 1/32 = 65/32.
    const int T = 600;
    const CatchUpRow rows[] = {
        {"short queue plays normally", 500, 20, false, {1, 1}, false, false, false, {1, 1}},
        {"exactly T is not a backlog", 600, 20, false, {1, 1}, false, false, false, {1, 1}},
        {"above T plays 33/32", 700, 30, false, {1, 1}, true, false, false, {33, 32}},
        {"above 2T plays 17/16", 1300, 56, false, {1, 1}, true, false, false, {17, 16}},
        {"exactly 2T stays at 33/32", 1200, 52, false, {1, 1}, true, false, false, {33, 32}},
        {"above 4T drops and plays 33/32", 2500, 108, false, {1, 1}, true, true, false, {33, 32}},
        {"draining below T keeps catching while many frames", 500, 20, true, {1, 1}, true, false, false, {33, 32}},
        {"at most T in at most 4 frames resumes", 600, 4, true, {1, 1}, false, false, true, {1, 1}},
        {"five frames do not resume", 100, 5, true, {1, 1}, true, false, false, {33, 32}},
        {"a short queue without catching up is no resume", 0, 0, false, {1, 1}, false, false, false, {1, 1}},
        {"the step adds to the player's speed", 700, 30, false, {2, 1}, true, false, false, {65, 32}},
        {"resume returns to the player's speed", 0, 1, true, {1, 2}, false, false, true, {1, 2}},
    };
    for (const CatchUpRow& row : rows) {
        SCOPED_TRACE(row.what);
        const auto d = AudioDevicePolicy::liveCatchUp(row.queued_ms, row.count, T, row.catchingBefore, row.base);
        EXPECT_EQ(d.catchingUp, row.catchingAfter);
        EXPECT_EQ(d.dropBacklog, row.drop);
        EXPECT_EQ(d.resumed, row.resumed);
        // Compares by value, so an unreduced fraction such as 66/32 would equal 33/16.
        EXPECT_EQ(av_cmp_q(d.speed, row.speed), 0) << d.speed.num << "/" << d.speed.den;
    }
}

TEST(AudioDevicePolicyTest, ResampleRateAndScaledTime) {
    EXPECT_EQ(AudioDevicePolicy::resampleRate(44100, {1, 1}), 44100);
    EXPECT_EQ(AudioDevicePolicy::resampleRate(44100, {33, 32}), 42764);  // 42763.6 rounded
    // Playing faster means producing fewer samples for the same device rate: 44100 * 16 / 17 =
    // 41505.9, rounded to 41506.
    EXPECT_EQ(AudioDevicePolicy::resampleRate(44100, {17, 16}), 41506);
    EXPECT_EQ(AudioDevicePolicy::resampleRate(48000, {2, 1}), 24000);
    EXPECT_EQ(AudioDevicePolicy::resampleRate(48000, {1, 8}), 384000);
    // A 0/0 speed leaves the rate as it is instead of dividing by zero; scaledTime treats it the
    // same way below.
    EXPECT_EQ(AudioDevicePolicy::resampleRate(48000, {0, 0}), 48000);

    EXPECT_EQ(AudioDevicePolicy::scaledTime(1000001, {1, 1}), 1000001);
    EXPECT_EQ(AudioDevicePolicy::scaledTime(1000, {2, 1}), 2000);
    EXPECT_EQ(AudioDevicePolicy::scaledTime(1000, {1, 3}), 333);
    // Rounds to nearest: 666.7 becomes 667, while 333.3 above becomes 333.
    EXPECT_EQ(AudioDevicePolicy::scaledTime(1000, {2, 3}), 667);
    EXPECT_EQ(AudioDevicePolicy::scaledTime(1000, {0, 0}), 1000);
}

TEST(AudioDevicePolicyTest, MixVolume) {
    EXPECT_EQ(AudioDevicePolicy::mixVolume(0.5f), 64);
    EXPECT_EQ(AudioDevicePolicy::mixVolume(2.0f), 128);
    EXPECT_EQ(AudioDevicePolicy::mixVolume(1.0f), 128);
    // Volume is cut down, not rounded: 0.999 * 128 = 127.87 gives 127, so only 1.0 and above reach
    // the full 128.
    EXPECT_EQ(AudioDevicePolicy::mixVolume(0.999f), 127);
    EXPECT_EQ(AudioDevicePolicy::mixVolume(-1.0f), 0);
    // NaN fails ordinary range comparisons, so it needs its own expectation: it must end up
    // silent.
    EXPECT_EQ(AudioDevicePolicy::mixVolume(std::nanf("")), 0);
    EXPECT_EQ(AudioDevicePolicy::mixVolume(std::numeric_limits<float>::infinity()), 128);
}

TEST(AudioDevicePolicyTest, OutputFormatIsAlwaysInterleavedAndSdlCompatible) {
    struct Row {
        int in;
        AVSampleFormat out;
        SDL_AudioFormat sdl;
    } rows[] = {
        {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8, AUDIO_U8},     {AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_U8, AUDIO_U8},
        {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, AUDIO_S16LSB}, {AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16, AUDIO_S16LSB},
        {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB}, {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB},
        {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB}, {AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB},
        {AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB}, {AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB},
        {AV_SAMPLE_FMT_S64P, AV_SAMPLE_FMT_FLT, AUDIO_F32LSB}, {-1, AV_SAMPLE_FMT_NONE, 0},
        {AV_SAMPLE_FMT_NB, AV_SAMPLE_FMT_NONE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        // Starts at a value no row expects, so a refused format passes only if the call really
        // writes 0.
        SDL_AudioFormat sdl = 0xFFFF;
        EXPECT_EQ(AudioDevicePolicy::outputFormat(row.in, &sdl), row.out);
        EXPECT_EQ(sdl, row.sdl);
    }
}

namespace {

// Makes a frame without sample buffers, enough for a queue that looks at counts, rate and pts. The
// tests keep no pointer to a frame they push; a popped one is theirs to free.
AVFrame* queuedFrame(int samples, int rate, int64_t pts) {
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = samples;
    frame->sample_rate = rate;
    frame->pts = pts;
    return frame;
}

}  // namespace

TEST(AudioFrameQueueTest, DurationCountsEveryFrameAsLongAsTheOldest) {
    av::AudioFrameQueue queue;
    EXPECT_EQ(queue.duration_us(), 0);
    queue.push(queuedFrame(1024, 48000, 1000));
    EXPECT_EQ(queue.duration_us(), 0) << "a single frame counts as nothing queued";
    queue.push(queuedFrame(512, 48000, 2000));
    queue.push(queuedFrame(2048, 48000, 3000));
    // The oldest frame's 1024 samples stand for all three: 3072 samples at 48000 Hz are 64000 us.
    // Adding up the real sizes would give 74666 us.
    EXPECT_EQ(queue.duration_us(), 3 * 1024 * 1000000LL / 48000);

    av::AudioFrameQueue noSamples;
    noSamples.push(queuedFrame(0, 0, 1000000));
    noSamples.push(queuedFrame(0, 0, 1500000));
    noSamples.push(queuedFrame(0, 0, 1800000));
    // Without samples or rate the duration is the pts span from oldest to newest: 1800000 -
    // 1000000.
    EXPECT_EQ(noSamples.duration_us(), 800000);

    av::AudioFrameQueue untimed;
    untimed.push(queuedFrame(0, 0, AV_NOPTS_VALUE));
    untimed.push(queuedFrame(0, 0, 1000000));
    EXPECT_EQ(untimed.duration_us(), 0) << "no span without both timestamps";
}

TEST(AudioFrameQueueTest, DropUntilAndDropTo) {
    av::AudioFrameQueue queue;
    for (int i = 1; i <= 5; ++i) queue.push(queuedFrame(1024, 48000, i * 1000));
    EXPECT_EQ(queue.dropUntil(500), 0);
    // The limit is inclusive: the frames at 1000 and 2000 both go.
    EXPECT_EQ(queue.dropUntil(2000), 2);
    EXPECT_EQ(queue.size(), 3);
    // Trims from the old end down to two frames, so 3000 goes and the pop below returns 4000.
    EXPECT_EQ(queue.dropTo(2), 1);
    EXPECT_EQ(queue.dropTo(2), 0);
    int left = -1;
    AVFrame* frame = queue.pop(&left);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pts, 4000);
    EXPECT_EQ(left, 1);
    av_frame_free(&frame);
    queue.clear();
    // An empty queue gives null and still writes the count, replacing the 1 left from the earlier
    // pop.
    EXPECT_EQ(queue.pop(&left), nullptr);
    EXPECT_EQ(left, 0);
}
