// The player's decoded-frame path: frames from the decoders (through the FrameDecorator) to the
// renders, the snapshots and the encoded recorder, and the audio-video offset check at key
// frames. The video decoder's thread runs it for video frames, the command thread for audio
// frames and for handleSnap.
#include "CSorvan.h"

#include <cinttypes>

extern "C" {
#include <libavutil/frame.h>
}

#include "CVideoRender.h"
#include "FrameTime.h"
#include "Log.h"
#include "SaturatingMath.h"
#include "TimeHelper.h"
#include "Snapshot.h"

namespace av {

void CSorvan::onDecodeFrame(std::shared_ptr<AVFrame> frame) {
    if (!frame) {
        return;
    }
    if (frame->nb_samples > 0) {
        if (!seekTarget_.dropsFrame(1, FrameTime::of(frame.get()))) {
            audioRender_->render(frame);
        }
        return;
    }
    onVideoFrame(std::move(frame));
}

void CSorvan::onVideoFrame(std::shared_ptr<AVFrame> frame) {
    const bool key = frame->key_frame > 0;
    if (key) {
        comn::AutoLock lock(stateLock_);
        format_.width = frame->width;
        format_.height = frame->height;
        keyStep_ = false;
    }
    if (seekTarget_.dropsFrame(0, FrameTime::of(frame.get()))) {
        return;
    }

    std::shared_ptr<AVFrame> copy = decorator_.decorate(frame);
    if (!copy) {
        return;
    }

    videoRender_->render(copy);
    handOff(copy);

    if (key) {
        checkAvOffset();
    }
}

void CSorvan::handOff(const std::shared_ptr<AVFrame>& frame) {
    if (frame->width <= 0) {
        return;
    }
    saveWaitingSnapshots(*frame);
    recorder_.offerFrame(*frame);
}

void CSorvan::saveWaitingSnapshots(const AVFrame& picture) {
    std::deque<std::string> paths;
    {
        comn::AutoLock lock(stateLock_);
        paths.swap(snapPaths_);
    }
    // Encoded and written outside the lock, which the read loop needs for every packet.
    for (const std::string& path : paths) {
        Snapshot::savePicture(&picture, path.c_str());
    }
}

void CSorvan::handleSnap(const std::string& path) {
    // An empty path takes back the snapshots still waiting.
    if (path.empty()) {
        comn::AutoLock lock(stateLock_);
        snapPaths_.clear();
        return;
    }
    // Paused, the picture on screen is the one asked for; no new one comes until play. After a
    // seek, the target picture is on its way instead.
    if (state_ == kRenderPaused && !seekPictureOnItsWay()) {
        std::shared_ptr<AVFrame> shown = pictureOnScreen();
        if (shown) {
            Snapshot::savePicture(shown.get(), path.c_str());
            return;
        }
    }
    comn::AutoLock lock(stateLock_);
    snapPaths_.push_back(path);
}

std::shared_ptr<AVFrame> CSorvan::pictureOnScreen() {
    auto render = std::dynamic_pointer_cast<CVideoRender>(videoRender_);
    std::shared_ptr<AVFrame> shown = render ? render->lastShownFrame() : nullptr;
    return shown && shown->width > 0 ? shown : nullptr;
}

void CSorvan::snapWaitingWhilePaused() {
    // A picture the decoder is still to give serves them (handOff).
    if (seekPictureOnItsWay() || (videoDecoder_ && videoDecoder_->hasQueuedPackets())) {
        return;
    }
    std::shared_ptr<AVFrame> shown = pictureOnScreen();
    if (shown) {
        saveWaitingSnapshots(*shown);
    }
}

bool CSorvan::seekPictureOnItsWay() { return seekPreview_ && seekTarget_.pending(0); }

void CSorvan::checkAvOffset() {
    {
        comn::AutoLock lock(stateLock_);
        if (format_.audioCodec == 0) {
            return;
        }
    }
    TimePoint video;
    TimePoint audio;
    if (!videoRender_->getClock(&video.clock, &video.pts) || !audioRender_->getClock(&audio.clock, &audio.pts)) {
        return;
    }
    int64_t offset = 0;
    if (!avOffsetMs(video, audio, offset)) {
        return;
    }
    const int magnitude = util::clampToInt32(offset < 0 ? util::saturatingSub(0, offset) : offset);
    int largest = maxAvOffsetMs_;
    while (magnitude > largest && !maxAvOffsetMs_.compare_exchange_weak(largest, magnitude)) {
    }
    const int64_t now_us = util::TimeHelper::relative();
    if (offset > kMaxAvOffsetMs || offset < -kMaxAvOffsetMs) {
        if (avOffsetTooBig_.met(now_us)) {
            CLog::warning("av time offset is too big. video(%" PRId64 ",%" PRId64 "), audio(%" PRId64 ",%" PRId64
                          "), offset:%" PRId64 "\n",
                          video.clock / 1000, video.pts / 1000, audio.clock / 1000, audio.pts / 1000, offset);
        }
    } else if (avOffsetTooBig_.clear(now_us)) {
        CLog::info("av time offset is within %d ms again (offset:%" PRId64 ") after %" PRId64 " checks in %" PRId64
                   " ms\n",
                   kMaxAvOffsetMs, offset, avOffsetTooBig_.count(), avOffsetTooBig_.span_us() / 1000);
    }
}

void CSorvan::endLogEpisodes() {
    if (avOffsetTooBig_.end()) {
        CLog::info("av time offset was too big until the close: %" PRId64 " checks in %" PRId64 " ms\n",
                   avOffsetTooBig_.count(), avOffsetTooBig_.span_us() / 1000);
    }
    if (positionJumps_.end()) {
        CLog::debug("CSorvan(%p) packets jumped until the close: %" PRId64 " jumps in %" PRId64 " ms.\n",
                    static_cast<void*>(this), positionJumps_.count(), positionJumps_.span_us() / 1000);
    }
}

bool CSorvan::avOffsetMs(const TimePoint& video, const TimePoint& audio, int64_t& offset_ms) {
    if (!video.isValid() || !audio.isValid()) {
        return false;
    }
    TimePoint v = video;
    TimePoint a = audio;
    v.rescale(1, 1000);
    a.rescale(1, 1000);
    offset_ms = v.offset(a);
    return true;
}

}  // namespace av
