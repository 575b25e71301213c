/*
 * Forwards each call to the one audio device it holds, adding only the play state, two property
 * names and result codes. Frames and settings pass straight through to the device, and the clock
 * comes back the same way. The device outlives open() and close(), so one render can serve several
 * media in turn.
 */
#include "CAudioRender.h"

#include "CAudioDevice.h"
#include "ResultCodes.h"
#include "StringUtil.h"

namespace av {

namespace {

constexpr int kDefaultMaxDuration_ms = 600;

}  // namespace

CAudioRender::CAudioRender() : CAudioRender(std::make_shared<CAudioDevice>()) {}

// A null device is replaced by a new CAudioDevice, so device_ can be used without a null test
// throughout.
CAudioRender::CAudioRender(std::shared_ptr<AudioDevice> device)
    : device_(device ? std::move(device) : std::make_shared<CAudioDevice>()) {}

CAudioRender::~CAudioRender() {
    close();
}

bool CAudioRender::getClock(int64_t* clock, int64_t* pts) {
    // Reading into a local first lets callers pass null for either value.
    int64_t c = 0;
    const int64_t p = device_->getClock(&c);
    if (clock) *clock = c;
    if (pts) *pts = p;
    return true;
}

void CAudioRender::close() {
    device_->close();
}

bool CAudioRender::isOpen() {
    return device_->isOpen();
}

int CAudioRender::play() {
    device_->pause(false);
    setState(kRenderPlaying);
    return result::kOk;
}

int CAudioRender::pause() {
    device_->pause(true);
    setState(kRenderPaused);
    return result::kOk;
}

void CAudioRender::stop() {
    // Leaves the state at paused for a moment, then stopped. The speed goes back to 1/1 so that it
    // does not carry over to the next play().
    pause();
    setState(kRenderStopped);
    device_->setScale(1, 1);
}

int CAudioRender::getState() {
    return state_;
}

void CAudioRender::setMode(int) {}

int CAudioRender::render(std::shared_ptr<AVFrame> frame) {
    device_->write(frame.get());
    return result::kOk;
}

void CAudioRender::flush() {
    device_->flush();
}

void CAudioRender::setScale(int num, int den) {
    device_->setScale(num, den);
}

bool CAudioRender::setProp(const std::string& name, const std::string& value) {
    if (name == "player.livemode") {
        device_->setLiveMode(comn::toBool(value));
    } else if (name == "player.maxduration") {
        // Preset because a text without a number leaves it untouched; "250" gives 250.
        int ms = kDefaultMaxDuration_ms;
        comn::fromString(value, ms);
        device_->setMaxDuration(ms);
    }
    return true;
}

int CAudioRender::open(int sampleRate, int channels, int sampleFormat) {
    // The device takes the channel count before the sample rate, the reverse of this method.
    return device_->open(channels, sampleRate, sampleFormat) ? result::kOk : result::kNoDevice;
}

float CAudioRender::getVolume() {
    return device_->getVolume();
}

void CAudioRender::setVolume(float volume) {
    device_->setVolume(volume);
}

bool CAudioRender::isMute() {
    return device_->isMute();
}

void CAudioRender::setMute(bool mute) {
    device_->setMute(mute);
}

int CAudioRender::dropUntil(int64_t pts) {
    return device_->dropUntil(pts);
}

void CAudioRender::setState(int state) {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = state;
}

}  // namespace av
