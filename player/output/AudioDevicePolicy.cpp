/*
 * Turns queue length, speed, volume and sample format into the numbers the audio device acts on,
 * without keeping state. The caller carries the catching-up flag from one liveCatchUp() to the
 * next and feeds the speed it answers to resampleRate().
 */
#include "AudioDevicePolicy.h"

#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace av {

AudioDevicePolicy::CatchUp AudioDevicePolicy::liveCatchUp(int64_t queued_ms, int count,
                                                          int maxDuration_ms, bool catchingUp,
                                                          AVRational base) {
    CatchUp out;
    out.catchingUp = catchingUp;
    AVRational step{1, 32};
    // With T = 1000 ms and base 1/1, 1500 ms queued plays at 33/32, 2500 ms at 17/16, and 4500 ms
    // asks for a drop and plays at 33/32.
    const int64_t t = maxDuration_ms;
    if (queued_ms > t) {
        out.catchingUp = true;
        if (queued_ms > kDropFactor * t) {
            out.dropBacklog = true;
        } else if (queued_ms > kFastFactor * t) {
            step = AVRational{1, 16};
        }
    }
    // Falling back to T is not enough to stop: with more than four frames queued, catching up goes
    // on at +1/32.
    if (queued_ms <= t && count <= kResumeMaxFrames && out.catchingUp) {
        out.catchingUp = false;
        out.resumed = true;
    }
    out.speed = out.catchingUp ? av_add_q(base, step) : base;
    return out;
}

int AudioDevicePolicy::resampleRate(int outputRate, AVRational speed) {
    if (speed.num <= 0 || speed.den <= 0) return outputRate;
    // A faster speed needs fewer samples for the same audio: 48000 Hz at 33/32 gives 46545.
    return static_cast<int>(av_rescale(outputRate, speed.den, speed.num));
}

int64_t AudioDevicePolicy::scaledTime(int64_t t_us, AVRational speed) {
    if (speed.num > 0 && speed.den > 0 && speed.num != speed.den) {
        return av_rescale(t_us, speed.num, speed.den);
    }
    return t_us;
}

int AudioDevicePolicy::mixVolume(float volume) {
    if (!(volume > 0.0f)) return 0;  // also NaN
    if (volume >= 1.0f) return SDL_MIX_MAXVOLUME;
    // 0.5 gives 64 and 0.999 gives 127.
    return static_cast<int>(volume * SDL_MIX_MAXVOLUME);
}

AVSampleFormat AudioDevicePolicy::outputFormat(int sampleFormat, SDL_AudioFormat* sdlFormat) {
    AVSampleFormat out = AV_SAMPLE_FMT_NONE;
    SDL_AudioFormat sdl = 0;
    switch (sampleFormat) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        out = AV_SAMPLE_FMT_U8;
        sdl = AUDIO_U8;
        break;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        out = AV_SAMPLE_FMT_S16;
        sdl = AUDIO_S16LSB;
        break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
        out = AV_SAMPLE_FMT_FLT;
        sdl = AUDIO_F32LSB;
        break;
    default:
        break;
    }
    if (sdlFormat) *sdlFormat = sdl;
    return out;
}

}  // namespace av
