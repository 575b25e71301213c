/*
 * Plays decoded audio through an AudioOutput that pulls samples by callback. write() queues a
 * reference to each frame; on the sound system's thread audioCallback() takes frames from
 * nextFrame(), which picks the speed and converts to the output's format, and mixes them into the
 * stream. What does not fit waits in current_ at readOffset_ for the next callback. lock_ guards
 * that remainder, the clock point and the resampler, while the queue has a lock of its own.
 * Pausing or closing the output waits for a running callback, so both are done without lock_ held.
 */
#include "CAudioDevice.h"

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstring>
#include <thread>

#include "FrameTime.h"
#include "Log.h"
#include "SdlAudioDevice.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

namespace av {

namespace {

constexpr int kBufferSamples = 1024;      // SDL buffer: about 23 ms at 44.1 kHz
constexpr int kFrameAttempts = 10;        // a callback waits at most 9 ms for a frame
constexpr auto kAttemptWait = std::chrono::milliseconds(1);
// A shortage ends once audio has flowed this long without one.
constexpr int64_t kShortageQuiet_us = 2000000;

}  // namespace

CAudioDevice::CAudioDevice() : CAudioDevice(std::make_shared<SdlAudioDevice>(), &av_gettime_relative) {}

// A null output or clock is replaced by the default one, so the methods use both without checking.
CAudioDevice::CAudioDevice(std::shared_ptr<AudioOutput> output, Clock clock)
    : output_(output ? std::move(output) : std::make_shared<SdlAudioDevice>()),
      clock_(clock ? clock : &av_gettime_relative),
      shortage_(kShortageQuiet_us) {
    CLog::debug("CAudioDevice construct.%p\n", static_cast<void*>(this));
}

CAudioDevice::~CAudioDevice() {
    // Stops the callbacks first, since they reach this object through a raw pointer. It returns
    // early when the output is not open, so current_ is freed below in either case.
    close();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    av_frame_free(&current_);
}

bool CAudioDevice::open(int channels, int sampleRate, int sampleFormat) {
    CLog::debug("CAudioDevice open.%p. channels:%d, rate:%d, fmt:%d\n", static_cast<void*>(this),
                channels, sampleRate, sampleFormat);
    // Opening again means a new format: the old output, queue and resampler go first.
    if (isOpen()) close();
    SDL_AudioFormat sdlFormat = 0;
    AVSampleFormat outFormat = AudioDevicePolicy::outputFormat(sampleFormat, &sdlFormat);
    // SDL holds the channel count in a Uint8, where 256 would become 0. The old output is already
    // closed at this point, so a refused format leaves the device closed.
    if (outFormat == AV_SAMPLE_FMT_NONE || channels < 1 || channels > 255 || sampleRate < 1) {
        CLog::error("CAudioDevice(%p) unsupported audio format. channels:%d, rate:%d, fmt:%d\n",
                    static_cast<void*>(this), channels, sampleRate, sampleFormat);
        return false;
    }

    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = sampleRate;
    wanted.format = sdlFormat;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = kBufferSamples;
    wanted.callback = &CAudioDevice::callbackThunk;
    wanted.userdata = this;

    SDL_AudioSpec obtained;
    SDL_zero(obtained);
    // The output says why, once for the process.
    if (!output_->open(wanted, &obtained)) return false;
    // The output starts paused, so the obtained format is in place before a callback needs it for
    // mixing or converting.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    obtained_ = obtained;
    outputFormat_ = outFormat;
    playing_ = false;
    return true;
}

void CAudioDevice::close() {
    if (!output_->isOpen()) return;
    // The order matters: once the output is paused and closed no callback runs, and the state
    // below can be torn down. lock_ must be free for both calls, because a callback that is being
    // waited for may need it.
    pause(true);
    output_->close();

    bool wasShort = false;
    int64_t count = 0;
    int64_t span_us = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        queue_.clear();
        av_frame_free(&current_);
        readOffset_ = 0;
        swr_.reset();
        lastOutputRate_ = 0;
        outputFormat_ = AV_SAMPLE_FMT_NONE;
        clockPoint_.reset();
        liveMode_ = false;
        catchingUp_ = false;
        framesWritten_ = 0;
        // The figures are copied out so that the logging happens after lock_ is released.
        wasShort = shortage_.end();
        count = shortage_.count();
        span_us = shortage_.span_us();
    }
    // A shortage that lasted until the close ends here, with its count.
    if (wasShort) {
        CLog::info("audio closes short.%p after %" PRId64 " shortages in %" PRId64 " ms\n", static_cast<void*>(this),
                   count, span_us / 1000);
    }
}

bool CAudioDevice::isOpen() {
    return output_->isOpen();
}

void CAudioDevice::write(const AVFrame* frame) {
    if (!frame || !output_->isOpen()) return;
    // The clone shares the sample buffers but has its own fields, so the layout can be filled in
    // without touching the caller's frame. If cloning fails the frame is skipped.
    AVFrame* ref = av_frame_clone(frame);
    if (!ref) return;
    // The resampler needs a layout; decoders of mono or stereo streams may leave it unspecified.
    if (ref->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && ref->ch_layout.nb_channels > 0) {
        // Read before the uninit, which clears the layout together with its count.
        int count = ref->ch_layout.nb_channels;
        av_channel_layout_uninit(&ref->ch_layout);
        av_channel_layout_default(&ref->ch_layout, count);
    }
    bool clockValid;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        clockValid = clockPoint_.isValid();
    }
    if (queue_.size() == 0 && !clockValid) {
        CLog::warning("CAudioDevice(%p) init audio frame.\n", static_cast<void*>(this));
    }
    queue_.push(ref);
    // Lets audioCallback() tell a real shortage from the silence before the first frame.
    ++framesWritten_;
}

void CAudioDevice::pause(bool pause) {
    if (!output_->isOpen()) return;
    // Called without lock_, which a running callback may need in order to finish. On resuming, a
    // callback that comes before playing_ is set takes no new frame. Queued frames are kept over a
    // pause.
    output_->pause(pause);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    playing_ = !pause;
    catchingUp_ = false;
    // The point's time stops meaning anything while nothing plays; it is set anew when a
    // frame starts after the pause, and the video follows its own clock until then.
    if (pause) clockPoint_.reset();
}

// Drops the queued frames and the unplayed rest of the current one; the output, the speed and the
// paused state stay as they are.
void CAudioDevice::flush() {
    queue_.clear();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    av_frame_free(&current_);
    readOffset_ = 0;
    clockPoint_.reset();
}

bool CAudioDevice::isPaused() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return !playing_;
}

float CAudioDevice::getVolume() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Answers the stored step, not the value that was set: 0.3 is kept as 38 of 128 and reads back
    // as 0.296875.
    return static_cast<float>(volume_ / static_cast<double>(SDL_MIX_MAXVOLUME));
}

int CAudioDevice::setVolume(float volume) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    volume_ = AudioDevicePolicy::mixVolume(volume);
    return 0;
}

bool CAudioDevice::isMute() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return mute_;
}

int CAudioDevice::setMute(bool mute) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // volume_ is left alone, so unmuting brings the old volume back. A callback reads both once at
    // its start, so a change is heard from the next one.
    mute_ = mute;
    return 0;
}

int64_t CAudioDevice::getClock(int64_t* clock) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Both halves are read under one lock, so they belong to the same frame. The time is on the
    // scaled clock of now().
    if (clock) *clock = clockPoint_.clock;
    return clockPoint_.pts;
}

void CAudioDevice::setScale(int num, int den) {
    // A speed without a positive numerator and denominator would divide by zero on the audio thread.
    if (num < 1 || den < 1) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // nextFrame() takes the resampling rate from this and now() the pace of the clock.
    baseScale_ = av_make_q(num, den);
}

int CAudioDevice::dropUntil(int64_t pts) {
    // Only the queue is searched: a frame already in current_ plays to its end.
    return queue_.dropUntil(pts);
}

void CAudioDevice::setLiveMode(bool live) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // close() turns this off again, so it has to be set after each open().
    liveMode_ = live;
}

void CAudioDevice::setMaxDuration(int ms) {
    if (ms < 1) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    maxDuration_ms_ = ms;
}

bool CAudioDevice::isCatchingUp() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return catchingUp_;
}

int CAudioDevice::maxDuration() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return maxDuration_ms_;
}

int CAudioDevice::lastOutputRate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // 0 before the first conversion, after close(), and between a drain and the next converted
    // frame.
    return lastOutputRate_;
}

AVSampleFormat CAudioDevice::outputSampleFormat() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return outputFormat_;
}

SDL_AudioSpec CAudioDevice::obtainedSpec() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return obtained_;
}

void SDLCALL CAudioDevice::callbackThunk(void* userdata, Uint8* stream, int len) {
    static_cast<CAudioDevice*>(userdata)->audioCallback(stream, len);
}

int64_t CAudioDevice::now() {
    AVRational scale;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        scale = baseScale_;
    }
    // Scaling makes the clock advance at the pace of the media: at speed 2/1 a clock reading of
    // 5000000 becomes 10000000. The player's speed is used here, not the small live catch-up on
    // top of it.
    return AudioDevicePolicy::scaledTime(clock_(), scale);
}

void CAudioDevice::mix(uint8_t* dst, const uint8_t* src, int len, int volume) {
    // SDL adds the samples to what dst already holds. obtained_ is read here, so the caller holds
    // lock_.
    if (len > 0) SDL_MixAudioFormat(dst, src, obtained_.format, static_cast<Uint32>(len), volume);
}

// Fills len bytes: first the remainder of the last frame, then new frames until the stream is
// full, the device is paused or the wait for a frame runs out.
void CAudioDevice::audioCallback(uint8_t* stream, int len) {
    int volume;
    int pos = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Mixing adds to the stream, so it must start out silent; the part that no frame reaches
        // stays that way.
        std::memset(stream, obtained_.silence, static_cast<size_t>(len));
        volume = mute_ ? 0 : volume_;
        if (current_) {
            const int left = current_->linesize[0] - readOffset_;
            const int n = std::min(len, left);
            mix(stream, current_->data[0] + readOffset_, n, volume);
            if (n >= left) {
                av_frame_free(&current_);
                readOffset_ = 0;
            } else {
                readOffset_ += n;
            }
            pos += n;
        }
    }

    // Counted for the whole callback, not for each frame: ten empty tries make nine sleeps.
    int attempts = kFrameAttempts;
    while (pos < len && !isPaused()) {
        AVFrame* frame = nextFrame();
        if (!frame) {
            if (--attempts > 0) {
                // lock_ is not held while sleeping, so write() can bring the frame that is waited
                // for.
                std::this_thread::sleep_for(kAttemptWait);
                continue;
            }
            if (framesWritten_ > 0) noteShortage(true);
            break;
        }
        noteShortage(false);

        const int64_t t = now();
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The resampler's tail has no time of its own: the point of the frame before it stands.
        const int64_t pts = FrameTime::of(frame);
        if (pts != AV_NOPTS_VALUE) clockPoint_.set(t, pts);
        const int bytes = frame->linesize[0];
        const int n = std::min(len - pos, bytes);
        mix(stream + pos, frame->data[0], n, volume);
        pos += n;
        // A frame fully used is freed here and the next one follows in the same callback. This
        // includes a frame of 0 bytes, when the resampler kept all of its input.
        if (n >= bytes) {
            av_frame_free(&frame);
            continue;
        }
        // The frame is longer than the room left: of 8192 bytes with 4096 free, the second half
        // waits for the next callback. current_ is already empty, since the loop starts only once
        // the old remainder is used up.
        av_frame_free(&current_);
        current_ = frame;
        readOffset_ = n;
        break;
    }
}

void CAudioDevice::noteShortage(bool shortage) {
    // The plain clock, not now(), so that spans are real time at any playback speed.
    const int64_t now_us = clock_();
    bool started = false;
    bool ended = false;
    int64_t count = 0;
    int64_t span_us = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // met() and clear() tell whether a shortage has just begun or ended, so the log gets one
        // line for each change and not one for each callback.
        started = shortage && shortage_.met(now_us);
        ended = !shortage && shortage_.clear(now_us);
        count = shortage_.count();
        span_us = shortage_.span_us();
    }
    if (started) {
        CLog::warning("not enough audio.%p. que:%d\n", static_cast<void*>(this), queue_.size());
    } else if (ended) {
        CLog::info("audio flows again.%p after %" PRId64 " shortages in %" PRId64 " ms\n", static_cast<void*>(this),
                   count, span_us / 1000);
    }
}

// Answers a converted frame that the caller must free, or null when the queue has nothing that
// converts. Decides the speed first, then plays out the resampler if the rate changes, and only
// then takes a frame.
AVFrame* CAudioDevice::nextFrame() {
    AVRational scale;
    bool live;
    bool catchingUp;
    int maxDuration_ms;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        scale = baseScale_;
        live = liveMode_;
        catchingUp = catchingUp_;
        maxDuration_ms = maxDuration_ms_;
    }

    bool drain = false;
    if (live) {
        const int count = queue_.size();
        // The decision uses the queue as it was before any drop, and its flag is stored for the
        // next call.
        const AudioDevicePolicy::CatchUp decision = AudioDevicePolicy::liveCatchUp(
            queue_.duration_us() / 1000, count, maxDuration_ms, catchingUp, scale);
        if (decision.dropBacklog) queue_.dropTo(AudioDevicePolicy::kFramesKeptOnDrop);
        if (decision.resumed) {
            CLog::warning("CAudioDevice tune scale resume. que size:%d\n", count);
            drain = true;
        }
        scale = decision.speed;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        catchingUp_ = decision.catchingUp;
    }

    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int rate = AudioDevicePolicy::resampleRate(obtained_.freq, scale);
    // A new rate makes convert() reconfigure the resampler, which discards the samples it holds,
    // so they are played first as a frame of their own. An example is 48000 going to 46545 when
    // catching up starts at 33/32.
    if (rate != lastOutputRate_ && lastOutputRate_ > 0) drain = true;
    if (drain) {
        AVFrame* tail = drainResampler();
        // Zero makes convert() configure the resampler anew and keeps the next call from draining
        // again for the same change. The queue is not touched when a tail is returned; its oldest
        // frame comes with the next call.
        lastOutputRate_ = 0;
        if (tail) return tail;
    }

    for (;;) {
        AVFrame* in = queue_.pop();
        if (!in) return nullptr;
        AVFrame* out = makeOutputFrame(in, rate, outputCapacity(in, rate));
        bool ok = out && convert(in, out);
        av_frame_free(&in);
        if (ok) return out;
        // A frame that does not convert is dropped rather than played as noise.
        av_frame_free(&out);
    }
}

// props may be null, as for the resampler's tail; the frame then starts without a source's
// timestamps. Answers null when an allocation fails.
AVFrame* CAudioDevice::makeOutputFrame(const AVFrame* props, int sampleRate, int samples) {
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    // Timestamps and the like come from the input; the sample layout is the output's own.
    if (props && av_frame_copy_props(out, props) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    av_channel_layout_uninit(&out->ch_layout);
    out->format = outputFormat_;
    av_channel_layout_default(&out->ch_layout, obtained_.channels);
    out->sample_rate = sampleRate;
    out->nb_samples = samples;
    // Alignment 1 keeps padding out of linesize[0], which audioCallback() takes as the number of
    // bytes to play: 1024 stereo float samples give exactly 8192.
    if (samples > 0 && av_frame_get_buffer(out, 1) < 0) av_frame_free(&out);
    return out;
}

int CAudioDevice::outputCapacity(const AVFrame* in, int rate) {
    // Room for the input and what the resampler still holds, at the input's own rate: a frame
    // whose rate differs from the output's would otherwise leave samples behind in the
    // resampler with every frame, and the backlog would grow without end.
    const int inRate = in->sample_rate > 0 ? in->sample_rate : obtained_.freq;
    int64_t held = 0;
    if (swr_ && swr_is_initialized(swr_.get())) held = std::max<int64_t>(swr_get_delay(swr_.get(), inRate), 0);
    // Rounded up so that no sample lacks room: 1024 samples at 44100 Hz with nothing held need
    // 1114.6 at 48000 Hz, so 1115.
    return static_cast<int>(av_rescale_rnd(held + in->nb_samples, rate, inRate, AV_ROUND_UP));
}

// Converts in into out, whose nb_samples is the room on entry and the count produced on return.
// The resampler is set up from the first pair of frames and again when the output rate changes.
bool CAudioDevice::convert(const AVFrame* in, AVFrame* out) {
    const int planned = out->nb_samples;
    if (!swr_) {
        swr_.reset(swr_alloc());
        if (!swr_) return false;
        int rc = swr_config_frame(swr_.get(), out, in);
        if (rc >= 0) rc = swr_init(swr_.get());
        if (rc != 0) CLog::error("CAudioDevice swr_init failed. rc:%d\n", rc);
        lastOutputRate_ = out->sample_rate;
    } else if (lastOutputRate_ != out->sample_rate) {
        // This closes the open context; swr_convert_frame() below initialises it again with the
        // new settings.
        swr_config_frame(swr_.get(), out, in);
        lastOutputRate_ = out->sample_rate;
    }
    int rc = swr_convert_frame(swr_.get(), out, in);
    if (rc < 0 && swr_is_initialized(swr_.get())) {
        // The decoder changed sample format, layout or rate mid-stream: without a new
        // configuration every later frame would be refused too.
        swr_close(swr_.get());
        // With the context closed, this call configures it from the two frames before converting.
        rc = swr_convert_frame(swr_.get(), out, in);
    }
    if (rc < 0) return false;
    // linesize[0] still describes the room, so it is cut to what was produced; otherwise bytes
    // never written would be played. With 1098 of 1115 stereo float samples it becomes 8784.
    if (out->nb_samples != planned) {
        out->linesize[0] =
            out->nb_samples * av_get_bytes_per_sample(static_cast<AVSampleFormat>(out->format)) *
            out->ch_layout.nb_channels;
    }
    return true;
}

// Must run while lastOutputRate_ is still the old rate, since the held samples are counted and
// labelled at it. Null means that nothing is held or that it could not be fetched.
AVFrame* CAudioDevice::drainResampler() {
    if (!swr_ || !swr_is_initialized(swr_.get()) || lastOutputRate_ <= 0) return nullptr;
    const int64_t delay = swr_get_delay(swr_.get(), lastOutputRate_);
    if (delay <= 0) return nullptr;
    AVFrame* tail = makeOutputFrame(nullptr, lastOutputRate_, static_cast<int>(delay));
    if (!tail) return nullptr;
    const int planned = tail->nb_samples;
    // A null input makes the resampler give out what it holds.
    if (swr_convert_frame(swr_.get(), tail, nullptr) < 0) {
        av_frame_free(&tail);
        return nullptr;
    }
    if (tail->nb_samples != planned) {
        tail->linesize[0] = tail->nb_samples * av_get_bytes_per_sample(outputFormat_) *
                            tail->ch_layout.nb_channels;
    }
    // The tail belongs to no frame: while it plays the clock point stays the frame's before it.
    tail->pts = AV_NOPTS_VALUE;
    tail->best_effort_timestamp = AV_NOPTS_VALUE;
    return tail;
}

}  // namespace av
