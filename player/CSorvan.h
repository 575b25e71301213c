#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "AudioRender.h"
#include "CommandThread.h"
#include "CriticalSection.h"
#include "FfmpegUtil.h"
#include "FileMediaSink.h"
#include "FileSinkFinisher.h"
#include "FrameDecorator.h"
#include "InputMediaSource.h"
#include "InputPlayer.h"
#include "LogEpisode.h"
#include "FrameFormat.h"
#include "MediaDecoder.h"
#include "MediaDecoderSink.h"
#include "MediaFormat.h"
#include "MediaSource.h"
#include "MediaSourceFactory.h"
#include "OsdRecorder.h"
#include "ParamSet.h"
#include "SeekTarget.h"
#include "SinkGate.h"
#include "TimePoint.h"
#include "VideoRender.h"

namespace av {

// The player: one media at a time, from a source through the decoders to the two renders.
//
// Threads:
// - host threads call the interface. Operations that change the playing state post a command
//   (CMD_*) and return; volume, window and overlay operations act at once.
// - the command thread (this object's util::CommandThread) runs the commands in posting order
//   and, between them, the read loop (onIdle); it fires every event, delivers every packet and
//   decodes audio (the audio decoder calls onDecodeFrame inside input).
// - the video decoder's thread calls onDecodeFrame with video frames.
// - the file finisher's thread writes out the recordings that ended (close waits for it).
// Each stage has its file: the public calls in CSorvan.cpp, the command handlers in
// CSorvanCommands.cpp, the read loop in CSorvanReadLoop.cpp, the frame path in
// CSorvanFramePath.cpp.
//
// Locks: stateLock_ guards state_, source_/openingSource_/inputSource_ replacement, format_
// and snapPaths_; the frame decorator's lock (decorator_) guards the video filter and the overlay
// renderer. The player itself never holds the two together. Both are re-entrant.
// Sinks: the host's event and packet sinks are called through their gates (SinkGate) with no
// lock of the player held, so a sink may take host locks that another host thread holds while
// it calls this player; a sink may call back into this player. Clearing a sink waits for its
// call in flight (on another thread), which is what keeps a cleared sink from being called.
// Lock order: the decorator's lock is taken before the overlay library's lock and is released
// before a frame goes to the video render; the renders' and the file sink's own locks are taken
// inside stateLock_, never around it. The encoded recorder's own lock is taken with no lock of the
// player held (its operations and the frames it is offered come outside stateLock_ and the
// decorator's lock).
//
// Command-thread only (no lock): timePoints_, live_, endReported_, readTime_us_, readPastSeekTarget_, seekPreview_, videoDecoder_/audioDecoder_ (made and
// released there; the decoder thread never touches these pointers), fileSink_ replacement.
class CSorvan : public InputPlayer, public util::CommandThread, public MediaDecoderSink {
public:
    enum Command {
        CMD_OPEN = 1,
        CMD_CLOSE,
        CMD_PLAY,
        CMD_PAUSE,
        CMD_STOP,
        CMD_SEEK,
        CMD_FLUSH,
        CMD_SET_SCALE,
        CMD_STEP_FRAME,
        CMD_STEP_KEY_FRAME,
        CMD_SET_VIDEO_WND,
        CMD_SET_VIDEO_FILTER,
        CMD_SET_PROP,
        CMD_SNAP,
        CMD_START_RECORD,
        CMD_STOP_RECORD,
    };

    // Speed limits of setScale, slower and faster.
    static constexpr float kMinScale = 0.125f;
    static constexpr float kMaxScale = 8.0f;
    static constexpr float kScaleStep = 0.25f;
    // How long the read loop and the steps wait before reading again when the source has
    // nothing yet.
    static constexpr unsigned kTryAgainWaitMs = 50;
    // How often the reader looks whether the video decoder has caught up, while it waits for it
    // after a seek or in a key-frame step: a few packets' decoding time at most.
    static constexpr unsigned kDecoderCatchUpPollMs = 5;
    // Audio and video clocks further apart than this at a key frame are logged.
    static constexpr int kMaxAvOffsetMs = 200;
    // A logged condition (clocks apart, the position jumping between the streams' times) ends
    // once it has not come back for this long.
    static constexpr int64_t kLogEpisodeQuiet_us = 10000000;

    CSorvan();
    ~CSorvan() override;

    CSorvan(const CSorvan&) = delete;
    CSorvan& operator=(const CSorvan&) = delete;

    // av::Sorvan
    int open(const char* url, const char* params) override;
    void close() override;
    bool isOpen() override;
    const char* getUrl() override;
    bool getFormat(MediaFormat& format) override;
    int getDuration() override;
    int play() override;
    int pause() override;
    void stop() override;
    int getState() override;
    void setWindowValue(int value) override;
    bool seekable() override;
    int seek(int64_t ms) override;
    int64_t getTime() override;
    int setScale(float speed) override;
    float getScale() override;
    float getVolume() override;
    int setVolume(float volume) override;
    bool isMute() override;
    int setMute(bool mute) override;
    bool isFullscreen() override;
    int setFullscreen(bool full) override;
    void setVideoWnd(void* window) override;
    void setRenderOption(int option) override;
    int setRatio(int width, int height) override;
    void getRatio(int& width, int& height) override;
    int setImage(const char* path) override;
    int snap(const char* path) override;
    int setVideoFilter(const char* filter) override;
    void setOsd(int index, const OsdParam* param) override;
    int setOsdOption(int option) override;
    void clearOsd() override;
    void setOsdParam(int param, int value) override;
    void createOsd(int count) override;
    void destroyOsd() override;
    void setPacketSink(MediaPacketSink* sink) override;
    void setEventSink(MediaEventSink* sink) override;
    int togglePlay() override;
    void toggleMute() override;
    void toggleFullscreen() override;
    int slower() override;
    int faster() override;
    int startRecord(const char* path) override;
    void stopRecord() override;
    bool isRecording() override;
    int startEncodeRecord() override;
    void stopEncodeRecord() override;
    void setEncodeBitrate(int bitrate) override;
    void setEncodeStore(const char* recordDir, const char* channelName, int fileDuration) override;
    int stepFrame() override;
    int stepKeyFrame() override;
    unsigned getProp(const char* name, char* buffer, int size) override;
    bool setProp(const char* name, const char* value) override;
    bool existProp(const char* name) override;

    // av::InputPlayer
    int openInput(const MFormat* format) override;
    int inputPacket(const MPacket* packet) override;
    void reservedInput() override;
    void endInput() override;

    // The source's own control command; false without a source.
    bool controlSource(int command, int value);

    // av::MediaDecoderSink: video frames on the decoder's thread, audio on the command thread.
    void onDecodeFrame(std::shared_ptr<AVFrame> frame) override;

    // The relative clock that pacing reads (microseconds); tests substitute their own.
    // Set before open.
    void setClock(std::function<int64_t()> clock);
    // Makes the sink of each new file recording (a CFileMediaSink when none is set); tests
    // substitute their own. Set before open.
    void setFileSinkMaker(std::function<std::shared_ptr<FileMediaSink>()> make);
    // The video render's window (owned by the render), for diagnostics.
    VideoWindow* videoWindow() { return videoRender_->getWindow(); }
    // The overlay renderer's handle, -1 when none.
    int osdHandle();
    // The largest audio-video offset (milliseconds, absolute) measured at key frames since
    // the player was made.
    int maxAvOffsetMs() const { return maxAvOffsetMs_; }

    // The URL without its user information, for logs.
    static std::string redactUrl(const std::string& url);

    // How far video runs ahead of audio (milliseconds) at two clock points (microseconds);
    // false when either point has no time.
    static bool avOffsetMs(const TimePoint& video, const TimePoint& audio, int64_t& offset_ms);

protected:
    // util::CommandThread
    bool startup() override;
    void cleanup() override;
    void doStop() override;
    void onCommand(util::Command& command) override;
    void onIdle() override;

private:
    void fireEvent(int type, int64_t value = 0);
    // Posts a command carrying one text; kInvalid for a null text.
    int postText(int type, const char* text);
    // Whether the open media is known to have no video (a snapshot can never be served).
    bool knownWithoutVideo();
    std::shared_ptr<MediaSource> createSource(const std::string& url, const std::string& params);
    std::shared_ptr<MediaSource> currentSource();
    void deliverFormat();
    void setState(int state);
    void resetTimePoints();

    // Read loop, in CSorvanReadLoop.cpp with onIdle (see PacingPolicy for the pacing rule).
    // Sleeps until a command is queued or the thread is asked to exit.
    void idleUntilCommand();
    // The same, for at most ms milliseconds.
    void holdBack(int ms);
    int paceDelay(const AVPacket& packet);
    void dispatchPacket(const ffmpeg::SharedPacket& packet);
    void deliverPacket(const ffmpeg::SharedPacket& packet);
    // Nothing more comes: the decoders let out what they hold back for reordering.
    void drainDecoders();
    // One read for a single step: 0 with a packet, the source's end or error code, or
    // kStepAbort when the thread is asked to exit or a command comes while the source has
    // nothing. Try-again answers are waited out here.
    int readForStep(const std::shared_ptr<MediaSource>& source, ffmpeg::SharedPacket& packet);
    // After a seek, once a packet at or past the target was read: true while the video decoder
    // still works through earlier packets. When the target picture is out, pacing starts afresh.
    bool behindSeekTarget();
    // Waits until the video decoder has taken up every packet given or the key step is over;
    // false when the thread is asked to exit.
    bool waitForVideoDecoder();

    // Decoded-frame path, in CSorvanFramePath.cpp (onDecodeFrame and avOffsetMs above too).
    void onVideoFrame(std::shared_ptr<AVFrame> frame);
    void handOff(const std::shared_ptr<AVFrame>& frame);
    void checkAvOffset();
    // Logs the end of the conditions still running when the media closes; the decoders are closed.
    void endLogEpisodes();
    // Queues a path for the next decoded picture, or writes the picture on screen when paused.
    void handleSnap(const std::string& path);
    // Paused, with no picture on its way from the decoder: the snapshots still waiting get the
    // picture on screen, as no other comes until play.
    void snapWaitingWhilePaused();
    // The picture on screen, or the one about to be drawn; empty when there is none.
    std::shared_ptr<AVFrame> pictureOnScreen();
    // Writes every snapshot waiting with this picture.
    void saveWaitingSnapshots(const AVFrame& picture);
    // Paused after a seek, the target picture has yet to come out of the decoder.
    bool seekPictureOnItsWay();

    // Command handlers, in CSorvanCommands.cpp.
    void handleOpen();
    void setupAfterOpen();
    void handleClose();
    void handlePlay();
    void handlePause();
    void handleStop();
    void handleSeek(int64_t target_us);
    void handleFlush();
    void handleSetScale(int num, int den);
    void handleStepFrame(bool keyFrame);
    void handleSetVideoFilter(const std::string& text);
    void handleSetProp(const std::string& name, const std::string& value);
    void handleStartRecord(const std::string& path);
    void handleStopRecord();

    static constexpr int kStepAbort = -1000;

    std::string url_;
    util::ParamSet properties_;
    MediaFormat format_;
    MFormat packetFormat_;
    // What packetFormat_ points into (command thread only).
    MediaFormat packetFormatBytes_;
    std::atomic<int32_t> state_{0};
    int32_t scaleNum_ = 1;
    int32_t scaleDen_ = 1;
    comn::CriticalSection stateLock_;
    std::shared_ptr<MediaSource> source_;
    // The source while its open runs: reached only to interrupt it.
    std::shared_ptr<MediaSource> openingSource_;
    std::shared_ptr<InputMediaSource> inputSource_;
    std::shared_ptr<MediaDecoder> videoDecoder_;
    std::shared_ptr<MediaDecoder> audioDecoder_;
    std::shared_ptr<VideoRender> videoRender_;
    std::shared_ptr<AudioRender> audioRender_;
    SinkGate<MediaPacketSink> packetSink_;
    SinkGate<MediaEventSink> eventSink_;
    std::shared_ptr<MediaSourceFactory> sourceFactory_;
    std::shared_ptr<FileMediaSink> fileSink_;
    // Recordings that ended, still being written out; close() waits for them, no command does.
    FileSinkFinisher fileFinisher_;
    // The video filter and the overlays, under their own lock.
    FrameDecorator decorator_;
    bool live_ = false;
    TimePoint timePoints_[2];
    std::atomic<bool> keyStep_{false};
    std::atomic<int64_t> currentTime_{0};
    // Snapshot paths waiting for the next decoded picture, in the order asked.
    std::deque<std::string> snapPaths_;
    // The read loop has reported the end of this media; only a seek or a new open reads again.
    bool endReported_ = false;
    // Presentation time of the last packet handed on (command thread only): where playback
    // goes on when a seek fails.
    int64_t readTime_us_ = 0;
    SeekTarget seekTarget_;
    // A packet at or past the seek target was read while the video had yet to reach it.
    bool readPastSeekTarget_ = false;
    // A seek while paused: the reader goes on, unpaced and leaving the position at the target,
    // until the target picture is out, so that the window shows it while it stays paused.
    bool seekPreview_ = false;
    // Seeks posted and not yet run: the position shows the newest target meanwhile.
    std::atomic<int> seeksPending_{0};
    std::function<int64_t()> clock_;
    std::function<std::shared_ptr<FileMediaSink>()> makeFileSink_;
    std::atomic<int> maxAvOffsetMs_{0};
    // Logged when they start and when they end, with a count, instead of at every packet or
    // check: packets that move the position ahead by more than kPacketGapLogMs (the streams'
    // times lie apart; read loop's thread) and clocks apart beyond kMaxAvOffsetMs (decoder's).
    comn::LogEpisode positionJumps_{kLogEpisodeQuiet_us};
    comn::LogEpisode avOffsetTooBig_{kLogEpisodeQuiet_us};
    // Encoded recording; its calls run on the caller's thread. Last: it ends first.
    OsdRecorder recorder_;
};

}  // namespace av
