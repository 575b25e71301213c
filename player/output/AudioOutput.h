#pragma once

#include <SDL_audio.h>

namespace av {

// The sound-system edge of the audio device: one playback output that pulls samples through the
// callback given in the wanted spec, on the sound system's own thread. Called from the player's
// and the host's threads, never from inside the callback.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the default playback output exactly as wanted (no changes allowed); obtained receives
    // what was opened. The output starts paused. False when nothing opened.
    virtual bool open(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained) = 0;

    // Returns once no callback runs and none will start again.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Waits until no callback runs, so the caller must not hold a lock that the callback takes.
    virtual void pause(bool pause) = 0;
};

}  // namespace av
