// The player's read loop: reads the source, paces the packets and hands them to the sinks and
// the decoders. The command thread runs all of it (onIdle between commands, readForStep inside
// the step commands).
#include "CSorvan.h"

#include <chrono>
#include <cinttypes>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "Log.h"
#include "PacingPolicy.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"
#include "TimeHelper.h"

namespace av {

namespace {

// Gaps between consecutive packets above this are logged (milliseconds).
constexpr int64_t kPacketGapLogMs = 500;

}  // namespace

void CSorvan::onIdle() {
    std::shared_ptr<MediaSource> source = currentSource();
    const bool preview = seekPreview_ && state_ == kRenderPaused;
    if (!source || (state_ != kRenderPlaying && !preview) || endReported_) {
        idleUntilCommand();
        return;
    }
    if (preview && !seekTarget_.pending(0)) {
        // The target picture is out: the rest waits for play.
        seekPreview_ = false;
        snapWaitingWhilePaused();
        return;
    }
    if (behindSeekTarget()) {
        waitCommand(kDecoderCatchUpPollMs);
        return;
    }

    ffmpeg::SharedPacket packet = ffmpeg::Util::newSharedPacket();
    const int rc = source->read(*packet);
    if (rc == 0) {
        if (seekTarget_.pending(0) && !seekTarget_.beforeTarget(packet->pts)) {
            readPastSeekTarget_ = true;
        }
        // On the way to a seek's target packets go at once: nothing of them is shown.
        if (!live_ && !preview && !seekTarget_.beforeTarget(packet->pts)) {
            const int delay = paceDelay(*packet);
            if (delay > 0) {
                holdBack(delay);
            }
        }
        dispatchPacket(packet);
    } else if (getExitFlag()) {
        // close() cut the read: the media did not end and nothing failed.
    } else if (preview && rc != -result::kTryAgain) {
        // No target picture comes: what the decoders hold is let out, and play reports the end.
        drainDecoders();
        seekPreview_ = false;
    } else if (rc == AVERROR_EOF) {
        drainDecoders();
        endReported_ = true;
        fireEvent(MEDIA_EVENT_END);
        idleUntilCommand();
    } else if (rc == -result::kTryAgain) {
        waitCommand(kTryAgainWaitMs);
    } else {
        char text[64] = {0};
        av_strerror(rc, text, sizeof(text));
        CLog::info("CSorvan read error! code:%08x, err: %s, url:%s\n", static_cast<unsigned>(rc), text,
                   redactUrl(url_).c_str());
        drainDecoders();
        endReported_ = true;
        fireEvent(MEDIA_EVENT_END);
        idleUntilCommand();
    }
}

bool CSorvan::behindSeekTarget() {
    // The decoder takes a while over the pictures between the key frame and the target. Read on
    // at 1x from the target meanwhile, and the window would stay that far behind the position
    // (and the snapshots) for good.
    if (seekTarget_.pending(0)) {
        return readPastSeekTarget_ && videoDecoder_ && videoDecoder_->hasQueuedPackets();
    }
    if (readPastSeekTarget_) {
        readPastSeekTarget_ = false;
        // The target picture is out: packets are due from now, not from when the first one
        // past the target was read.
        resetTimePoints();
    }
    return false;
}

bool CSorvan::waitForVideoDecoder() {
    // Bounded by the decoding of the packets already given, so a command waits for it.
    while (keyStep_ && videoDecoder_ && videoDecoder_->hasQueuedPackets()) {
        if (getExitFlag()) {
            return false;
        }
        waitCommand(kDecoderCatchUpPollMs);
    }
    return !getExitFlag();
}

void CSorvan::holdBack(int ms) {
    // Only a queued command or the exit cuts the wait short, not a wake-up left over from a
    // command that already ran.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!hasCommand() && !getExitFlag()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitCommand(static_cast<unsigned>(left.count()))) {
            return;
        }
    }
}

void CSorvan::idleUntilCommand() {
    // A wake-up left over from a command that already ran must not start another read: at the
    // end of the media it would report the end once more.
    while (!hasCommand() && !getExitFlag()) {
        waitCommand(util::CommandThread::kInfinite);
    }
}

int CSorvan::paceDelay(const AVPacket& packet) {
    if (packet.stream_index != 0 && packet.stream_index != 1) {
        return 0;
    }
    int num = 1;
    int den = 1;
    {
        comn::AutoLock lock(stateLock_);
        num = scaleNum_;
        den = scaleDen_;
    }
    // Decoding times grow with every packet; presentation times of reordered pictures
    // (B-frames) go back and would re-anchor, and so unpace, the stream at almost every packet.
    const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    return PacingPolicy::delayMs(timePoints_[packet.stream_index], time, clock_(), num, den);
}

void CSorvan::dispatchPacket(const ffmpeg::SharedPacket& packet) {
    deliverPacket(packet);
    if (packet->stream_index == 0) {
        if (videoDecoder_) {
            videoDecoder_->input(packet);
        } else {
            CLog::warning("no video decoder.\n");
        }
    } else if (packet->stream_index == 1) {
        if (audioDecoder_) {
            audioDecoder_->input(packet);
        } else {
            CLog::warning("no audio decoder.\n");
        }
    }
}

void CSorvan::drainDecoders() {
    if (videoDecoder_) {
        videoDecoder_->drain();
    }
    if (audioDecoder_) {
        audioDecoder_->drain();
    }
}

void CSorvan::deliverPacket(const ffmpeg::SharedPacket& packet) {
    // A packet without a time leaves the position where it was.
    // So does one on the way to a seek's target, and one read while paused after a seek: the
    // position stays at the target.
    int64_t dist = 0;
    if (packet->pts != AV_NOPTS_VALUE && !seekTarget_.beforeTarget(packet->pts) && !seekPreview_) {
        readTime_us_ = packet->pts;
        // seek() counts itself and shows its target under the same lock.
        comn::AutoLock lock(stateLock_);
        if (seeksPending_ == 0) {
            dist = util::saturatingSub(packet->pts, currentTime_);
            currentTime_ = packet->pts;
        }
    }
    // Streams whose times lie apart move the position back and forth at every packet: logged
    // when that starts and when it has stopped. The wall clock, not the pacing clock: logging
    // must not change what pacing reads.
    const int64_t now_us = util::TimeHelper::relative();
    if (dist / 1000 > kPacketGapLogMs) {
        if (positionJumps_.met(now_us)) {
            CLog::debug("CSorvan(%p) packet(%s). duration:%d, dts:%" PRId64 ", pts:%" PRId64 ", dist:%d.\n",
                        static_cast<void*>(this), packet->stream_index == 0 ? "video" : "audio",
                        static_cast<int>(packet->duration / 1000), packet->dts / 1000, packet->pts / 1000,
                        static_cast<int>(dist / 1000));
        }
    } else if (positionJumps_.clear(now_us)) {
        CLog::debug("CSorvan(%p) packets in step again after %" PRId64 " jumps in %" PRId64 " ms.\n",
                    static_cast<void*>(this), positionJumps_.count(), positionJumps_.span_us() / 1000);
    }

    packetSink_.call([&](MediaPacketSink& sink) {
        MPacket record;
        std::memset(&record, 0, sizeof(record));
        record.mediaIndex = packet->stream_index;
        record.data = packet->data;
        record.size = packet->size;
        record.pts = packet->pts;
        record.duration = static_cast<int32_t>(packet->duration);
        record.flags = packet->flags;
        sink.onMediaPacket(&record);
    });
    // Replaced on this thread only: no lock needed to read it here.
    if (fileSink_) {
        fileSink_->onMediaPacket(packet);
    }
}

int CSorvan::readForStep(const std::shared_ptr<MediaSource>& source, ffmpeg::SharedPacket& packet) {
    for (;;) {
        if (getExitFlag()) {
            return kStepAbort;
        }
        packet = ffmpeg::Util::newSharedPacket();
        const int rc = source->read(*packet);
        if (rc != -result::kTryAgain) {
            return rc;
        }
        // A source with nothing to give must not hold back a command posted meanwhile (a
        // stop): the step gives way to it.
        waitCommand(kTryAgainWaitMs);
        if (hasCommand()) {
            return kStepAbort;
        }
    }
}

}  // namespace av
