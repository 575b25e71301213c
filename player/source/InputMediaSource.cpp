/*
 * Serves packets that the host pushes in instead of reading them from an address. input() copies
 * each packet into a queue, and read() takes them out again for the player. The format comes from
 * setFormat(), not from open(), and being open means that this format names a video or audio
 * codec.
 */
#include "InputMediaSource.h"

#include <cstring>

#include "FfmpegUtil.h"
#include "MFormatUtil.h"
#include "ResultCodes.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace av {

InputMediaSource::InputMediaSource() = default;

InputMediaSource::~InputMediaSource() = default;

int InputMediaSource::open(const std::string& /*url*/, const std::string& /*params*/) { return result::kOk; }

void InputMediaSource::close() {
    format_.clear();
    queue_.clear();
}

bool InputMediaSource::isOpen() { return format_.codec != 0 || format_.audioCodec != 0; }

bool InputMediaSource::getFormat(MediaFormat& format) {
    format = format_;
    return true;
}

int InputMediaSource::getDuration() { return format_.duration; }

int InputMediaSource::play() { return result::kOk; }

int InputMediaSource::pause() { return result::kOk; }

void InputMediaSource::stop() {}

int InputMediaSource::getState() { return 0; }

bool InputMediaSource::isSeekable() { return false; }

int InputMediaSource::seek(int64_t /*offset*/) { return result::kOk; }

int64_t InputMediaSource::getTime() { return 0; }

int InputMediaSource::setScale(float /*scale*/) { return result::kOk; }

double InputMediaSource::getScale() { return 1.0; }

int InputMediaSource::read(AVPacket& packet) {
    std::shared_ptr<AVPacket> pushed;
    if (!queue_.pop(pushed, readWaitMs_)) {
        return -result::kTryAgain;
    }
    // av_packet_ref overwrites its target without freeing it, so what the caller's packet still
    // held must be released first.
    av_packet_unref(&packet);
    // A failed reference leaves the caller's packet empty; it is still delivered.
    av_packet_ref(&packet, pushed.get());
    return result::kOk;
}

void InputMediaSource::interrupt() { queue_.wake(); }

bool InputMediaSource::isLive() { return format_.duration < 1; }

bool InputMediaSource::control(int /*command*/, int /*value*/) { return false; }

// Null leaves the earlier format in place and still answers kOk.
int InputMediaSource::setFormat(const MFormat* format) {
    if (format) {
        MFormatUtil::toMediaFormat(*format, format_);
    }
    return result::kOk;
}

bool InputMediaSource::input(const MPacket* packet) {
    // Null data is accepted only with size 0: a null pointer with size 5 is refused, with size 0
    // it queues an empty packet.
    if (!packet || (!packet->data && packet->size != 0) || packet->size < 0) {
        return false;
    }
    ffmpeg::SharedPacket copy = ffmpeg::Util::newSharedPacket();
    if (!copy) {
        return false;
    }
    // Out of memory leaves the packet without data; an empty packet is queued then.
    if (av_new_packet(copy.get(), packet->size) == 0 && packet->size > 0) {
        std::memcpy(copy->data, packet->data, static_cast<size_t>(packet->size));
    }
    // These fields must follow av_new_packet, which resets a packet's properties to their
    // defaults.
    copy->stream_index = packet->mediaIndex;
    copy->pts = packet->pts;
    copy->duration = packet->duration;
    copy->flags = packet->flags;
    queue_.push(copy);
    return true;
}

// Drops the waiting packets but keeps the format, so the source stays open, unlike after close().
void InputMediaSource::flush() { queue_.clear(); }

}  // namespace av
