#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioDevicePolicy.h"
#include "CAudioDevice.h"
#include "Log.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "SdlAudioDevice.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

// Stands in for the sound system: remembers the callback and pulls buffers on the test thread.
class FakeOutput : public av::AudioOutput {
public:
    bool open(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained) override {
        if (failOpen) return false;
        spec = wanted;
        *obtained = wanted;
        obtained->silence = wanted.format == AUDIO_U8 ? 0x80 : 0;
        open_ = true;
        paused = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    void pause(bool p) override { paused = p; }

    std::vector<uint8_t> pull(int bytes) {
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes), 0xAB);
        spec.callback(spec.userdata, buffer.data(), bytes);
        return buffer;
    }

    bool failOpen = false;
    bool paused = true;
    SDL_AudioSpec spec{};

private:
    bool open_ = false;
};

int64_t g_now_us = 0;
int64_t fakeClock() {
    return g_now_us;
}

// Mono or multi-channel interleaved signed 16-bit frame with every sample equal to value.
AVFrame* constantFrame(int channels, int rate, int samples, int16_t value, int64_t pts) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame->ch_layout, channels);
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    av_frame_get_buffer(frame, 1);
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < samples * channels; ++i) data[i] = value;
    frame->pts = pts;
    return frame;
}

void writeFrame(av::CAudioDevice& device, AVFrame* frame) {
    device.write(frame);
    av_frame_free(&frame);
}

std::vector<int16_t> asS16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

class CAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { g_now_us = 5000000; }

    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
    av::CAudioDevice device{output, &fakeClock};
};

}  // namespace

TEST_F(CAudioDeviceTest, OpensPausedAndMapsEverySampleFormat) {
    ASSERT_TRUE(device.open(2, 48000, AV_SAMPLE_FMT_FLTP));
    EXPECT_TRUE(device.isOpen());
    EXPECT_TRUE(device.isPaused());
    EXPECT_EQ(output->spec.format, AUDIO_F32LSB);
    EXPECT_EQ(output->spec.freq, 48000);
    EXPECT_EQ(output->spec.channels, 2);
    EXPECT_EQ(output->spec.samples, 1024);
    EXPECT_EQ(device.outputSampleFormat(), AV_SAMPLE_FMT_FLT);
    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.outputSampleFormat(), AV_SAMPLE_FMT_NONE);

    ASSERT_TRUE(device.open(1, 8000, AV_SAMPLE_FMT_S32P));
    EXPECT_EQ(output->spec.format, AUDIO_F32LSB);
    device.close();

    EXPECT_FALSE(device.open(2, 48000, 99)) << "unknown formats are refused";
    EXPECT_FALSE(device.isOpen());
    output->failOpen = true;
    EXPECT_FALSE(device.open(2, 48000, AV_SAMPLE_FMT_S16));
}

TEST_F(CAudioDeviceTest, ClockPointIsSetWhenAFrameStarts) {
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    int64_t clock = -1;
    EXPECT_EQ(device.getClock(&clock), 0);
    EXPECT_EQ(clock, 0);

    writeFrame(device, constantFrame(1, 48000, 1024, 100, 1000000));
    writeFrame(device, constantFrame(1, 48000, 1024, 200, 1021333));
    device.pause(false);
    EXPECT_FALSE(output->paused);

    output->pull(1024);  // half of the first frame (512 samples)
    EXPECT_EQ(device.getClock(&clock), 1000000);
    EXPECT_EQ(clock, 5000000);

    g_now_us = 5010667;
    output->pull(2048);  // the rest of the first, then the second starts
    EXPECT_EQ(device.getClock(&clock), 1021333);
    EXPECT_EQ(clock, 5010667);

    // The clock runs at the player's speed.
    device.setScale(2, 1);
    writeFrame(device, constantFrame(1, 48000, 1024, 300, 1042666));
    output->pull(2048);
    EXPECT_EQ(device.getClock(&clock), 1042666);
    EXPECT_EQ(clock, 2 * 5010667);

    device.flush();
    EXPECT_EQ(device.getClock(&clock), 0);
    EXPECT_EQ(clock, 0);
}

TEST_F(CAudioDeviceTest, PauseForgetsTheClockPoint) {
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    writeFrame(device, constantFrame(1, 48000, 1024, 100, 1000000));
    writeFrame(device, constantFrame(1, 48000, 1024, 100, 1021333));
    device.pause(false);
    output->pull(2048);
    ASSERT_EQ(device.getClock(nullptr), 1000000);

    // A point from before the pause would put the video that long behind after it (and, with
    // no audio left to play, for good): the video render keeps its own clock until audio plays.
    device.pause(true);
    int64_t clock = -1;
    EXPECT_EQ(device.getClock(&clock), 0);
    EXPECT_EQ(clock, 0);

    g_now_us = 9000000;
    device.pause(false);
    output->pull(2048);
    EXPECT_EQ(device.getClock(&clock), 1021333);
    EXPECT_EQ(clock, 9000000);
}

TEST_F(CAudioDeviceTest, VolumeAndMuteScaleTheMixedSamples) {
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    device.pause(false);

    struct Row {
        float volume;
        bool mute;
        int16_t expected;
    } rows[] = {{1.0f, false, 1000}, {0.5f, false, 500}, {0.0f, false, 0}, {1.0f, true, 0}};
    int64_t pts = 1000000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.volume);
        device.setVolume(row.volume);
        device.setMute(row.mute);
        writeFrame(device, constantFrame(1, 48000, 1024, 1000, pts));
        pts += 21333;
        const std::vector<int16_t> samples = asS16(output->pull(2048));
        for (size_t i = 0; i < samples.size(); i += 97) ASSERT_EQ(samples[i], row.expected) << i;
    }
    EXPECT_TRUE(device.isMute());
    EXPECT_FLOAT_EQ(device.getVolume(), 1.0f) << "mute leaves the volume alone";

    device.setVolume(0.5f);
    EXPECT_FLOAT_EQ(device.getVolume(), 0.5f);
    device.setVolume(2.0f);
    EXPECT_FLOAT_EQ(device.getVolume(), 1.0f);
    device.setVolume(-1.0f);
    EXPECT_FLOAT_EQ(device.getVolume(), 0.0f);
}

TEST_F(CAudioDeviceTest, PausedOrStarvedOutputIsSilence) {
    ASSERT_TRUE(device.open(2, 44100, AV_SAMPLE_FMT_U8));
    writeFrame(device, testsupport::makeAudioFrame(AV_SAMPLE_FMT_U8, 44100, 2, 1024, 0));
    std::vector<uint8_t> buffer = output->pull(512);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0x80) << "paused: silence, nothing taken";
    EXPECT_EQ(device.queuedFrames(), 1);

    device.pause(false);
    buffer = output->pull(4096);  // the frame covers half of it; the rest stays silent
    EXPECT_EQ(device.queuedFrames(), 0);
    for (size_t i = 2048; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x80) << i;
}

TEST_F(CAudioDeviceTest, LiveCatchUpSpeedsUpDropsAndResumes) {
    const int rate = 44100;
    ASSERT_TRUE(device.open(1, rate, AV_SAMPLE_FMT_S16));
    device.setLiveMode(true);
    device.pause(false);
    int64_t pts = 1000000;
    auto queue = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            writeFrame(device, constantFrame(1, rate, 1024, 1000, pts));
            pts += 23220;
        }
    };

    // 31 frames of 1024 samples: 719 ms > T = 600 ms, so frames are made for 33/32.
    queue(31);
    output->pull(2048);
    EXPECT_TRUE(device.isCatchingUp());
    EXPECT_EQ(device.lastOutputRate(), av::AudioDevicePolicy::resampleRate(rate, {33, 32}));

    // Above 4·T the backlog is dropped to the two newest frames, one of which starts playing.
    queue(110);
    output->pull(2048);
    EXPECT_LE(device.queuedFrames(), 2);
    EXPECT_TRUE(device.isCatchingUp());

    // Draining to at most 4 frames ends catching up; the resampler's tail plays, then normal speed.
    for (int i = 0; i < 10 && device.isCatchingUp(); ++i) output->pull(2048);
    EXPECT_FALSE(device.isCatchingUp());
    queue(3);
    for (int i = 0; i < 3; ++i) output->pull(2048);
    EXPECT_EQ(device.lastOutputRate(), rate);
}

// The resampler's tail belongs to no frame: while it plays the clock point keeps the last
// frame's time instead of taking none.
TEST_F(CAudioDeviceTest, TheResamplersTailKeepsTheLastClockPoint) {
    ASSERT_TRUE(device.open(1, 44100, AV_SAMPLE_FMT_S16));
    device.pause(false);
    // At another rate, so that the resampler holds samples back.
    writeFrame(device, constantFrame(1, 48000, 1024, 1000, 1000000));
    output->pull(512);
    ASSERT_EQ(device.getClock(nullptr), 1000000);
    device.setScale(2, 1);  // a new output rate lets the tail out first
    for (int i = 0; i < 3; ++i) writeFrame(device, constantFrame(1, 48000, 1024, 1000, 1021333 + i * 21333));
    int64_t last = 1000000;
    for (int pulled = 0; pulled < 4096; pulled += 2) {
        output->pull(2);
        const int64_t pts = device.getClock(nullptr);
        ASSERT_NE(pts, AV_NOPTS_VALUE) << "after " << pulled << " bytes";
        ASSERT_GE(pts, last);
        last = pts;
    }
    EXPECT_GT(last, 1000000);
}

TEST_F(CAudioDeviceTest, WithoutLiveModeNothingIsDroppedOrSpedUp) {
    ASSERT_TRUE(device.open(1, 44100, AV_SAMPLE_FMT_S16));
    device.pause(false);
    for (int i = 0; i < 200; ++i) writeFrame(device, constantFrame(1, 44100, 1024, 1, 1000 + i * 23220));
    output->pull(2048);
    EXPECT_FALSE(device.isCatchingUp());
    EXPECT_EQ(device.queuedFrames(), 199);
    EXPECT_EQ(device.lastOutputRate(), 44100);
}

TEST_F(CAudioDeviceTest, SettingsAcrossClose) {
    ASSERT_TRUE(device.open(1, 44100, AV_SAMPLE_FMT_S16));
    device.setVolume(0.5f);
    device.setMute(true);
    device.setMaxDuration(1000);
    device.setMaxDuration(0);
    device.setMaxDuration(-5);
    EXPECT_EQ(device.maxDuration(), 1000);
    device.setScale(0, 1);  // ignored: would divide by zero on the audio thread
    device.setScale(3, 0);
    device.setLiveMode(true);
    for (int i = 0; i < 3; ++i) writeFrame(device, constantFrame(1, 44100, 1024, 1, 1000 + i * 23220));
    device.pause(false);
    output->pull(2048);
    EXPECT_EQ(device.lastOutputRate(), 44100);
    device.close();

    EXPECT_EQ(device.queuedFrames(), 0);
    EXPECT_FLOAT_EQ(device.getVolume(), 0.5f);
    EXPECT_TRUE(device.isMute());
    EXPECT_EQ(device.maxDuration(), 1000);
    int64_t clock = -1;
    EXPECT_EQ(device.getClock(&clock), 0);

    // Writes to a closed device are ignored.
    writeFrame(device, constantFrame(1, 44100, 1024, 1, 1000));
    device.write(nullptr);
    EXPECT_EQ(device.queuedFrames(), 0);
}

TEST_F(CAudioDeviceTest, OpeningAgainTakesTheNewFormat) {
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    writeFrame(device, constantFrame(1, 48000, 1024, 1, 1000));
    ASSERT_TRUE(device.open(2, 44100, AV_SAMPLE_FMT_FLTP));
    EXPECT_EQ(device.obtainedSpec().freq, 44100);
    EXPECT_EQ(device.obtainedSpec().channels, 2);
    EXPECT_EQ(device.outputSampleFormat(), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(device.queuedFrames(), 0) << "frames of the old format are gone";
    AVFrame* frame = testsupport::makeAudioFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 1024, 0);
    frame->pts = 2000;
    writeFrame(device, frame);
    device.pause(false);
    output->pull(1024 * 2 * 4);
    EXPECT_EQ(device.getClock(nullptr), 2000);
    EXPECT_EQ(device.lastOutputRate(), 44100);
}

TEST_F(CAudioDeviceTest, DropUntilLeavesLaterFrames) {
    ASSERT_TRUE(device.open(1, 44100, AV_SAMPLE_FMT_S16));
    for (int i = 1; i <= 4; ++i) writeFrame(device, constantFrame(1, 44100, 1024, 1, i * 100000));
    EXPECT_EQ(device.dropUntil(50000), 0);
    EXPECT_EQ(device.dropUntil(250000), 2);
    EXPECT_EQ(device.queuedFrames(), 2);
}

TEST_F(CAudioDeviceTest, FramesAtAnotherRateArePlayedWhole) {
    // Opened at the rate the decoder announced; the frames come at half of it.
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    device.pause(false);
    const int frames = 20;
    for (int i = 0; i < frames; ++i) writeFrame(device, constantFrame(1, 24000, 1024, 1000, 1000000 + i * 42667));
    // Each frame lasts 2048 output samples: twenty buffers of 1024 take about ten frames. Were
    // the output sized for 1024 samples, the rest would pile up inside the resampler.
    for (int i = 0; i < frames; ++i) output->pull(2048);
    EXPECT_NEAR(device.queuedFrames(), frames / 2, 1);
}

TEST_F(CAudioDeviceTest, AFormatChangeMidStreamKeepsPlaying) {
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    device.pause(false);
    writeFrame(device, constantFrame(1, 48000, 1024, 1000, 1000000));
    output->pull(2048);
    ASSERT_EQ(device.getClock(nullptr), 1000000);

    // The decoder now delivers stereo: the resampler is configured for it anew.
    writeFrame(device, constantFrame(2, 48000, 1024, 1000, 1021333));
    const std::vector<int16_t> samples = asS16(output->pull(2048));
    EXPECT_EQ(device.getClock(nullptr), 1021333);
    EXPECT_NE(samples[512], 0) << "the stereo frame is heard, not dropped";
}

// The real SDL device on SDL's dummy driver: opens, pulls frames on SDL's audio thread and moves
// the clock point forward.
TEST(SdlAudioDeviceTest, DummyDriverPlaysQueuedFrames) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // headless unless the runner chose a driver
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    {
        av::CAudioDevice device;
        ASSERT_TRUE(device.open(2, 44100, AV_SAMPLE_FMT_FLTP)) << SDL_GetError();
        const int frames = 40;
        for (int i = 0; i < frames; ++i) {
            AVFrame* frame = testsupport::makeAudioFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 1024, i);
            frame->pts = 1000000 + i * 23220;
            device.write(frame);
            av_frame_free(&frame);
        }
        device.pause(false);
        int64_t clock = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (device.getClock(&clock) < 1000000 + 10 * 23220 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(device.getClock(&clock), 1000000 + 10 * 23220);
        EXPECT_GT(clock, 0);
        EXPECT_LT(device.queuedFrames(), frames);
        device.close();
        EXPECT_FALSE(device.isOpen());
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {

// Opens three outputs through ALSA with a configuration that names no device, as on a machine
// without a sound card; logs to standard error. Runs in a child process of its own.
void openWithoutASoundCard(const std::string& alsaConfig) {
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) std::exit(3);
    CLog::setFallbackWriter(0);
    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = [](void*, Uint8* stream, int len) { std::memset(stream, 0, static_cast<size_t>(len)); };
    for (int i = 0; i < 3; ++i) {
        av::SdlAudioDevice device;
        SDL_AudioSpec obtained{};
        if (device.open(wanted, &obtained)) std::exit(4);
    }
    std::exit(0);
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(SdlAudioDeviceDeathTest, NoSoundCardIsOneWarningPerProcess) {
    bool alsaBuiltIn = false;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) alsaBuiltIn = alsaBuiltIn || std::string(SDL_GetAudioDriver(i)) == "alsa";
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (!alsaBuiltIn || !alsa) GTEST_SKIP() << "SDL plays through ALSA nowhere here";
    dlclose(alsa);
    testsupport::TempDir dir;
    const std::string config = dir.file("asound.conf");
    std::ofstream(config) << "";

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openWithoutASoundCard(config), testing::ExitedWithCode(0),
                testing::AllOf(testing::ResultOf([](const std::string& err) { return occurrences(err, "no audio device"); },
                                                 testing::Eq(1)),
                               testing::Not(testing::HasSubstr("ALSA lib"))));
}

TEST_F(CAudioDeviceTest, StartOfAudioAndUnderrunAreLogged) {
    rendertest::LogCapture log;
    ASSERT_TRUE(device.open(1, 48000, AV_SAMPLE_FMT_S16));
    const std::string init = "CAudioDevice(";
    writeFrame(device, constantFrame(1, 48000, 1024, 1, 1000000));
    writeFrame(device, constantFrame(1, 48000, 1024, 1, 1021333));
    EXPECT_EQ(log.count(init), 1) << "once, when audio starts on an empty queue";

    device.pause(false);
    output->pull(4096);  // both frames play
    int64_t pts = 1042666;
    writeFrame(device, constantFrame(1, 48000, 1024, 1, pts));
    EXPECT_EQ(log.count(init), 1) << "the clock runs: no new start";
    output->pull(2048);
    EXPECT_EQ(log.count("not enough audio"), 0);
    output->pull(2048);  // nothing queued: silence after ten attempts
    EXPECT_EQ(log.count("not enough audio"), 1);

    // A live stream that runs dry every 100 ms: one shortage, however long it goes on.
    for (int i = 0; i < 20; ++i) {
        g_now_us += 50000;
        pts += 21333;
        writeFrame(device, constantFrame(1, 48000, 1024, 1, pts));
        output->pull(2048);  // the frame plays
        g_now_us += 50000;
        output->pull(2048);  // dry again
    }
    EXPECT_EQ(log.count("not enough audio"), 1) << "a shortage is logged when it starts, not each time";
    EXPECT_EQ(log.count("audio flows again"), 0) << "nor each time audio comes back for a moment";

    // Audio flows for a while: the shortage ends, with its count.
    const int64_t lastShortage_us = g_now_us;
    while (g_now_us < lastShortage_us + 2000000) {
        g_now_us += 20000;
        pts += 21333;
        writeFrame(device, constantFrame(1, 48000, 1024, 1, pts));
        output->pull(2048);
    }
    EXPECT_EQ(log.count("audio flows again"), 1);
    EXPECT_EQ(log.countContaining(" after 21 shortages in 2000 ms\n"), 1) << "the end line counts the shortage";

    g_now_us += 20000;
    output->pull(2048);
    EXPECT_EQ(log.count("not enough audio"), 2) << "the next shortage is a new one";

    device.flush();
    writeFrame(device, constantFrame(1, 48000, 1024, 1, 2000000));
    EXPECT_EQ(log.count(init), 2) << "a flush starts audio anew";
    device.close();
    EXPECT_EQ(log.count("audio closes short"), 1) << "a shortage that lasts until the close is counted too";
}
