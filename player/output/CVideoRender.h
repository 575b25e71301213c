#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "CommandThread.h"
#include "CriticalSection.h"
#include "Event.h"
#include "FrameQueue.h"
#include "TimePoint.h"
#include "VideoCatchUpPolicy.h"
#include "VideoRender.h"
#include "VideoWindow.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace av {

// The player's video render. Decoded frames are queued by render() and shown one by one on the
// render's own thread (a command thread), each when its timestamp falls due on the reference
// clock: the audio render's clock point (which audio timestamp plays at which time), or, while
// there is none, an own clock anchored at the first frame of the run. In live mode a backlog of
// more than 80 frames is dropped to the two newest, and so is, without an audio clock, queued
// media that stays above "player.maxduration" (VideoCatchUpPolicy). Drawing is the window's job:
// draw() only hands the frame over, so the render never waits for the screen.
//
// Threads: the player's command thread, the frame path's threads and the host's threads call the
// public operations; commands and the idle step run on the render thread. lock_ guards the state,
// the property flags, the reference clock pointer, the ratio and the two clock points (read and
// written as whole pairs). The frame queue has its own lock. The window is never called with
// lock_ held (its clear waits for the SDL event thread).
class CVideoRender : public VideoRender, public util::CommandThread {
public:
    using Clock = int64_t (*)();

    // Render thread commands; the numbers are those of the player's commands.
    enum RenderCommand : int {
        CMD_PLAY = 3,
        CMD_PAUSE = 4,
        CMD_STOP = 5,
        CMD_SET_SCALE = 8,
        CMD_STEP_FRAME = 9,
        CMD_STEP_KEY_FRAME = 10,
        CMD_ARM_FIRST_FRAME = 100,  // the player has no command of this number
    };

    static constexpr int kLiveBacklogFrames = 80;    // more than this queued in live mode: drop
    static constexpr int kLiveFramesKept = 2;        // the newest frames survive a drop
    static constexpr int32_t kShowEarly_us = 100000; // frames are shown this much early
    static constexpr int32_t kMaxAverage_us = 2000000;

    // Default: an SDL video window and FFmpeg's monotonic clock.
    CVideoRender();
    CVideoRender(std::shared_ptr<VideoWindow> window, Clock clock);
    ~CVideoRender() override;

    CVideoRender(const CVideoRender&) = delete;
    CVideoRender& operator=(const CVideoRender&) = delete;

    // The last frame shown: false while there is none since the last reset.
    bool getClock(int64_t* clock, int64_t* pts) override;
    void close() override;
    // Always true.
    bool isOpen() override;
    int play() override;
    int pause() override;
    void stop() override;
    int getState() override;
    void setMode(int mode) override;
    // 0, kInvalid (22) for a null frame, kTryAgain (11) while stopped.
    int render(std::shared_ptr<AVFrame> frame) override;
    void flush() override;
    void setScale(int num, int den) override;
    // "video.nosync" (any value) switches synchronisation off, "video.sync" on;
    // "player.livemode" (boolean text); "player.maxduration" (milliseconds; 600 for a text
    // without a number, values below 1 ignored). Always true.
    bool setProp(const std::string& name, const std::string& value) override;

    // Starts the render thread unless it already runs (the player opens the render for every
    // media). Answers 0.
    int open() override;
    int setVideoWnd(void* wnd) override;
    bool isFullscreen() override;
    void setWindowValue(int value) override;
    bool setFullscreen(bool on) override;
    bool setImage(const char* path) override;
    int setRatio(int w, int h) override;
    void getRatio(int* w, int* h) override;
    void setReferenceClock(ReferenceClock* clock) override;
    void drawNextFrame() override;
    void armNextFrame() override;
    void armFirstFrame() override;
    void reserved24(int value) override;
    VideoWindow* getWindow() override;

    // Microseconds to wait before showing a frame with timestamp cur.pts at time cur.clock:
    // halfway between when the reference point says it is due (shown kShowEarly_us early) and
    // its distance from the last frame shown; the latter alone when the average is 2 s or more.
    // The packet duration when ref is not valid or carries no timestamp. ≤ 0: show at once.
    static int32_t computeDelay(const TimePoint& cur, const TimePoint& ref, const TimePoint& last,
                                int64_t packetDuration_us);

    // computeDelay for a frame now, against the reference clock or else the anchor. Render thread
    // only (or before the thread starts): it reads the speed that the thread keeps.
    int32_t computeDelay(const AVFrame* frame);

    int queuedFrames() const { return queue_.size(); }

    // The picture the window shows now (the last one drawn since the last flush) or, until one is
    // drawn, the one it shows next (the oldest queued); empty when there is neither.
    std::shared_ptr<AVFrame> lastShownFrame();

protected:
    void onCommand(util::Command& command) override;
    void onIdle() override;
    void doStop() override;

private:
    int64_t now();
    void setState(int state);
    void resetClockPoints();
    void postStep(int command);
    // The next queued frame (waiting for one when none is) and the flush count it was taken at.
    std::shared_ptr<AVFrame> takeFrame(uint64_t* flushes);
    std::shared_ptr<AVFrame> popFrame(uint64_t* flushes);
    void waitFrameEvent();
    // Shows the frame unless a flush came after it was taken.
    void show(const std::shared_ptr<AVFrame>& frame, int64_t t, uint64_t flushes);
    bool referencePoint(TimePoint* point);
    bool catchUp(const AVFrame* frame);

    const std::shared_ptr<VideoWindow> window_;
    const Clock clock_;
    FrameQueue queue_;

    comn::CriticalSection lock_;
    int state_ = kRenderStopped;
    TimePoint anchor_;
    TimePoint last_;
    std::shared_ptr<AVFrame> shown_;
    ReferenceClock* referenceClock_ = nullptr;
    bool noSync_ = false;
    bool liveMode_ = false;
    int maxDuration_ms_ = VideoCatchUpPolicy::kDefaultThreshold_ms;
    int64_t newestQueued_ = AV_NOPTS_VALUE;  // timestamp of the last frame queued
    int ratioW_ = 0;
    int ratioH_ = 0;

    // Flushes so far. A frame taken before a flush is never drawn after it: taking a frame and
    // counting, flushing the queue and counting, and checking the count and drawing each happen
    // under showLock_. It is taken before lock_ where both are held, and never around a wait.
    std::mutex showLock_;
    uint64_t flushes_ = 0;

    comn::Event frameEvent_{true, false};
    comn::Event timerEvent_{true, false};

    // Render thread only.
    AVRational scale_{0, 0};
    bool stepArmed_ = false;        // paused: the next key frame is shown
    bool firstFrameArmed_ = false;  // paused: the next frame is shown
    VideoCatchUpPolicy catchUp_;
};

}  // namespace av
