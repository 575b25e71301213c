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
#include "ReadAhead.h"
#include "ResumedTimes.h"
#include "StreamParameterSource.h"

namespace av {

// Reads anything FFmpeg can demultiplex: local files and network streams.
//
// Packets of the chosen video stream come out as stream 0, the chosen audio stream as 1;
// packets of any other stream are dropped. Timestamps are moved to microseconds from the
// start of the media (the stream's start time is subtracted), and seek() adds the media's
// start time back so that seek targets and packet times share one timeline.
//
// Reading runs on a thread of its own (ReadAhead) into a small bounded queue: read() takes
// from the queue and, while it is empty, gives way to a command the player has pending
// (answering -11) without disturbing the read in progress, which keeps what it receives. No
// read is ever ended for a command, so no protocol is left mid-message. Reads are cut only by
// interrupt() and close(), and by a seek (after a short grace), which resets the demuxer.
// A network stream that delivers nothing for its time-out (SourceTimeouts::silenceLimit_us)
// ends, whatever its protocol, and so does an open that receives nothing for as long. The
// pause and play requests to its origin wait within that same time-out.
//
// Pausing a live stream: an origin that can be asked (RTSP) is paused and resumed, and the
// times it bases anew at the resume go on from the times read before (ResumedTimes). An origin
// that pushes its data whatever we do (SourceSchemes::originPushes) is read on while paused,
// keeping only the newest pictures from a key frame, so that play resumes at the live picture.
//
// Threads: the operations run on the player's command thread, except interrupt(), which sets
// the abort flag from any thread; it stays set until close(), so an open that follows an
// interrupt fails at its first blocking step. The demuxer belongs to the open (command
// thread), then to the reader thread, and to seek() while it holds the reader; its pause and
// play requests are carried out by the reader between reads.
class CMediaSource : public MediaSource,
                     public CommandAwareSource,
                     public StreamParameterSource,
                     private ReadAheadOrigin {
public:
    CMediaSource();
    ~CMediaSource() override;

    CMediaSource(const CMediaSource&) = delete;
    CMediaSource& operator=(const CMediaSource&) = delete;

    // 0, 40 (cannot open; FFmpeg freed the context; FFmpeg's reason is logged) or 28 (no
    // stream information).
    int open(const std::string& url, const std::string& params) override;
    void close() override;
    bool isOpen() override;

    // Copies the format found by the last open (a default one before); always true.
    bool getFormat(MediaFormat& format) override;
    // StreamParameterSource: as the last open found them.
    ffmpeg::AVCodecParametersPtr streamParameters(int mediaIndex) override;
    int getDuration() override;

    // 2 when not open, else 0: the reading ahead starts, and after a pause or stop the
    // demuxer is asked to resume (its answer is logged when it fails).
    int play() override;
    // 2 when not open, else 0: the reading ahead stops and the demuxer is asked to pause; a
    // pushed stream is read on, keeping only what play can start from.
    int pause() override;
    void stop() override;
    // Always 0: the source keeps no delivery state of its own.
    int getState() override;

    bool isSeekable() override;
    // 2 when not open; 40 on a live stream, which is left untouched; 0 when the demuxer moved
    // to the key frame at or before offset (or, with none before it, the first one after it);
    // else FFmpeg's error, and reading goes on after the last packet handed out.
    int seek(int64_t offset) override;
    int64_t getTime() override;

    // 40: the origin's speed cannot be changed.
    int setScale(float scale) override;
    double getScale() override;

    // 2 when not open; 0 with a packet; FFmpeg's negative code (AVERROR_EOF at the end,
    // AVERROR(ETIMEDOUT) after the time-out without data); -11 when a command is pending and
    // nothing has come yet.
    int read(AVPacket& packet) override;
    void interrupt() override;
    bool isLive() override;
    bool control(int command, int value) override;

    // CommandAwareSource
    void setCommandPending(std::function<bool()> pending) override;

private:
    // ReadAheadOrigin, on the reader thread.
    int readNext(AVPacket& packet) override;
    void pauseOrigin() override;
    void resumeOrigin() override;

    static int interruptCallback(void* opaque);
    bool shouldInterrupt();
    // During the open: whether the input has received nothing for the time-out.
    bool openStalled(int64_t now_us);
    // Logs why an open failed: FFmpeg's reason, or the time-out without data.
    void logOpenFailure(const char* what, int rc);
    // seek() with the reader held.
    int seekHeld(int64_t offset);
    // A read that failed: the time-out named when that is what ended it.
    int endOfReading(int rc);
    // Notes a packet handed out, for getTime and a failed seek.
    void handOut(AVPacket& packet);
    // After a read was cut: the byte reader is no longer flagged as ended.
    void clearInputError();
    // After a seek that failed: back to the packet after the last one handed out.
    void returnToLastPacket();
    void fillFormat();

    std::string url_;
    std::string params_;
    ffmpeg::AVDictionaryPtr options_;
    ffmpeg::AVFormatInputPtr demuxer_;
    // Set by open before the reader starts.
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    int64_t silenceLimit_us_ = 0;  // 0: none
    // The media is live (its times go on across a resume); its origin pushes its data and is
    // read on while paused.
    bool live_ = false;
    bool originPushes_ = false;
    MediaFormat format_;
    // The chosen streams' parameters as the open found them (the demuxer may change its own
    // while the reader reads).
    ffmpeg::AVCodecParametersPtr streamParameters_[2];

    comn::CriticalSection lock_;  // guards state_
    int state_ = 0;
    // Read by FFmpeg's callback on any thread without the lock.
    std::atomic<int> abort_{0};
    // The time-out without data ended the current open or read.
    std::atomic<bool> silent_{false};

    // Command thread only.
    bool resumeOnPlay_ = false;  // once paused or stopped, every play asks the demuxer to resume
    bool local_ = false;
    int64_t lastTime_ = 0;
    std::function<bool()> commandPending_;
    // During open (the callback runs on the opening thread): the context being opened, and the
    // input's byte count and when it last grew.
    AVFormatContext* opening_ = nullptr;
    int64_t openBytes_ = 0;
    int64_t openProgress_us_ = 0;
    // Decoding time of the last packet handed out per media index (AV_NOPTS_VALUE: none), and
    // the same by byte position for media without usable times (-1: none).
    int64_t lastDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t lastPos_ = -1;

    // Whoever owns the demuxer (the reader; seek while it holds the reader): after a failed
    // seek the times, or the byte position, up to which packets read again are skipped.
    int64_t skipThroughDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t skipThroughPos_ = -1;
    // Reader thread: the times of a live stream across the origin's resumes.
    ResumedTimes resumedTimes_;

    // Last: its thread ends before anything it reads goes.
    ReadAhead reader_;
};

}  // namespace av
