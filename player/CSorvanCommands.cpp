// The player's command handlers: onCommand and what it runs. The command thread runs all of it,
// between the turns of the read loop.
#include "CSorvan.h"

#include "CAudioDecoder.h"
#include "CFileMediaSink.h"
#include "CVideoDecoder.h"
#include "CommandAwareSource.h"
#include "Log.h"
#include "ResultCodes.h"
#include "StreamParameterSource.h"
#include "StringUtil.h"

namespace av {

void CSorvan::onCommand(util::Command& command) {
    switch (command.getType()) {
    case CMD_OPEN:
        handleOpen();
        break;
    case CMD_CLOSE:
        handleClose();
        break;
    case CMD_PLAY:
        handlePlay();
        break;
    case CMD_PAUSE:
        handlePause();
        break;
    case CMD_STOP:
        // close()'s own stop is skipped when a stop the host posted before it ran already.
        if (command.getParam(0).getBool() && state_ == kRenderStopped) break;
        handleStop();
        break;
    case CMD_SEEK:
        handleSeek(command.getParam(0).getInt64());
        --seeksPending_;
        break;
    case CMD_FLUSH:
        handleFlush();
        break;
    case CMD_SET_SCALE:
        handleSetScale(command.getParam(0).getInt(), command.getParam(1).getInt());
        break;
    case CMD_STEP_FRAME:
        handleStepFrame(false);
        break;
    case CMD_STEP_KEY_FRAME:
        handleStepFrame(true);
        break;
    case CMD_SET_VIDEO_WND:
        videoRender_->setVideoWnd(command.getParam(0).getPointer());
        break;
    case CMD_SET_VIDEO_FILTER:
        handleSetVideoFilter(command.getParam(0).getString());
        break;
    case CMD_SET_PROP:
        handleSetProp(command.getParam(0).getString(), command.getParam(1).getString());
        break;
    case CMD_SNAP:
        handleSnap(command.getParam(0).getString());
        break;
    case CMD_START_RECORD:
        handleStartRecord(command.getParam(0).getString());
        break;
    case CMD_STOP_RECORD:
        handleStopRecord();
        break;
    default:
        break;
    }
}

void CSorvan::handleOpen() {
    endReported_ = false;
    seekPreview_ = false;
    readTime_us_ = 0;
    seekTarget_.disarm();
    std::shared_ptr<InputMediaSource> input;
    {
        comn::AutoLock lock(stateLock_);
        input = inputSource_;
    }
    if (input) {
        fireEvent(MEDIA_EVENT_OPENING);
        {
            comn::AutoLock lock(stateLock_);
            source_ = input;
        }
        fireEvent(MEDIA_EVENT_OPENED);
        setupAfterOpen();
        return;
    }

    util::ParamSet options;
    properties_.extract("source", options);

    std::shared_ptr<MediaSource> source = createSource(url_, std::string());
    if (!source) {
        CLog::error("source is null.\n");
        return;
    }
    // While it opens the source fills in its format: only doStop may reach it then (to
    // interrupt it), host queries only once it is open.
    {
        comn::AutoLock lock(stateLock_);
        openingSource_ = source;
    }
    // close() may have interrupted before this source was visible to doStop: an open that
    // nobody can interrupt must not start then.
    if (getExitFlag()) {
        comn::AutoLock lock(stateLock_);
        openingSource_.reset();
        return;
    }

    // A read that waits on a silent stream gives way to the commands posted meanwhile.
    if (auto* aware = dynamic_cast<CommandAwareSource*>(source.get())) {
        aware->setCommandPending([this] { return hasCommand(); });
    }
    fireEvent(MEDIA_EVENT_OPENING);
    const int rc = source->open(url_, options.toString());
    {
        comn::AutoLock lock(stateLock_);
        openingSource_.reset();
        if (rc == result::kOk) {
            source_ = source;
        }
    }
    if (rc == result::kOk) {
        fireEvent(MEDIA_EVENT_OPENED);
        setupAfterOpen();
    } else {
        fireEvent(MEDIA_EVENT_FAILED);
    }
}

void CSorvan::setupAfterOpen() {
    std::shared_ptr<MediaSource> source;
    {
        comn::AutoLock lock(stateLock_);
        source = source_;
        source->getFormat(format_);
        live_ = source->isLive();
    }
    fireEvent(MEDIA_EVENT_FORMAT_READY);
    deliverFormat();

    MediaFormat format;
    getFormat(format);
    // The demuxer's own description of the streams, where there is one, tells the decoders
    // more than the format can.
    auto* described = dynamic_cast<StreamParameterSource*>(source.get());
    const ffmpeg::AVCodecParametersPtr videoStream = described ? described->streamParameters(0) : nullptr;
    const ffmpeg::AVCodecParametersPtr audioStream = described ? described->streamParameters(1) : nullptr;
    auto video = std::make_shared<CVideoDecoder>(this);
    auto audio = std::make_shared<CAudioDecoder>(this);
    videoDecoder_ = video;
    audioDecoder_ = audio;
    if (format.codec != 0 && video->open(format, videoStream.get()) != result::kOk) {
        fireEvent(MEDIA_EVENT_FAILED);
        handleClose();
        return;
    }
    if (format.audioCodec != 0 && audio->open(format, audioStream.get()) != result::kOk) {
        fireEvent(MEDIA_EVENT_FAILED);
        handleClose();
        return;
    }

    FrameFormat frameFormat;
    videoDecoder_->getFrameFormat(frameFormat);
    audioDecoder_->getFrameFormat(frameFormat);

    videoRender_->open();
    if (frameFormat.channels > 0) {
        audioRender_->open(frameFormat.sampleRate, frameFormat.channels, frameFormat.sampleFormat);
    }
    const std::string liveMode = live_ ? "1" : "0";
    videoRender_->setProp("player.livemode", liveMode);
    audioRender_->setProp("player.livemode", liveMode);

    decorator_.reopenFilter();
}

void CSorvan::handleClose() {
    audioRender_->close();
    if (videoDecoder_) {
        videoDecoder_->close();
        videoDecoder_.reset();
    }
    if (audioDecoder_) {
        audioDecoder_->close();
        audioDecoder_.reset();
    }
    endLogEpisodes();
    std::shared_ptr<MediaSource> source = currentSource();
    if (source) {
        source->close();
        fireEvent(MEDIA_EVENT_CLOSED);
        comn::AutoLock lock(stateLock_);
        source_.reset();
    }
    decorator_.dropFilter();
    // A recording belongs to the media it was started on; the next one has another format.
    handleStopRecord();
    recorder_.forgetFrameSize();
    live_ = false;
}

void CSorvan::handlePlay() {
    std::shared_ptr<MediaSource> source = currentSource();
    if (!source) {
        return;
    }
    videoRender_->play();
    audioRender_->play();
    source->play();
    seekPreview_ = false;
    // A run starts afresh: the time spent paused must not be made up in one burst.
    resetTimePoints();
    setState(kRenderPlaying);
    fireEvent(MEDIA_EVENT_PLAYING);
}

void CSorvan::handlePause() {
    std::shared_ptr<MediaSource> source = currentSource();
    if (!source) {
        return;
    }
    setState(kRenderPaused);
    videoRender_->pause();
    audioRender_->pause();
    source->pause();
    fireEvent(MEDIA_EVENT_PAUSED);
    snapWaitingWhilePaused();
}

void CSorvan::handleStop() {
    setState(kRenderStopped);
    videoRender_->stop();
    audioRender_->stop();
    std::shared_ptr<MediaSource> source = currentSource();
    if (source) {
        source->stop();
    }
    fireEvent(MEDIA_EVENT_STOPPED);
    handleStopRecord();
    resetTimePoints();
    {
        comn::AutoLock lock(stateLock_);
        scaleNum_ = 1;
        scaleDen_ = 1;
    }
    keyStep_ = false;
    currentTime_ = 0;
    seekTarget_.disarm();
    seekPreview_ = false;
}

void CSorvan::handleSeek(int64_t target_us) {
    std::shared_ptr<MediaSource> source = currentSource();
    if (!source) {
        return;
    }
    fireEvent(MEDIA_EVENT_SEEKING);
    readPastSeekTarget_ = false;
    const int rc = source->seek(target_us);
    if (rc != 0) {
        CLog::warning("failed to seek. offset:%d\n", static_cast<int>(target_us));
        // The source stays where it was: so do the decoders, the renders, the position and an
        // end already reported (a stream that cannot seek ends once).
        currentTime_ = readTime_us_;
        fireEvent(MEDIA_EVENT_SEEKED);
        return;
    }
    // Reading goes on from the target, also after the end.
    endReported_ = false;
    fireEvent(MEDIA_EVENT_SEEKED);
    // The recording goes on across the jump in time rather than leave a gap or go back.
    if (fileSink_) {
        fileSink_->onMediaEvent(MEDIA_EVENT_SEEKED);
    }
    resetTimePoints();
    handleFlush();
    // The source lands on a key frame before the target: what lies between is decoded, not shown.
    // A live stream plays what comes.
    if (!live_) {
        bool video = false;
        {
            comn::AutoLock lock(stateLock_);
            video = format_.hasVideo();
            seekTarget_.arm(target_us, video, format_.hasAudio());
        }
        // Paused, the window shows where the seek landed rather than stay black until play.
        seekPreview_ = video && state_ == kRenderPaused;
        if (seekPreview_) {
            videoRender_->armFirstFrame();
        }
    }
}

void CSorvan::handleFlush() {
    if (videoDecoder_) {
        videoDecoder_->flush();
    }
    if (audioDecoder_) {
        audioDecoder_->flush();
    }
    videoRender_->flush();
    audioRender_->flush();
}

void CSorvan::handleSetScale(int num, int den) {
    resetTimePoints();
    {
        comn::AutoLock lock(stateLock_);
        scaleNum_ = num;
        scaleDen_ = den;
    }
    videoRender_->setScale(num, den);
    audioRender_->setScale(num, den);
    fireEvent(MEDIA_EVENT_SCALE);
}
void CSorvan::handleStepFrame(bool keyFrame) {
    // A step shows the very next picture, also right after a seek.
    seekTarget_.disarm();
    if (state_ == kRenderPlaying) {
        handlePause();
    }
    if (keyFrame) {
        videoRender_->armNextFrame();
    } else {
        videoRender_->drawNextFrame();
    }
    int64_t clock = 0;
    int64_t pts = 0;
    if (videoRender_->getClock(&clock, &pts)) {
        audioRender_->dropUntil(pts);
    }

    std::shared_ptr<MediaSource> source = currentSource();
    if (!source) {
        return;
    }
    if (!keyFrame) {
        for (;;) {
            ffmpeg::SharedPacket packet;
            if (readForStep(source, packet) != 0) {
                return;
            }
            dispatchPacket(packet);
            if (packet->stream_index == 0) {
                return;
            }
        }
    }

    // Up to the next key packet everything is passed over. A decoder that reorders pictures
    // lets the key frame out only after the packets behind it: those are handed on at the
    // decoder's pace, and reading stops as soon as the key frame is out, so that play goes on
    // from the picture shown.
    keyStep_ = true;
    bool keyHandedOn = false;
    while (keyStep_) {
        if (keyHandedOn && !waitForVideoDecoder()) {
            return;
        }
        if (!keyStep_) {
            break;
        }
        ffmpeg::SharedPacket packet;
        const int rc = readForStep(source, packet);
        if (rc != 0) {
            if (rc == AVERROR_EOF && keyHandedOn) {
                drainDecoders();
            }
            return;
        }
        if (keyHandedOn || (packet->stream_index == 0 && (packet->flags & AV_PKT_FLAG_KEY) != 0)) {
            dispatchPacket(packet);
            keyHandedOn = true;
        }
    }
}

void CSorvan::handleSetVideoFilter(const std::string& text) {
    decorator_.setFilter(text);
}

void CSorvan::handleSetProp(const std::string& name, const std::string& value) {
    std::string prefix;
    std::string rest;
    comn::splitFirst(name, '.', prefix, rest);
    if (prefix == "video") {
        videoRender_->setProp(name, value);
    } else if (prefix == "audio") {
        audioRender_->setProp(name, value);
    } else if (prefix == "vfilter") {
        handleSetVideoFilter(value);
    } else if (prefix == "player") {
        if (name == "player.record") {
            handleStartRecord(value);
        } else {
            videoRender_->setProp(name, value);
            audioRender_->setProp(name, value);
        }
    }
}

void CSorvan::handleStartRecord(const std::string& path) {
    // No file to switch to: the recording ends here rather than leave its file unfinished
    // until the next packet.
    if (path.empty()) {
        handleStopRecord();
        return;
    }
    // A container that cannot hold the media's video is refused before any file is made.
    int codec = 0;
    {
        comn::AutoLock lock(stateLock_);
        codec = format_.codec;
    }
    const std::string refused = CFileMediaSink::refusal(path, codec);
    if (!refused.empty()) {
        CLog::warning("cannot record %s: %s\n", refused.c_str(), path.c_str());
        handleStopRecord();
        return;
    }
    if (fileSink_) {
        fileSink_->setFile(path.c_str());
        return;
    }
    std::shared_ptr<FileMediaSink> sink = makeFileSink_ ? makeFileSink_() : std::make_shared<CFileMediaSink>();
    sink->open(path.c_str());
    {
        comn::AutoLock lock(stateLock_);
        fileSink_ = sink;
        if (format_.codec != 0 || format_.audioCodec != 0) {
            fileSink_->setFormat(format_);
        }
    }
}

void CSorvan::handleStopRecord() {
    std::shared_ptr<FileMediaSink> sink;
    {
        comn::AutoLock lock(stateLock_);
        sink.swap(fileSink_);
    }
    // Closing writes the rest of the file and its index: never on this thread, which the
    // commands and the reading wait for.
    fileFinisher_.finish(std::move(sink));
}

}  // namespace av
