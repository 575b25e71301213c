#pragma once

#include <cstdint>

#include <SDL_audio.h>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace av {

// The audio device's decisions as pure functions of their inputs, so that the audio thread
// only moves data and the rules can be checked without a sound card or a clock.
class AudioDevicePolicy {
public:
    // Live catch-up thresholds, as multiples of the maximum duration T.
    static constexpr int kDropFactor = 4;          // above 4·T the backlog is dropped
    static constexpr int kFastFactor = 2;          // above 2·T play at +1/16
    static constexpr int kFramesKeptOnDrop = 2;    // the newest frames survive a drop
    static constexpr int kResumeMaxFrames = 4;     // catching up ends only on a short queue

    struct CatchUp {
        bool catchingUp = false;  // the new catching-up flag
        bool dropBacklog = false; // drop queued frames down to kFramesKeptOnDrop
        bool resumed = false;     // catching up has just ended: drain the resampler
        AVRational speed{1, 1};   // speed to play the next frame at
    };

    // One decision per frame taken in live mode. queued_ms: duration of the queued audio; count:
    // queued frames; maxDuration_ms: T; base: the player's speed.
    static CatchUp liveCatchUp(int64_t queued_ms, int count, int maxDuration_ms, bool catchingUp,
                               AVRational base);

    // Rate at which frames are produced for an output of outputRate Hz so that the output plays
    // them at `speed` (rounded to nearest). Both the resampler target and the frames use it.
    static int resampleRate(int outputRate, AVRational speed);

    // Time on a clock running at `speed`: t·num/den rounded to nearest; unchanged at 1/1 or for a
    // speed without a positive numerator.
    static int64_t scaledTime(int64_t t_us, AVRational speed);

    // SDL mixing volume 0..128 from 0.0..1.0 (truncating; out-of-range and NaN clamp).
    static int mixVolume(float volume);

    // The interleaved format handed to SDL for a decoder sample format, and its SDL format:
    // unsigned 8-bit, signed 16-bit, or 32-bit float for every wider or floating format.
    // AV_SAMPLE_FMT_NONE for a format number FFmpeg does not know.
    static AVSampleFormat outputFormat(int sampleFormat, SDL_AudioFormat* sdlFormat);
};

}  // namespace av
