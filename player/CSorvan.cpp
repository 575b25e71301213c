#include "CSorvan.h"

#include <SDL.h>

#include <chrono>
#include <cinttypes>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

#include "AppProperties.h"
#include "CAudioDecoder.h"
#include "CAudioRender.h"
#include "CFileMediaSink.h"
#include "CMediaSourceFactory.h"
#include "CVideoDecoder.h"
#include "CVideoFrameFilter.h"
#include "CVideoRender.h"
#include "CommandAwareSource.h"
#include "FrameTime.h"
#include "Log.h"
#include "MFormatUtil.h"
#include "MediaSourceDeleter.h"
#include "PacingPolicy.h"
#include "Pranel.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"
#include "Snapshot.h"
#include "SorvanCore.h"
#include "StringUtil.h"
#include "TimeHelper.h"
#include "Utility.h"

namespace av {

namespace {

// Gaps between consecutive packets above this are logged (milliseconds).
constexpr int64_t kPacketGapLogMs = 500;

bool isPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

CSorvan::CSorvan() : clock_(&util::TimeHelper::relative) {
    std::memset(&packetFormat_, 0, sizeof(packetFormat_));
    Utility::copyProps(AppProperties::instance(), properties_);

    sourceFactory_ = std::make_shared<CMediaSourceFactory>();
    videoRender_ = std::make_shared<CVideoRender>();
    audioRender_ = std::make_shared<CAudioRender>();
    videoRender_->setReferenceClock(audioRender_.get());
}

CSorvan::~CSorvan() {
    close();
    // The video render's thread reads the audio render's clock: end it before either goes.
    videoRender_->close();
    videoRender_->setReferenceClock(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Posting operations

int CSorvan::open(const char* url, const char* /*params*/) {
    if (url == nullptr || url[0] == '\0') {
        return result::kInvalid;
    }
    if (isOpen()) {
        close();
    }
    {
        // A pushed source belongs to the openInput that made it; an address replaces it.
        comn::AutoLock lock(stateLock_);
        inputSource_.reset();
    }
    url_ = url;
    start();
    postCommand(CMD_OPEN);
    return result::kOk;
}

int CSorvan::openInput(const MFormat* format) {
    if (format == nullptr) {
        return result::kInvalid;
    }
    if (isOpen()) {
        close();
    }
    auto input = std::make_shared<InputMediaSource>();
    input->setFormat(format);
    {
        comn::AutoLock lock(stateLock_);
        inputSource_ = input;
    }
    start();
    postCommand(CMD_OPEN);
    return result::kOk;
}

int CSorvan::play() {
    postCommand(CMD_PLAY);
    return result::kOk;
}

int CSorvan::pause() {
    postCommand(CMD_PAUSE);
    return result::kOk;
}

void CSorvan::stop() {
    postCommand(CMD_STOP);
}

int CSorvan::seek(int64_t ms) {
    // Beyond this the target has no microsecond time.
    if (ms < 0 || ms > INT64_MAX / 1000) {
        return result::kInvalid;
    }
    const int64_t target_us = ms * 1000;
    {
        comn::AutoLock lock(stateLock_);
        ++seeksPending_;
        currentTime_ = target_us;
    }
    util::Command command(CMD_SEEK);
    command.addParam(util::CommandParam(target_us));
    postCommand(command);
    return result::kOk;
}

int CSorvan::setScale(float speed) {
    if (!(speed >= kMinScale && speed <= kMaxScale)) {
        return result::kInvalid;
    }
    const AVRational q = av_d2q(speed, 8);
    util::Command command(CMD_SET_SCALE);
    command.addParam(util::CommandParam(q.num));
    command.addParam(util::CommandParam(q.den));
    postCommand(command);
    return result::kOk;
}

int CSorvan::slower() {
    const float speed = getScale() - kScaleStep;
    if (speed < kMinScale) {
        return result::kInvalid;
    }
    return setScale(speed);
}

int CSorvan::faster() {
    const float speed = getScale() + kScaleStep;
    if (speed > kMaxScale) {
        return result::kInvalid;
    }
    return setScale(speed);
}

int CSorvan::stepFrame() {
    if (!isOpen()) {
        return result::kNotOpen;
    }
    postCommand(CMD_STEP_FRAME);
    return result::kOk;
}

int CSorvan::stepKeyFrame() {
    if (!isOpen()) {
        return result::kNotOpen;
    }
    postCommand(CMD_STEP_KEY_FRAME);
    return result::kOk;
}

void CSorvan::setVideoWnd(void* window) {
    if (isOpen()) {
        util::Command command(CMD_SET_VIDEO_WND);
        command.addParam(util::CommandParam(window));
        postCommand(command);
    } else {
        videoRender_->setVideoWnd(window);
    }
}

int CSorvan::postText(int type, const char* text) {
    if (text == nullptr) {
        return result::kInvalid;
    }
    util::Command command(type);
    command.addParam(util::CommandParam(text));
    postCommand(command);
    return result::kOk;
}

int CSorvan::setVideoFilter(const char* filter) {
    return postText(CMD_SET_VIDEO_FILTER, filter);
}

int CSorvan::snap(const char* path) {
    // Audio alone never gives a picture: a path queued for one would never be written.
    if (path != nullptr && knownWithoutVideo()) {
        return result::kCannotOpen;
    }
    return postText(CMD_SNAP, path);
}

bool CSorvan::knownWithoutVideo() {
    comn::AutoLock lock(stateLock_);
    return format_.isValid() && !format_.hasVideo();
}

int CSorvan::startRecord(const char* path) {
    return postText(CMD_START_RECORD, path);
}

void CSorvan::stopRecord() {
    postCommand(CMD_STOP_RECORD);
}

bool CSorvan::setProp(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return false;
    }
    properties_.set(name, value);
    util::Command command(CMD_SET_PROP);
    command.addParam(util::CommandParam(name));
    command.addParam(util::CommandParam(value));
    postCommand(command);
    return true;
}

void CSorvan::endInput() {
    postCommand(CMD_FLUSH);
    std::shared_ptr<InputMediaSource> input;
    {
        comn::AutoLock lock(stateLock_);
        input = inputSource_;
    }
    if (input) {
        input->flush();
    }
}

// ---------------------------------------------------------------------------------------------
// Direct operations

void CSorvan::close() {
    if (state_ != kRenderStopped) {
        stop();
    }
    if (isRunning()) {
        postCommand(CMD_CLOSE);
    }
    // Sets the exit flag, wakes the loop and interrupts the source (doStop); cleanup then runs
    // the stop and close just posted on the command thread before it ends.
    shutdown();
    // Seeks dropped with the queue never run.
    seeksPending_ = 0;
    url_.clear();
    comn::AutoLock lock(stateLock_);
    format_.clear();
}

bool CSorvan::isOpen() {
    return isRunning();
}

const char* CSorvan::getUrl() {
    return url_.c_str();
}

bool CSorvan::getFormat(MediaFormat& format) {
    comn::AutoLock lock(stateLock_);
    format = format_;
    return true;
}

int CSorvan::getDuration() {
    std::shared_ptr<MediaSource> source = currentSource();
    return source ? source->getDuration() : 0;
}

int CSorvan::getState() {
    return state_;
}

void CSorvan::setWindowValue(int value) {
    videoRender_->setWindowValue(value);
}

bool CSorvan::seekable() {
    std::shared_ptr<MediaSource> source = currentSource();
    return source ? source->isSeekable() : false;
}

int64_t CSorvan::getTime() {
    return currentTime_ / 1000;
}

float CSorvan::getScale() {
    comn::AutoLock lock(stateLock_);
    return static_cast<float>(scaleNum_) / static_cast<float>(scaleDen_);
}

float CSorvan::getVolume() {
    return audioRender_->getVolume();
}

int CSorvan::setVolume(float volume) {
    audioRender_->setVolume(volume);
    return result::kOk;
}

bool CSorvan::isMute() {
    return audioRender_->isMute();
}

int CSorvan::setMute(bool mute) {
    audioRender_->setMute(mute);
    return result::kOk;
}

bool CSorvan::isFullscreen() {
    return videoRender_->isFullscreen();
}

int CSorvan::setFullscreen(bool full) {
    videoRender_->setFullscreen(full);
    return result::kOk;
}

void CSorvan::setRenderOption(int /*option*/) {
    // The only video window there is takes no render options.
}

int CSorvan::setRatio(int width, int height) {
    videoRender_->setRatio(width, height);
    return result::kOk;
}

void CSorvan::getRatio(int& width, int& height) {
    videoRender_->getRatio(&width, &height);
}

int CSorvan::setImage(const char* path) {
    videoRender_->setImage(path);
    return result::kOk;
}

int CSorvan::togglePlay() {
    const int state = state_;
    if (state == kRenderPlaying) {
        pause();
    } else if (state == kRenderPaused) {
        play();
    }
    return result::kOk;
}

void CSorvan::toggleMute() {
    setMute(!isMute());
}

void CSorvan::toggleFullscreen() {
    setFullscreen(!isFullscreen());
}

void CSorvan::setPacketSink(MediaPacketSink* sink) {
    packetSink_.set(sink);
}

void CSorvan::setEventSink(MediaEventSink* sink) {
    eventSink_.set(sink);
}

unsigned CSorvan::getProp(const char* name, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0xFFFFFFFFu;
    }
    buffer[0] = '\0';
    std::string value;
    if (name != nullptr && properties_.get(name, value)) {
        comn::copyString(buffer, static_cast<unsigned>(size), value);
    }
    return 0;
}

bool CSorvan::existProp(const char* name) {
    if (name == nullptr) {
        return false;
    }
    return properties_.exist(name);
}

int CSorvan::inputPacket(const MPacket* packet) {
    std::shared_ptr<InputMediaSource> input;
    {
        comn::AutoLock lock(stateLock_);
        input = inputSource_;
    }
    if (!input) {
        return result::kNotOpen;
    }
    return input->input(packet) ? result::kOk : result::kInvalid;
}

void CSorvan::reservedInput() {}

bool CSorvan::controlSource(int command, int value) {
    std::shared_ptr<MediaSource> source = currentSource();
    return source ? source->control(command, value) : false;
}

// Encoded recording is not available in this build: the player owns no recorder.
bool CSorvan::isRecording() {
    return false;
}

int CSorvan::startEncodeRecord() {
    return result::kCannotOpen;
}

void CSorvan::stopEncodeRecord() {}

void CSorvan::setEncodeBitrate(int /*bitrate*/) {}

void CSorvan::setEncodeStore(const char* /*recordDir*/, const char* /*channelName*/, int /*fileDuration*/) {}

// ---------------------------------------------------------------------------------------------
// Overlays

void CSorvan::createOsd(int count) {
    comn::AutoLock lock(frameLock_);
    if (osdHandle_ == -1) {
        osdHandle_ = osd_Create(count);
    }
}

void CSorvan::setOsd(int index, const OsdParam* param) {
    comn::AutoLock lock(frameLock_);
    osd_SetOverlay(osdHandle_, index, param);
}

int CSorvan::setOsdOption(int /*option*/) {
    return result::kOk;
}

void CSorvan::clearOsd() {
    comn::AutoLock lock(frameLock_);
    if (osdHandle_ >= 0) {
        osd_Reset(osdHandle_);
    }
}

void CSorvan::setOsdParam(int /*param*/, int /*value*/) {}

void CSorvan::destroyOsd() {
    comn::AutoLock lock(frameLock_);
    if (osdHandle_ >= 0) {
        osd_Destroy(osdHandle_);
        osdHandle_ = -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Thread hooks

bool CSorvan::startup() {
    return true;
}

void CSorvan::cleanup() {
    // The stop and close that close() posted run here, after the loop has left.
    while (processCommand()) {
    }
    // The renders call SDL from this thread; SDL frees its per-thread data only for threads it
    // created itself.
    SDL_TLSCleanup();
}

void CSorvan::doStop() {
    util::CommandThread::doStop();
    std::shared_ptr<MediaSource> source;
    std::shared_ptr<MediaSource> opening;
    {
        comn::AutoLock lock(stateLock_);
        source = source_;
        opening = openingSource_;
    }
    for (const std::shared_ptr<MediaSource>& s : {source, opening}) {
        if (s) {
            s->interrupt();
        }
    }
}

void CSorvan::setClock(std::function<int64_t()> clock) {
    clock_ = std::move(clock);
}

int CSorvan::osdHandle() {
    comn::AutoLock lock(frameLock_);
    return osdHandle_;
}

std::string CSorvan::redactUrl(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    const size_t authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t pathStart = url.find('/', authority);
    const size_t at = url.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < authority) {
        return url;
    }
    return url.substr(0, authority) + url.substr(at + 1);
}

// ---------------------------------------------------------------------------------------------
// Helpers

void CSorvan::fireEvent(int type, int64_t value) {
    CLog::debug("media event. type:%d. name:%s\n", type, Utility::getEventName(type));
    eventSink_.call([&](MediaEventSink& sink) { sink.onMediaEvent(this, type, value); });
}

std::shared_ptr<MediaSource> CSorvan::createSource(const std::string& url, const std::string& params) {
    std::shared_ptr<MediaSourceFactory> appFactory = SorvanCore::getMediaSourceFactory();
    if (appFactory) {
        MediaSource* source = appFactory->create(url, params);
        if (source != nullptr) {
            return std::shared_ptr<MediaSource>(source, MediaSourceDeleter(appFactory));
        }
    }
    MediaSource* source = sourceFactory_->create(url, params);
    if (source != nullptr) {
        return std::shared_ptr<MediaSource>(source, MediaSourceDeleter(sourceFactory_));
    }
    return nullptr;
}

std::shared_ptr<MediaSource> CSorvan::currentSource() {
    comn::AutoLock lock(stateLock_);
    return source_;
}

void CSorvan::deliverFormat() {
    MediaFormat format;
    {
        comn::AutoLock lock(stateLock_);
        format = format_;
        if (fileSink_) {
            fileSink_->setFormat(format_);
        }
    }
    // The record points into `format`, which outlives the call.
    MFormatUtil::toMFormat(packetFormat_, format);
    packetSink_.call([&](MediaPacketSink& sink) { sink.onMediaFormat(&packetFormat_); });
}

void CSorvan::setState(int state) {
    comn::AutoLock lock(stateLock_);
    state_ = state;
}

void CSorvan::resetTimePoints() {
    timePoints_[0].reset();
    timePoints_[1].reset();
}

// ---------------------------------------------------------------------------------------------
// Commands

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
    videoDecoder_ = std::make_shared<CVideoDecoder>(this);
    audioDecoder_ = std::make_shared<CAudioDecoder>(this);
    if (format.codec != 0 && videoDecoder_->open(format) != result::kOk) {
        fireEvent(MEDIA_EVENT_FAILED);
        handleClose();
        return;
    }
    if (format.audioCodec != 0 && audioDecoder_->open(format) != result::kOk) {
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

    comn::AutoLock lock(frameLock_);
    if (!filterText_.empty()) {
        videoFilter_ = openFilter(filterText_);
    }
}

std::shared_ptr<FrameFilter> CSorvan::openFilter(const std::string& text) {
    auto filter = std::make_shared<CVideoFrameFilter>();
    if (filter->open(text) != result::kOk) {
        filter->close();
        return nullptr;
    }
    return filter;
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
    std::shared_ptr<MediaSource> source = currentSource();
    if (source) {
        source->close();
        fireEvent(MEDIA_EVENT_CLOSED);
        comn::AutoLock lock(stateLock_);
        source_.reset();
    }
    {
        comn::AutoLock lock(frameLock_);
        videoFilter_.reset();
    }
    // A recording belongs to the media it was started on; the next one has another format.
    handleStopRecord();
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
}

void CSorvan::handleSeek(int64_t target_us) {
    std::shared_ptr<MediaSource> source = currentSource();
    if (!source) {
        return;
    }
    fireEvent(MEDIA_EVENT_SEEKING);
    const int rc = source->seek(target_us);
    // Reading goes on after a seek either way: at the target, or where it was.
    endReported_ = false;
    if (rc != 0) {
        CLog::warning("failed to seek. offset:%d\n", static_cast<int>(target_us));
        // The source stays where it was: so do the decoders, the renders and the position.
        currentTime_ = readTime_us_;
        fireEvent(MEDIA_EVENT_SEEKED);
        return;
    }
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
        comn::AutoLock lock(stateLock_);
        seekTarget_.arm(target_us, format_.hasVideo(), format_.hasAudio());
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

    keyStep_ = true;
    while (keyStep_) {
        ffmpeg::SharedPacket packet;
        if (readForStep(source, packet) != 0) {
            return;
        }
        if (packet->stream_index == 0 && (packet->flags & AV_PKT_FLAG_KEY) != 0) {
            dispatchPacket(packet);
        }
    }
}

void CSorvan::handleSetVideoFilter(const std::string& text) {
    comn::AutoLock lock(frameLock_);
    filterText_ = text;
    if (text.empty()) {
        if (videoFilter_) {
            videoFilter_->close();
            videoFilter_.reset();
        }
        return;
    }
    videoFilter_ = openFilter(filterText_);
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
    auto sink = std::make_shared<CFileMediaSink>();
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
    // Released outside the state lock: closing joins the writer thread.
    sink.reset();
}

// ---------------------------------------------------------------------------------------------
// Read loop

void CSorvan::onIdle() {
    std::shared_ptr<MediaSource> source = currentSource();
    if (!source || state_ != kRenderPlaying || endReported_) {
        idleUntilCommand();
        return;
    }

    ffmpeg::SharedPacket packet = ffmpeg::Util::newSharedPacket();
    const int rc = source->read(*packet);
    if (rc == 0) {
        // On the way to a seek's target packets go at once: nothing of them is shown.
        if (!live_ && !seekTarget_.beforeTarget(packet->pts)) {
            const int delay = paceDelay(*packet);
            if (delay > 0) {
                holdBack(delay);
            }
        }
        dispatchPacket(packet);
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
    // So does one on the way to a seek's target: the position stays at the target.
    int64_t dist = 0;
    if (packet->pts != AV_NOPTS_VALUE && !seekTarget_.beforeTarget(packet->pts)) {
        readTime_us_ = packet->pts;
        // seek() counts itself and shows its target under the same lock.
        comn::AutoLock lock(stateLock_);
        if (seeksPending_ == 0) {
            dist = util::saturatingSub(packet->pts, currentTime_);
            currentTime_ = packet->pts;
        }
    }
    if (dist / 1000 > kPacketGapLogMs) {
        CLog::debug("CSorvan(%p) packet(%s). duration:%d, dts:%" PRId64 ", pts:%" PRId64 ", dist:%d.\n",
                    static_cast<void*>(this), packet->stream_index == 0 ? "video" : "audio",
                    static_cast<int>(packet->duration / 1000), packet->dts / 1000, packet->pts / 1000,
                    static_cast<int>(dist / 1000));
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

// ---------------------------------------------------------------------------------------------
// Decoded-frame path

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

    std::shared_ptr<AVFrame> copy;
    {
        comn::AutoLock lock(frameLock_);
        if (videoFilter_) {
            std::shared_ptr<AVFrame> filtered = ffmpeg::Util::newSharedFrame();
            if (videoFilter_->filter(frame.get(), filtered.get()) == 0) {
                frame = filtered;
            }
        }
        copy = ffmpeg::Util::cloneFrame(frame.get());
        if (!copy) {
            return;
        }
        // The copy shares the decoder's reference pictures: drawing on it in place would smear
        // the overlay into the frames predicted from this one.
        if (osdHandle_ >= 0 && isPlanar420(copy->format) && av_frame_make_writable(copy.get()) == 0) {
            osd_RenderYUV(osdHandle_, copy->width, copy->height, copy->data[0], copy->linesize[0], copy->data[1],
                          copy->linesize[1], copy->data[2], copy->linesize[2]);
        }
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
    std::deque<std::string> paths;
    {
        comn::AutoLock lock(stateLock_);
        paths.swap(snapPaths_);
    }
    // Encoded and written outside the lock, which the read loop needs for every packet.
    for (const std::string& path : paths) {
        Snapshot::savePicture(frame.get(), path.c_str());
    }
}

void CSorvan::handleSnap(const std::string& path) {
    // An empty path takes back the snapshots still waiting.
    if (path.empty()) {
        comn::AutoLock lock(stateLock_);
        snapPaths_.clear();
        return;
    }
    // Paused, the picture on screen is the one asked for; no new one comes until play.
    if (state_ == kRenderPaused) {
        auto render = std::dynamic_pointer_cast<CVideoRender>(videoRender_);
        std::shared_ptr<AVFrame> shown = render ? render->lastShownFrame() : nullptr;
        if (shown && shown->width > 0) {
            Snapshot::savePicture(shown.get(), path.c_str());
            return;
        }
    }
    comn::AutoLock lock(stateLock_);
    snapPaths_.push_back(path);
}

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
    if (offset > kMaxAvOffsetMs || offset < -kMaxAvOffsetMs) {
        CLog::warning("av time offset is too big. video(%" PRId64 ",%" PRId64 "), audio(%" PRId64 ",%" PRId64
                      "), offset:%" PRId64 "\n",
                      video.clock / 1000, video.pts / 1000, audio.clock / 1000, audio.pts / 1000, offset);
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
