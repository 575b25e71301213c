#include "SdlAudioDevice.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "Log.h"

namespace av {

namespace {

std::mutex& openLock() {
    static std::mutex lock;
    return lock;
}

// ALSA's error handler (snd_lib_error_handler_t).
typedef void (*AlsaErrorHandler)(const char* file, int line, const char* function, int err, const char* fmt, ...);
typedef int (*AlsaSetErrorHandler)(AlsaErrorHandler handler);

void dropAlsaError(const char*, int, const char*, int, const char*, ...) {}

// While it lives, the error lines that ALSA prints itself when a device does not open (nine of
// them on a machine without a sound card) are dropped: SDL's error says why in one line. The
// handler the process had before is put back afterwards. Nothing happens where SDL plays through
// something other than ALSA, which is then not loaded.
class QuietAlsa {
public:
    QuietAlsa() {
        library_ = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
        if (!library_) return;
        setHandler_ = reinterpret_cast<AlsaSetErrorHandler>(dlsym(library_, "snd_lib_error_set_handler"));
        current_ = static_cast<AlsaErrorHandler*>(dlsym(library_, "snd_lib_error"));
        if (!setHandler_ || !current_) return;
        previous_ = *current_;
        setHandler_(&dropAlsaError);
    }
    ~QuietAlsa() {
        if (setHandler_ && current_) setHandler_(previous_);
        if (library_) dlclose(library_);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    void* library_ = nullptr;
    AlsaSetErrorHandler setHandler_ = nullptr;
    AlsaErrorHandler* current_ = nullptr;
    AlsaErrorHandler previous_ = nullptr;
};

// Every player tries again at each open (a device may come), but says only once per process
// that there is none: video plays on without sound either way.
void reportNoDevice() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        CLog::warning("no audio device can be opened (%s): playing without sound.\n", SDL_GetError());
    }
}

}  // namespace

SdlAudioDevice::~SdlAudioDevice() {
    close();
}

bool SdlAudioDevice::open(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained) {
    SDL_AudioDeviceID id = 0;
    {
        std::lock_guard<std::mutex> guard(openLock());
        if (SDL_AudioDeviceID old = id_.exchange(0)) SDL_CloseAudioDevice(old);
        QuietAlsa quiet;
        id = SDL_OpenAudioDevice(nullptr, 0, &wanted, obtained, 0);
        if (id == 0) {
            // One retry: a device that was just released may still be busy.
            id = SDL_OpenAudioDevice(nullptr, 0, &wanted, obtained, 0);
        }
        id_ = id;
    }
    if (id == 0) reportNoDevice();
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
