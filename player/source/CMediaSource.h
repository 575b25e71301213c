#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CommandAwareSource.h"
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
// The same callback ends a read that has waited past a short bound while the player has a
// command pending (read answers -11 and the demuxer goes on where it stopped), and a read of a
// udp stream that has stayed silent past its limit (read answers AVERROR(ETIMEDOUT)).
class CMediaSource : public MediaSource, public CommandAwareSource {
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
    // 2 when not open; 0 when the demuxer moved to the key frame at or before offset (or, with
    // none before it, the first one after it); else FFmpeg's error, and reading goes on after
    // the last packet handed out.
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

    // CommandAwareSource
    void setCommandPending(std::function<bool()> pending) override;

    // A read waiting this long gives way to a pending command.
    static constexpr int64_t kYieldAfter_us = 150000;

private:
    static int interruptCallback(void* opaque);
    bool shouldInterrupt();
    // After a read ended for a command: the demuxer's input reads on instead of at its end.
    void resumeInput();
    // After a seek that failed: back to the packet after the last one handed out.
    void returnToLastPacket();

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

    // Command thread only (the interrupt callback runs there too).
    std::function<bool()> commandPending_;
    int64_t readStart_us_ = 0;      // FFmpeg's relative clock at the start of the current read; 0: no read
    int64_t lastData_us_ = 0;       // when a packet last came, or reading (re)started
    int64_t silenceLimit_us_ = 0;   // 0: none
    bool yielded_ = false;          // the current read was ended for a command
    bool silent_ = false;           // the current read was ended by the silence limit
    // Decoding time of the last packet handed out per media index, and after a failed seek the
    // times up to which packets read again are skipped (AV_NOPTS_VALUE: none).
    int64_t lastDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t skipThroughDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    // The same by byte position, for media without usable times (-1: none).
    int64_t lastPos_ = -1;
    int64_t skipThroughPos_ = -1;
};

}  // namespace av
