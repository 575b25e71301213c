#include "SdlAudioDevice.h"

#include <mutex>

#include "Log.h"

namespace av {

namespace {

std::mutex& openLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

SdlAudioDevice::~SdlAudioDevice() {
    close();
}

bool SdlAudioDevice::open(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained) {
    std::lock_guard<std::mutex> guard(openLock());
    if (SDL_AudioDeviceID old = id_.exchange(0)) SDL_CloseAudioDevice(old);
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, obtained, 0);
    if (id == 0) {
        // One retry: a device that was just released may still be busy.
        id = SDL_OpenAudioDevice(nullptr, 0, &wanted, obtained, 0);
    }
    id_ = id;
    return id != 0;
}

void SdlAudioDevice::close() {
    std::lock_guard<std::mutex> guard(openLock());
    SDL_AudioDeviceID id = id_.exchange(0);
    if (id != 0) SDL_CloseAudioDevice(id);
}

void SdlAudioDevice::pause(bool pause) {
    SDL_AudioDeviceID id = id_;
    if (id != 0) SDL_PauseAudioDevice(id, pause ? 1 : 0);
}

}  // namespace av
