#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CriticalSection.h"
#include "FfmpegUtil.h"
#include "MediaFormat.h"
#include "MediaSource.h"

namespace av {

// Reads anything FFmpeg can demultiplex: local files and network streams.
//
// Packets of the chosen video stream come out as stream 0, the chosen audio stream as 1;
// packets of any other stream are dropped. Timestamps are moved to microseconds from the
// start of the media (the stream's start time is subtracted), and seek() adds the media's
// start time back so that seek targets and packet times share one timeline.
//
// Threads: everything runs on the player's command thread except interrupt(), which sets
// the abort flag from any thread. FFmpeg polls that flag during blocking I/O; it stays set
// until close(), so an open that follows an interrupt fails at its first blocking step.
class CMediaSource : public MediaSource {
public:
    CMediaSource();
    ~CMediaSource() override;

    CMediaSource(const CMediaSource&) = delete;
    CMediaSource& operator=(const CMediaSource&) = delete;

    // 0, 40 (cannot open; FFmpeg freed the context) or 28 (no stream information).
    int open(const std::string& url, const std::string& params) override;
    void close() override;
    bool isOpen() override;

    // Copies the format found by the last open (a default one before); always true.
    bool getFormat(MediaFormat& format) override;
    int getDuration() override;

    // 2 when not open; after a pause every play asks the demuxer to resume.
    int play() override;
    // 2 when not open; else the demuxer's answer.
    int pause() override;
    void stop() override;
    // Always 0: the source keeps no delivery state of its own.
    int getState() override;

    bool isSeekable() override;
    // 2 when not open; else FFmpeg's answer.
    int seek(int64_t offset) override;
    int64_t getTime() override;

    // 40: the origin's speed cannot be changed.
    int setScale(float scale) override;
    double getScale() override;

    // 2 when not open; 0 with a packet; FFmpeg's negative code (AVERROR_EOF at the end);
    // -11 when interrupted.
    int read(AVPacket& packet) override;
    void interrupt() override;
    bool isLive() override;
    bool control(int command, int value) override;

private:
    static int interruptCallback(void* opaque);

    // One av_read_frame: 0 with a delivered packet, -11 for a packet of another stream.
    int readPacket(AVPacket& packet);
    void fillFormat();

    std::string url_;
    std::string params_;
    ffmpeg::AVDictionaryPtr options_;
    ffmpeg::AVFormatInputPtr demuxer_;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    MediaFormat format_;

    comn::CriticalSection lock_;  // guards state_
    int state_ = 0;
    // Read by FFmpeg's callback and the read loop without the lock.
    std::atomic<int> abort_{0};

    bool paused_ = false;
    bool local_ = false;
    int64_t lastTime_ = 0;
};

}  // namespace av
