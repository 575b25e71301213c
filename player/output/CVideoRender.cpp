/*
 * Queues decoded frames and shows them from one render thread, each after a wait worked out from
 * its timestamp. A frame goes from render() into the queue, is taken by onIdle() or a step
 * command, passes the live backlog checks and the delay, and reaches the window in show(). Public
 * calls set the state at once and post commands, which reset the pacing data on the render thread.
 * A flush count joins taking and showing, so that a frame caught by a flush in between is
 * discarded. Queued frames are not shown until open() has started the thread.
 */
#include "CVideoRender.h"

#include "AudioDevicePolicy.h"
#include "FrameTime.h"
#include "Log.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"
#include "SdlVideoWindow.h"
#include "StringUtil.h"
#include "TimestampJump.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/time.h>
}

namespace av {

CVideoRender::CVideoRender() : CVideoRender(nullptr, nullptr) {}

CVideoRender::CVideoRender(std::shared_ptr<VideoWindow> window, Clock clock)
    : window_(window ? std::move(window) : std::make_shared<SdlVideoWindow>()),
      clock_(clock ? clock : &av_gettime_relative) {}

CVideoRender::~CVideoRender() {
    close();
    // Commands that were never run go with the base; no thread runs any more.
    shutdown();
}

bool CVideoRender::getClock(int64_t* clock, int64_t* pts) {
    comn::AutoLock lock(lock_);
    if (!last_.isValid()) return false;
    if (clock) *clock = last_.clock;
    if (pts) *pts = last_.pts;
    return true;
}

void CVideoRender::close() {
    // stop() already flushes; the flush after it covers a render that was stopped before. Of the
    // properties only live mode is put back, so the sync flag and the maximum duration carry over
    // to the next media.
    if (getState() != kRenderStopped) stop();
    flush();
    window_->close();
    if (isRunning()) comn::Thread::stop();
    comn::AutoLock lock(lock_);
    liveMode_ = false;
}

bool CVideoRender::isOpen() {
    return true;
}

int CVideoRender::play() {
    // The state changes on the calling thread, so render() and getState() see it at once. The
    // command does the rest later, because the catch-up policy and the armed flags belong to the
    // render thread.
    setState(kRenderPlaying);
    window_->setState(kRenderPlaying);
    postCommand(CMD_PLAY);
    return result::kOk;
}

int CVideoRender::pause() {
    setState(kRenderPaused);
    window_->setState(kRenderPaused);
    postCommand(CMD_PAUSE);
    return result::kOk;
}

void CVideoRender::stop() {
    // Set before the flush, so that later render() calls get kTryAgain instead of refilling the
    // emptied queue.
    setState(kRenderStopped);
    window_->setState(kRenderStopped);
    flush();
    postCommand(CMD_STOP);
}

int CVideoRender::getState() {
    comn::AutoLock lock(lock_);
    return state_;
}

void CVideoRender::setMode(int) {}

int CVideoRender::render(std::shared_ptr<AVFrame> frame) {
    if (!frame) return result::kInvalid;
    if (getState() == kRenderStopped) return result::kTryAgain;
    const int64_t t = FrameTime::of(frame.get());
    // catchUp() measures the backlog from the frame in hand up to this value, so it is stored
    // before the push. A frame without a timestamp leaves the previous value in place.
    if (t != AV_NOPTS_VALUE) {
        comn::AutoLock lock(lock_);
        newestQueued_ = t;
    }
    queue_.push(frame);
    frameEvent_.set();
    return result::kOk;
}

void CVideoRender::flush() {
    {
        std::lock_guard<std::mutex> guard(showLock_);
        // A frame taken at count 4 and still waiting for its time is refused by show() once this
        // makes it 5.
        ++flushes_;
        queue_.clear();
    }
    // A frame waiting for its time is dropped at once rather than shown late.
    timerEvent_.set();
    {
        comn::AutoLock lock(lock_);
        newestQueued_ = AV_NOPTS_VALUE;
        // The window is cleared: the old picture is no longer what it shows.
        shown_.reset();
    }
    resetClockPoints();
    window_->clear();
}

void CVideoRender::setScale(int num, int den) {
    // Sent as a command because now() reads the speed without a lock on the render thread.
    util::Command command(CMD_SET_SCALE);
    command.addParam(num);
    command.addParam(den);
    postCommand(command);
}

bool CVideoRender::setProp(const std::string& name, const std::string& value) {
    comn::AutoLock lock(lock_);
    if (name == "video.nosync") {
        noSync_ = true;
    } else if (name == "video.sync") {
        noSync_ = false;
    } else if (name == "player.livemode") {
        liveMode_ = comn::toBool(value);
    } else if (name == "player.maxduration") {
        // Preset, so a text without a number brings back the default instead of keeping the former
        // threshold.
        int ms = VideoCatchUpPolicy::kDefaultThreshold_ms;
        comn::fromString(value, ms);
        if (ms >= 1) maxDuration_ms_ = ms;
    }
    return true;
}

int CVideoRender::open() {
    if (!isRunning()) start();
    return result::kOk;
}

int CVideoRender::setVideoWnd(void* wnd) {
    // A window is released before the new handle is opened, so this can be called again to move
    // the picture elsewhere.
    if (window_->isOpen()) window_->close();
    return window_->open(wnd);
}

bool CVideoRender::isFullscreen() {
    return window_->isFullscreen();
}

void CVideoRender::setWindowValue(int value) {
    window_->setWindowValue(value);
}

bool CVideoRender::setFullscreen(bool on) {
    return window_->setFullscreen(on);
}

bool CVideoRender::setImage(const char* path) {
    return window_->setImage(path);
}

int CVideoRender::setRatio(int w, int h) {
    {
        comn::AutoLock lock(lock_);
        ratioW_ = w;
        ratioH_ = h;
    }
    window_->setRatio(w, h);
    return result::kOk;
}

void CVideoRender::getRatio(int* w, int* h) {
    comn::AutoLock lock(lock_);
    if (w) *w = ratioW_;
    if (h) *h = ratioH_;
}

void CVideoRender::setReferenceClock(ReferenceClock* clock) {
    comn::AutoLock lock(lock_);
    referenceClock_ = clock;
}

void CVideoRender::drawNextFrame() {
    postStep(CMD_STEP_FRAME);
}

void CVideoRender::armNextFrame() {
    postStep(CMD_STEP_KEY_FRAME);
}

void CVideoRender::armFirstFrame() {
    postStep(CMD_ARM_FIRST_FRAME);
}

void CVideoRender::postStep(int command) {
    postCommand(command);
    // A paused thread sleeps until a frame arrives; frames already queued (the source may be at
    // its end) must not wait for another one before the step runs.
    frameEvent_.set();
}

void CVideoRender::reserved24(int) {}

VideoWindow* CVideoRender::getWindow() {
    return window_.get();
}

namespace {

// Distances beyond 32 bits saturate rather than wrap: a wrapped distance of a frame hours away
// from its reference could come out as a wait of minutes.
int32_t saturate32(int64_t value) {
    // For example 3000000000 µs (50 minutes) becomes 2147483647; a plain cast would give
    // -1294967296, a frame long overdue.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t CVideoRender::computeDelay(const TimePoint& cur, const TimePoint& ref, const TimePoint& last,
                                   int64_t packetDuration_us) {
    if (!ref.isValid() || ref.pts == AV_NOPTS_VALUE) return static_cast<int32_t>(packetDuration_us);
    // A frame 140000 µs ahead of the reference gives 40000 here. With 20000 left from the last
    // frame shown, the delay is their average, 30000.
    const int32_t d1 = saturate32(util::saturatingSub(cur.offset(ref), kShowEarly_us));
    int32_t d2 = 0;
    if (last.isValid() && last.pts != AV_NOPTS_VALUE) {
        d2 = saturate32(cur.offset(last));
    }
    // Added in 64 bits, since two saturated values can exceed 32 bits.
    const int32_t delay = static_cast<int32_t>((static_cast<int64_t>(d1) + d2) / 2);
    // With 5000000 and 40000 the average is 2520000, above the limit, so the frame follows the
    // last one shown after 40000 instead of stalling the picture.
    return delay >= kMaxAverage_us ? d2 : delay;
}

int32_t CVideoRender::computeDelay(const AVFrame* frame) {
    const TimePoint cur(now(), FrameTime::of(frame));
    TimePoint ref;
    TimePoint last;
    {
        comn::AutoLock lock(lock_);
        // Copied under one lock, so both points belong to the same run. The anchor is only the
        // fallback and gives way to a valid reference point.
        ref = anchor_;
        last = last_;
    }
    TimePoint point;
    if (referencePoint(&point)) ref = point;
    return computeDelay(cur, ref, last, frame->pkt_duration);
}

bool CVideoRender::referencePoint(TimePoint* point) {
    ReferenceClock* referenceClock;
    {
        comn::AutoLock lock(lock_);
        // Only the pointer is read under lock_; the clock is called after it is released, so its
        // own locks never nest inside this one. The render does not own the clock, which must stay
        // alive while it is set here.
        referenceClock = referenceClock_;
    }
    // The validity test is needed besides the result: the audio render answers true even while its
    // point is unset.
    return referenceClock && referenceClock->getClock(&point->clock, &point->pts) && point->isValid();
}

bool CVideoRender::catchUp(const AVFrame* frame) {
    TimePoint audio;
    if (referencePoint(&audio)) {
        // Video follows the audio clock, and the audio device catches up on its own.
        catchUp_.reset();
        return false;
    }
    int64_t newest;
    int threshold_ms;
    {
        comn::AutoLock lock(lock_);
        newest = newestQueued_;
        threshold_ms = maxDuration_ms_;
    }
    const int64_t t = FrameTime::of(frame);
    // Newest 2500000 and current 1700000 give 800000 µs queued, above a threshold of 600 ms. A
    // missing timestamp, or a newest one that is not later, counts as nothing queued.
    const int64_t queued_us = (newest != AV_NOPTS_VALUE && t != AV_NOPTS_VALUE && newest > t) ? newest - t : 0;
    if (!catchUp_.onFrame(now(), queued_us, int64_t{threshold_ms} * 1000)) return false;
    const int dropped = queue_.trim(kLiveFramesKept);
    // The count logged includes the frame in hand, which the caller drops when this returns true.
    CLog::log(catchUp_.openingCatchUp() ? CLog::kInfo : CLog::kWarning,
              "CVideoRender catch up: %d ms queued, %d frames dropped.\n", static_cast<int>(queued_us / 1000),
              dropped + 1);
    // The next frame lies well ahead of the dropped ones, so it has to start a new run with its
    // own anchor.
    resetClockPoints();
    return true;
}

void CVideoRender::onCommand(util::Command& command) {
    // Runs on the render thread, as onIdle() does, so the speed, the armed flags and the catch-up
    // policy need no lock.
    switch (command.getType()) {
    case CMD_PLAY:
        firstFrameArmed_ = false;
        resetClockPoints();
        catchUp_.reset();
        break;
    case CMD_PAUSE:
        resetClockPoints();
        catchUp_.reset();
        break;
    case CMD_STOP:
        firstFrameArmed_ = false;
        resetClockPoints();
        catchUp_.reset();
        scale_ = AVRational{1, 1};
        break;
    case CMD_SET_SCALE:
        // Points taken at the old speed cannot be compared with times at the new one, hence the
        // reset that follows.
        scale_ = AVRational{command.getParam(0).getInt(), command.getParam(1).getInt()};
        resetClockPoints();
        catchUp_.reset();
        break;
    case CMD_STEP_FRAME: {
        // The step shows the next frame itself.
        firstFrameArmed_ = false;
        uint64_t flushes = 0;
        // Waits if the queue is empty and may still come back with nothing, in which case the step
        // shows no frame.
        std::shared_ptr<AVFrame> frame = takeFrame(&flushes);
        if (frame) show(frame, FrameTime::of(frame.get()), flushes);
        break;
    }
    case CMD_STEP_KEY_FRAME:
        // Only arms the step; the search for the key frame is done by onIdle() while paused.
        stepArmed_ = true;
        break;
    case CMD_ARM_FIRST_FRAME:
        firstFrameArmed_ = true;
        break;
    default:
        break;
    }
}

void CVideoRender::onIdle() {
    // Handles at most one frame per call, so that posted commands get their turn between frames.
    const int state = getState();

    if (state == kRenderStopped) {
        waitFrameEvent();
        return;
    }
    if (state == kRenderPaused) {
        if (!stepArmed_ && !firstFrameArmed_) {
            waitFrameEvent();  // frames rendered meanwhile stay queued
            return;
        }
        uint64_t flushes = 0;
        std::shared_ptr<AVFrame> frame = takeFrame(&flushes);
        // While a key frame step is armed, other frames taken here are discarded, one per call,
        // until a key frame comes. An armed first frame accepts whichever frame is next.
        if (frame && (firstFrameArmed_ || frame->key_frame)) {
            stepArmed_ = false;
            firstFrameArmed_ = false;
            show(frame, FrameTime::of(frame.get()), flushes);
        }
        return;
    }

    uint64_t flushes = 0;
    std::shared_ptr<AVFrame> frame = takeFrame(&flushes);
    // The wait also ends on a state change; returning lets the next call read the new state.
    if (!frame) return;
    // The flags are read after the take: it may have waited while they changed.
    bool live;
    bool noSync;
    {
        comn::AutoLock lock(lock_);
        live = liveMode_;
        noSync = noSync_;
    }
    // Counts frames and applies with or without an audio clock, unlike catchUp(). With 81 still
    // queued, 79 are dropped and two stay; 80 are left alone.
    if (live && queue_.size() > kLiveBacklogFrames) {
        const int dropped = queue_.trim(kLiveFramesKept);
        CLog::warning("CVideoRender drop %d frames.\n", dropped);
        resetClockPoints();
        return;
    }
    // The frame taken is dropped with the backlog.
    if (live && catchUp(frame.get())) return;

    const int64_t t = FrameTime::of(frame.get());
    int32_t delay;
    // Such a frame cannot be placed on the clock, so its own duration paces it, and the next frame
    // with a usable timestamp sets a new anchor.
    if (t == AV_NOPTS_VALUE || t < 0) {
        delay = static_cast<int32_t>(frame->pkt_duration);
        resetClockPoints();
    } else {
        {
            comn::AutoLock lock(lock_);
            // The first frame of a run is its own reference. Without an audio clock its distance
            // is about 0, less 100000 for showing early, halved to about -50000, so it is shown at
            // once.
            if (!anchor_.isValid() || anchor_.pts == AV_NOPTS_VALUE) {
                anchor_.set(now(), t);
            } else if (last_.isValid() && last_.pts != AV_NOPTS_VALUE && util::TimestampJump().isJump(t, last_.pts)) {
                // A jump either way starts a new run: after one backwards the old anchor would
                // leave every later frame due at once.
                anchor_.set(now(), t);
                last_.reset();
            }
        }
        delay = computeDelay(frame.get());
    }
    if (noSync) delay = 0;
    // Microseconds become milliseconds: 90000 waits up to 90. A flush, a state change or the
    // thread's stop ends the wait early, and show() then discards the frame if it was flushed.
    if (delay > 0 && timerEvent_.wait(delay / 1000)) timerEvent_.reset();
    show(frame, t, flushes);
}

void CVideoRender::doStop() {
    util::CommandThread::doStop();
    // The thread may be asleep in either wait, and the one for frames has no timeout, so both are
    // woken.
    frameEvent_.set();
    timerEvent_.set();
}

int64_t CVideoRender::now() {
    // The same scaled clock as the audio device's, so that audio clock points compare directly.
    return AudioDevicePolicy::scaledTime(clock_(), scale_);
}

void CVideoRender::setState(int state) {
    {
        comn::AutoLock lock(lock_);
        state_ = state;
    }
    // Set after lock_ is released, since the woken thread takes it to read the state.
    frameEvent_.set();
    timerEvent_.set();
}

void CVideoRender::resetClockPoints() {
    comn::AutoLock lock(lock_);
    anchor_.reset();
    last_.reset();
}

std::shared_ptr<AVFrame> CVideoRender::takeFrame(uint64_t* flushes) {
    std::shared_ptr<AVFrame> frame = popFrame(flushes);
    if (frame) return frame;
    // Reset before the second pop: a frame pushed in between is either popped now or leaves the
    // event set, so the next wait returns at once.
    if (frameEvent_.wait()) frameEvent_.reset();
    return popFrame(flushes);
}

std::shared_ptr<AVFrame> CVideoRender::popFrame(uint64_t* flushes) {
    std::lock_guard<std::mutex> guard(showLock_);
    *flushes = flushes_;
    return queue_.pop();
}

void CVideoRender::waitFrameEvent() {
    if (frameEvent_.wait()) frameEvent_.reset();
}

void CVideoRender::show(const std::shared_ptr<AVFrame>& frame, int64_t t, uint64_t flushes) {
    // Held through draw(), so a flush clears the window only after a draw already under way has
    // returned.
    std::lock_guard<std::mutex> guard(showLock_);
    if (flushes != flushes_) return;
    {
        comn::AutoLock lock(lock_);
        // Records when the frame was really shown, not when it was due, so the next delay makes up
        // for a late or early one.
        last_.set(now(), t);
        shown_ = frame;
    }
    window_->draw(frame.get());
}

std::shared_ptr<AVFrame> CVideoRender::lastShownFrame() {
    {
        comn::AutoLock lock(lock_);
        // The shared pointer keeps the picture alive for the caller even if a flush drops it
        // meanwhile.
        if (shown_) return shown_;
    }
    return queue_.front();
}

}  // namespace av
