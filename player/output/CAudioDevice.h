#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "AudioDevice.h"
#include "AudioDevicePolicy.h"
#include "AudioFrameQueue.h"
#include "AudioOutput.h"
#include "FfmpegUtil.h"
#include "LogEpisode.h"
#include "TimePoint.h"

namespace av {

// The engine's audio output. Decoded frames are queued by write(); on the output's audio thread
// audioCallback() takes them one by one, converts each (format, layout, rate) with FFmpeg's
// resampler and mixes it into the output buffer at the volume. Whenever it starts a frame it
// records the clock point (scaled time, frame timestamp) that the audio render hands out as the
// player's reference clock.
//
// Live mode bounds the latency: when more than T ms are queued, frames are resampled to a lower
// rate so the output plays them 1/32 faster (1/16 above 2·T); above 4·T the backlog is dropped to
// the two newest frames. Catching up ends once at most T ms in at most 4 frames are left.
//
// Threads: audioCallback() runs on the output's audio thread; everything else on the player's or
// host's threads. Locks, in order: the process-wide output open lock (inside AudioOutput), then
// lock_, then the queue's own lock. Settings, the current frame, the resampler and the clock
// point are guarded by lock_; the output is never paused or closed while lock_ is held, since
// that waits for a running callback.
class CAudioDevice : public AudioDevice {
public:
    using Clock = int64_t (*)();

    // Default: an SDL audio device and FFmpeg's monotonic clock.
    CAudioDevice();
    CAudioDevice(std::shared_ptr<AudioOutput> output, Clock clock);
    ~CAudioDevice() override;

    CAudioDevice(const CAudioDevice&) = delete;
    CAudioDevice& operator=(const CAudioDevice&) = delete;

    bool open(int channels, int sampleRate, int sampleFormat) override;
    void close() override;
    bool isOpen() override;
    void write(const AVFrame* frame) override;
    void pause(bool pause) override;
    void flush() override;
    bool isPaused() override;
    float getVolume() override;
    int setVolume(float volume) override;
    bool isMute() override;
    int setMute(bool mute) override;
    int64_t getClock(int64_t* clock) override;
    void setScale(int num, int den) override;
    int dropUntil(int64_t pts) override;
    void setLiveMode(bool live) override;
    void setMaxDuration(int ms) override;

    // Fills one output buffer of len bytes. Runs on the audio thread.
    void audioCallback(uint8_t* stream, int len);

    // Inspection, for diagnostics and tests.
    int queuedFrames() const { return queue_.size(); }
    bool isCatchingUp();
    int maxDuration();
    int lastOutputRate();
    AVSampleFormat outputSampleFormat();
    SDL_AudioSpec obtainedSpec();

private:
    static void SDLCALL callbackThunk(void* userdata, Uint8* stream, int len);

    int64_t now();
    AVFrame* nextFrame();
    int outputCapacity(const AVFrame* in, int rate);
    AVFrame* makeOutputFrame(const AVFrame* props, int sampleRate, int samples);
    bool convert(const AVFrame* in, AVFrame* out);
    AVFrame* drainResampler();
    void mix(uint8_t* dst, const uint8_t* src, int len, int volume);
    void noteShortage(bool shortage);

    const std::shared_ptr<AudioOutput> output_;
    const Clock clock_;

    std::recursive_mutex lock_;
    SDL_AudioSpec obtained_{};
    AudioFrameQueue queue_;
    AVFrame* current_ = nullptr;   // frame being played, owned
    int readOffset_ = 0;           // bytes of current_ already mixed
    bool playing_ = false;
    ffmpeg::SwrContextPtr swr_;
    AVSampleFormat outputFormat_ = AV_SAMPLE_FMT_NONE;
    int lastOutputRate_ = 0;
    int volume_ = SDL_MIX_MAXVOLUME;
    bool mute_ = false;
    TimePoint clockPoint_;
    AVRational baseScale_{1, 1};
    bool liveMode_ = false;
    bool catchingUp_ = false;
    int maxDuration_ms_ = 600;
    std::atomic<uint64_t> framesWritten_{0};
    // Callbacks that found no frame, logged when they start and once they have stayed away for a
    // while: a live stream that runs dry every 100 ms is one shortage, not hundreds. Under lock_.
    comn::LogEpisode shortage_;
};

}  // namespace av
