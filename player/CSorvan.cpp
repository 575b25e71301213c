// The player's construction and public calls, its command-thread hooks and the helpers the
// stages share. Host threads run the public calls (doStop too, inside close); the command
// thread runs startup, cleanup and the helpers.
#include "CSorvan.h"

#include <SDL.h>

#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "AppProperties.h"
#include "CAudioRender.h"
#include "CMediaSourceFactory.h"
#include "CVideoRender.h"
#include "Log.h"
#include "MFormatUtil.h"
#include "MediaSourceDeleter.h"
#include "ResultCodes.h"
#include "SorvanCore.h"
#include "StringUtil.h"
#include "TimeHelper.h"
#include "Utility.h"

namespace av {

CSorvan::CSorvan() : clock_(&util::TimeHelper::relative) {
    std::memset(&packetFormat_, 0, sizeof(packetFormat_));
    // The player works on its own set from here on: setProp changes properties_ and leaves the
    // process-wide ones alone.
    Utility::copyProps(AppProperties::instance(), properties_);

    sourceFactory_ = std::make_shared<CMediaSourceFactory>();
    videoRender_ = std::make_shared<CVideoRender>();
    audioRender_ = std::make_shared<CAudioRender>();
    // The video render gets a plain pointer, which does not keep the audio render alive; the
    // destructor takes it back before the members go.
    videoRender_->setReferenceClock(audioRender_.get());
}

CSorvan::~CSorvan() {
    // Must come first, while the object is still a CSorvan: shutdown relies on the doStop and
    // cleanup overrides, which a base class destructor could no longer reach.
    close();
    // The overlay library keeps every renderer (and its fonts) until it is destroyed.
    destroyOsd();
    // The video render's thread reads the audio render's clock: end it before either goes.
    videoRender_->close();
    videoRender_->setReferenceClock(nullptr);
    // No picture came for them: said once here rather than lost without a word.
    comn::AutoLock lock(stateLock_);
    for (const std::string& path : snapPaths_) {
        CLog::warning("snapshot not taken, no picture came: %s\n", path.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Posting operations

int CSorvan::open(const char* url, const char* /*params*/) {
    if (url == nullptr || url[0] == '\0') {
        return result::kInvalid;
    }
    // One media at a time: the old command thread is ended first, so nothing of the previous media
    // runs beside the new open.
    if (isOpen()) {
        close();
    }
    {
        // A pushed source belongs to the openInput that made it; an address replaces it.
        comn::AutoLock lock(stateLock_);
        inputSource_.reset();
    }
    // Written without a lock, so it has to be set before start() brings up the command thread. kOk
    // below says only that the open was posted, not that the address could be opened.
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
    // The source gets its format before it is stored in inputSource_, because inputPacket on
    // another host thread can pick it up from that moment. CMD_OPEN is posted last, so its handler
    // finds the source in place.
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
        // The seek is counted before it is posted, so the command thread cannot run it uncounted.
        // Moving currentTime_ here lets getTime answer with the target at once: seek(1500) stores
        // 1500000 and getTime gives 1500.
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
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(speed >= kMinScale && speed <= kMaxScale)) {
        return result::kInvalid;
    }
    // The 8 bounds both numerator and denominator, which lets the two speed limits through exactly
    // as 1/8 and 8/1; 1.25 becomes 5/4. The command carries the two integers rather than the
    // float.
    const AVRational q = av_d2q(speed, 8);
    util::Command command(CMD_SET_SCALE);
    command.addParam(util::CommandParam(q.num));
    command.addParam(util::CommandParam(q.den));
    postCommand(command);
    return result::kOk;
}

int CSorvan::slower() {
    // Counts from the speed getScale reads now; setScale only posts and does not change that
    // itself. At 0.25 the step would give 0, below kMinScale, so the call is refused and the speed
    // stays.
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
    // With the command thread running, the window change takes its place in the queue behind the
    // commands already posted. With no thread there is nobody to run it, so the render is set
    // directly from the caller's thread.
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

// A null path skips the check below and gets its kInvalid from postText. kOk means that the path
// was posted, not that a picture has been written.
int CSorvan::snap(const char* path) {
    // Audio alone never gives a picture: a path queued for one would never be written.
    if (path != nullptr && knownWithoutVideo()) {
        return result::kCannotOpen;
    }
    return postText(CMD_SNAP, path);
}

bool CSorvan::knownWithoutVideo() {
    comn::AutoLock lock(stateLock_);
    // Both tests are needed: while format_ is not valid nothing is known about the streams, and a
    // snapshot asked for that early must still be queued.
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
    // Stored on the caller's thread, so getProp and existProp see the value as soon as this
    // returns; the command then takes the same pair to the command thread.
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
        // Only the pointer is copied under the lock. The copy keeps the source alive if another
        // thread replaces inputSource_, and flush runs with stateLock_ free. inputPacket does the
        // same.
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
        // The state is the command thread's: a stop the host posted may not have run yet.
        util::Command stopUnlessStopped(CMD_STOP);
        stopUnlessStopped.addParam(util::CommandParam(true));
        postCommand(stopUnlessStopped);
    }
    // Commands run in posting order, so the stop above is handled before this close.
    if (isRunning()) {
        postCommand(CMD_CLOSE);
    }
    // Sets the exit flag, wakes the loop and interrupts the source (doStop); cleanup then runs
    // the stop and close just posted on the command thread before it ends.
    shutdown();
    // A recording that ended is complete once close returns.
    fileFinisher_.waitIdle();
    // Seeks dropped with the queue never run.
    seeksPending_ = 0;
    // The address and the format are cleared only after shutdown, so the stop and close commands
    // still find them.
    url_.clear();
    comn::AutoLock lock(stateLock_);
    format_.clear();
}

bool CSorvan::isOpen() {
    return isRunning();
}

const char* CSorvan::getUrl() {
    // The pointer is into url_ itself, which open and close change; a caller that needs the text
    // for longer has to copy it.
    return url_.c_str();
}

bool CSorvan::getFormat(MediaFormat& format) {
    // Answers true even with nothing open, so the caller has to judge by the format it receives.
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
    // Whole milliseconds, cut rather than rounded: 1999999 gives 1999.
    return currentTime_ / 1000;
}

float CSorvan::getScale() {
    // Numerator and denominator are read in one hold of the lock because they mean something only
    // as a pair: 5 and 4 give 1.25.
    comn::AutoLock lock(stateLock_);
    return static_cast<float>(scaleNum_) / static_cast<float>(scaleDen_);
}

float CSorvan::getVolume() {
    // The renders are made in the constructor and kept between media, so volume, mute, ratio and
    // full-screen calls need no open media.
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
    // Read once, so both tests judge the same state although the command thread may change it
    // meanwhile. In a state other than playing or paused nothing is posted and the answer is still
    // kOk.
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
    // The error value is for an unusable buffer only. An unknown or null name answers 0 with an
    // empty text, so existProp is what tells a missing property from an empty one.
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
        // kNotOpen means that there is no pushed source, as after open() with an address; kInvalid
        // means that the source refused this packet.
        return result::kNotOpen;
    }
    return input->input(packet) ? result::kOk : result::kInvalid;
}

void CSorvan::reservedInput() {}

bool CSorvan::controlSource(int command, int value) {
    std::shared_ptr<MediaSource> source = currentSource();
    // False can mean either that there is no source or that the source answered false.
    return source ? source->control(command, value) : false;
}

bool CSorvan::isRecording() {
    return recorder_.isRecording();
}

int CSorvan::startEncodeRecord() {
    // Works on a copy of the format, so that the recorder starts with stateLock_ already released.
    MediaFormat format;
    getFormat(format);
    return recorder_.start(format);
}

void CSorvan::stopEncodeRecord() {
    recorder_.stop();
}

void CSorvan::setEncodeBitrate(int bitrate) {
    recorder_.setBitrate(bitrate);
}

void CSorvan::setEncodeStore(const char* recordDir, const char* channelName, int fileDuration) {
    recorder_.setStore(recordDir, channelName, fileDuration);
}

// ---------------------------------------------------------------------------------------------
// Overlays

void CSorvan::createOsd(int count) {
    decorator_.createOsd(count);
}

void CSorvan::setOsd(int index, const OsdParam* param) {
    decorator_.setOsd(index, param);
}

int CSorvan::setOsdOption(int /*option*/) {
    return result::kOk;
}

void CSorvan::clearOsd() {
    decorator_.clearOsd();
}

void CSorvan::setOsdParam(int /*param*/, int /*value*/) {}

void CSorvan::destroyOsd() {
    decorator_.destroyOsd();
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
    // The exit flag has to be set before the sources are interrupted; otherwise the loop could
    // come back from the interrupted read and start another one.
    util::CommandThread::doStop();
    std::shared_ptr<MediaSource> source;
    std::shared_ptr<MediaSource> opening;
    {
        // openingSource_ is needed as well, since an open that still blocks has its source there.
        // The pointers are copied so that interrupt() runs outside the lock, and the copies keep
        // the sources alive until it returns.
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

void CSorvan::setFileSinkMaker(std::function<std::shared_ptr<FileMediaSink>()> make) {
    makeFileSink_ = std::move(make);
}

int CSorvan::osdHandle() {
    return decorator_.osdHandle();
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
    // The application's factory is asked first, and the player's own one only when there is none
    // or it returns null. Each deleter is built with the factory that made the source, so the two
    // must not be mixed up. Null comes back when neither makes one.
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
    // Returns a shared pointer rather than a bare one, so a host call such as getDuration can go
    // on using the source while the command thread replaces source_.
    comn::AutoLock lock(stateLock_);
    return source_;
}

void CSorvan::deliverFormat() {
    {
        // The lock covers the copy of format_ and the file sink, which another thread could
        // otherwise see changing. The conversion and the sink call below use only the copy, so
        // they run without it.
        comn::AutoLock lock(stateLock_);
        packetFormatBytes_ = format_;
        if (fileSink_) {
            fileSink_->setFormat(format_);
        }
    }
    // The record points into packetFormatBytes_, which stays as it is until the next media's
    // format: a sink may keep the pointer while the media is open.
    MFormatUtil::toMFormat(packetFormat_, packetFormatBytes_);
    packetSink_.call([&](MediaPacketSink& sink) { sink.onMediaFormat(&packetFormat_); });
}

void CSorvan::setState(int state) {
    // state_ is atomic, so getState and close read it without the lock; the write takes it so that
    // the state cannot change under code that holds stateLock_.
    comn::AutoLock lock(stateLock_);
    state_ = state;
}

void CSorvan::resetTimePoints() {
    // No lock is taken, so this may be called on the command thread only.
    timePoints_[0].reset();
    timePoints_[1].reset();
}

}  // namespace av
