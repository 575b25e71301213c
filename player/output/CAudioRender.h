#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "AudioDevice.h"
#include "AudioRender.h"

namespace av {

// The player's audio render: a thin front over one audio device that keeps the play state and
// turns the player's property names into device settings. It is the video render's reference
// clock: getClock hands out the device's clock point, written on the audio thread.
//
// Threads: the player's command thread and the host's threads. The state is written under lock_
// and read without it; everything else is guarded inside the device.
class CAudioRender : public AudioRender {
public:
    // Default: a CAudioDevice on SDL.
    CAudioRender();
    explicit CAudioRender(std::shared_ptr<AudioDevice> device);
    ~CAudioRender() override;

    CAudioRender(const CAudioRender&) = delete;
    CAudioRender& operator=(const CAudioRender&) = delete;

    // True with the device's point, also while it is unset (both 0): callers test validity.
    bool getClock(int64_t* clock, int64_t* pts) override;

    void close() override;
    bool isOpen() override;
    int play() override;
    int pause() override;
    void stop() override;
    int getState() override;
    void setMode(int mode) override;
    // Always 0: a null frame or a closed device is ignored by the device.
    int render(std::shared_ptr<AVFrame> frame) override;
    void flush() override;
    void setScale(int num, int den) override;
    // "player.livemode" (boolean text) and "player.maxduration" (milliseconds, 600 when the text
    // does not begin with a number). Always true.
    bool setProp(const std::string& name, const std::string& value) override;

    int open(int sampleRate, int channels, int sampleFormat) override;
    float getVolume() override;
    void setVolume(float volume) override;
    bool isMute() override;
    void setMute(bool mute) override;
    int dropUntil(int64_t pts) override;

private:
    void setState(int state);

    const std::shared_ptr<AudioDevice> device_;
    std::atomic<int> state_{kRenderStopped};
    std::mutex lock_;
};

}  // namespace av
