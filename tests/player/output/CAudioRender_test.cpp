/*
 * Checks how the audio render turns player calls into device calls. Most tests give it a fake
 * device that logs calls as text and answers from plain fields, so a test can set the device's
 * answer, act on the render and compare the log. Play state is kept by the render itself, while
 * volume, mute and clock are read back from the device. The last test uses the real device class,
 * since ignoring a useless threshold is the device's part of the work.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CAudioDevice.h"
#include "CAudioRender.h"
#include "ResultCodes.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Records what the render asks of its device.
class FakeDevice : public av::AudioDevice {
public:
    bool open(int ch, int rate, int fmt) override {
        calls.push_back("open " + std::to_string(ch) + " " + std::to_string(rate) + " " + std::to_string(fmt));
        // A failed open also leaves the fake closed, so isOpen agrees with the returned result.
        opened = openResult;
        return openResult;
    }
    void close() override {
        calls.push_back("close");
        opened = false;
    }
    bool isOpen() override { return opened; }
    // Null is logged separately, so a test can tell that the render forwards it rather than
    // filtering it out.
    void write(const AVFrame* frame) override { calls.push_back(frame ? "write" : "write null"); }
    void pause(bool p) override { calls.push_back(p ? "pause 1" : "pause 0"); }
    void flush() override { calls.push_back("flush"); }
    bool isPaused() override { return true; }
    float getVolume() override { return volume; }
    int setVolume(float v) override {
        volume = v;
        return 0;
    }
    bool isMute() override { return mute; }
    int setMute(bool m) override {
        mute = m;
        return 0;
    }
    // The point comes back in two parts: the pts as the return value, the clock through a pointer
    // that may be null.
    int64_t getClock(int64_t* clock) override {
        if (clock) *clock = pointClock;
        return pointPts;
    }
    void setScale(int num, int den) override {
        calls.push_back("scale " + std::to_string(num) + "/" + std::to_string(den));
    }
    // A fixed answer that a test can recognise when the render hands it back.
    int dropUntil(int64_t) override { return 3; }
    void setLiveMode(bool live) override { calls.push_back(live ? "live 1" : "live 0"); }
    void setMaxDuration(int ms) override { calls.push_back("max " + std::to_string(ms)); }

    // Holds the logged calls in order. Volume, mute, clock reads and dropUntil are not logged, so
    // they don't disturb comparisons of the whole list.
    std::vector<std::string> calls;
    bool openResult = true;
    bool opened = false;
    float volume = 1.0f;
    bool mute = false;
    int64_t pointClock = 0;
    int64_t pointPts = 0;
};

class CAudioRenderTest : public ::testing::Test {
protected:
    // Must stay declared before render, which is constructed from it.
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    av::CAudioRender render{device};
};

}  // namespace

TEST_F(CAudioRenderTest, OpenPassesChannelsFirstAndAnswers19WithoutDevice) {
    EXPECT_EQ(render.open(48000, 2, AV_SAMPLE_FMT_FLTP), av::result::kOk);
    // The render takes rate then channels, the device channels then rate; a missed swap would log
    // "open 48000 2 8". The 8 is the number of AV_SAMPLE_FMT_FLTP.
    EXPECT_EQ(device->calls.back(), "open 2 48000 8");
    EXPECT_TRUE(render.isOpen());
    device->openResult = false;
    EXPECT_EQ(render.open(44100, 1, AV_SAMPLE_FMT_S16), av::result::kNoDevice);
}

TEST_F(CAudioRenderTest, StateFollowsPlayPauseStop) {
    EXPECT_EQ(render.getState(), av::kRenderStopped);
    EXPECT_EQ(render.play(), 0);
    EXPECT_EQ(render.getState(), av::kRenderPlaying);
    EXPECT_EQ(render.pause(), 0);
    EXPECT_EQ(render.getState(), av::kRenderPaused);
    // Drops the play and pause entries so that the comparison below sees only what stop does. A
    // flush in stop would show up there as an extra entry.
    device->calls.clear();
    render.stop();
    EXPECT_EQ(render.getState(), av::kRenderStopped);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"pause 1", "scale 1/1"}))
        << "stop pauses, keeps the queue and resets the speed";
    render.play();
    EXPECT_EQ(device->calls.back(), "pause 0");
    render.close();
    EXPECT_EQ(render.getState(), av::kRenderPlaying) << "close leaves the state as it was";
}

TEST_F(CAudioRenderTest, ClockIsTheDevicePointEvenWhenUnset) {
    int64_t clock = -1, pts = -1;
    EXPECT_TRUE(render.getClock(&clock, &pts));
    // An unset point is reported as success with zeros, so callers can't use the return value to
    // tell whether audio has started.
    EXPECT_EQ(clock, 0);
    EXPECT_EQ(pts, 0);
    device->pointClock = 10000000;
    device->pointPts = 5000000;
    EXPECT_TRUE(render.getClock(&clock, &pts));
    EXPECT_EQ(clock, 10000000);
    EXPECT_EQ(pts, 5000000);
}

// Property names match case-sensitively, and unknown ones still return true. For live mode "False"
// turns it off but "no" turns it on. A duration is read from its leading digits, so "250ms" gives
// 250, and text without a number falls back to 600.
TEST_F(CAudioRenderTest, PropertiesBecomeDeviceSettings) {
    struct Row {
        const char* name;
        const char* value;
        const char* call;  // null: nothing reaches the device
    } rows[] = {
        {"player.livemode", "1", "live 1"},       {"player.livemode", "False", "live 0"},
        {"player.livemode", "", "live 0"},        {"player.livemode", "no", "live 1"},
        {"player.maxduration", "1500", "max 1500"}, {"player.maxduration", "250ms", "max 250"},
        {"player.maxduration", "abc", "max 600"}, {"player.maxduration", "0", "max 0"},
        {"Player.LiveMode", "1", nullptr},       {"audio.volume", "1", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        device->calls.clear();
        EXPECT_TRUE(render.setProp(row.name, row.value));
        if (row.call) {
            // Stops here on a wrong count, as reading calls[0] from an empty list would be
            // undefined.
            ASSERT_EQ(device->calls.size(), 1u);
            EXPECT_EQ(device->calls[0], row.call);
        } else {
            EXPECT_TRUE(device->calls.empty());
        }
    }
}

TEST_F(CAudioRenderTest, ForwardsFramesVolumeAndDrops) {
    AVFrame* frame = av_frame_alloc();
    // av_frame_free wants the address of a pointer, so the deleter passes that of its own copy.
    std::shared_ptr<AVFrame> shared(frame, [](AVFrame* f) { av_frame_free(&f); });
    EXPECT_EQ(render.render(shared), 0);
    EXPECT_EQ(render.render(nullptr), 0);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"write", "write null"}));
    render.setVolume(0.25f);
    EXPECT_FLOAT_EQ(render.getVolume(), 0.25f);
    render.setMute(true);
    EXPECT_TRUE(render.isMute());
    // The 3 is the fake's fixed answer, which shows that the render returns the device's count.
    EXPECT_EQ(render.dropUntil(1000), 3);
    render.setScale(2, 1);
    EXPECT_EQ(device->calls.back(), "scale 2/1");
}

// With the real device: maxduration 0 leaves the device's threshold alone.
TEST(CAudioRenderDeviceTest, MaxDurationBelowOneLeavesThresholdUnchanged) {
    // Never opened: the threshold is a plain setting that can be changed and read without a sound
    // device.
    auto device = std::make_shared<av::CAudioDevice>();
    av::CAudioRender render(device);
    render.setProp("player.maxduration", "900");
    render.setProp("player.maxduration", "0");
    render.setProp("player.maxduration", "-3");
    // The render passes 0 on, as the table above shows, and the device keeps 900 because it
    // ignores values below one.
    EXPECT_EQ(device->maxDuration(), 900);
    render.setProp("player.maxduration", "x");
    // Unreadable text does change the threshold: the render sends its fallback of 600, which
    // replaces 900.
    EXPECT_EQ(device->maxDuration(), 600);
}
