#pragma once

#include <cstdint>

struct AVFrame;

namespace av {

// An audio output that queues decoded frames and plays them. Its clock point is written on the
// output's own (audio) thread and read from other threads; every other operation comes from the
// player's or the host's threads.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // sampleFormat is an FFmpeg sample format number. True when an output was obtained; the
    // output starts paused.
    virtual bool open(int channels, int sampleRate, int sampleFormat) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    // Queues a new reference to the frame; ignored for a null frame or a closed device.
    virtual void write(const AVFrame* frame) = 0;
    virtual void pause(bool pause) = 0;
    virtual void flush() = 0;
    virtual bool isPaused() = 0;

    // 0.0 to 1.0.
    virtual float getVolume() = 0;
    // Answers 0.
    virtual int setVolume(float volume) = 0;
    virtual bool isMute() = 0;
    // Answers 0.
    virtual int setMute(bool mute) = 0;

    // The clock point: its system time through clock (when not null), its media timestamp as the
    // result; 0 and 0 while no frame has played since open, flush or pause.
    virtual int64_t getClock(int64_t* clock) = 0;

    // Playback speed num/den, both at least 1; takes effect at the next frame.
    virtual void setScale(int num, int den) = 0;

    // Discards queued frames whose timestamp is at or before pts; answers how many.
    virtual int dropUntil(int64_t pts) = 0;

    virtual void setLiveMode(bool live) = 0;

    // Backlog threshold of live mode in milliseconds; values below 1 are ignored.
    virtual void setMaxDuration(int ms) = 0;
};

}  // namespace av
