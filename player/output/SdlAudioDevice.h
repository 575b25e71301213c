#pragma once

#include <atomic>

#include "AudioOutput.h"

namespace av {

// An SDL audio device. SDL's audio subsystem is initialised by the engine's start-up. Opening and
// closing of SDL devices by all players is serialised by one process-wide lock, the first in the
// lock order that CAudioDevice states. When no device opens, only the first failure of the process
// is logged (a warning); the sound system's own complaints are dropped.
class SdlAudioDevice : public AudioOutput {
public:
    SdlAudioDevice() = default;
    ~SdlAudioDevice() override;

    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

    bool open(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained) override;
    void close() override;
    bool isOpen() const override { return id_ != 0; }
    void pause(bool pause) override;

private:
    std::atomic<SDL_AudioDeviceID> id_{0};
};

}  // namespace av
