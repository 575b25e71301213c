/*
 * Decodes video packets on a worker thread. input() and drain() fill one queue, run() takes from
 * it, and decode() feeds the codec and passes pictures to the sink. A generation number ties the
 * two threads together: flush() raises it, and each packet carries the value it was popped under,
 * which decides whether the codec is reset and whether its pictures still count.
 */
#include "CVideoDecoder.h"

#include "DecoderHelper.h"
#include "ResultCodes.h"

namespace av {

CVideoDecoder::CVideoDecoder(MediaDecoderSink* sink)
    : sink_(sink), drainMarker_(ffmpeg::Util::newSharedPacket()) {}

CVideoDecoder::~CVideoDecoder() { close(); }

int CVideoDecoder::open(const MediaFormat& format) { return open(format, nullptr); }

int CVideoDecoder::open(const MediaFormat& format, const AVCodecParameters* stream) {
    // Never two contexts: a second open replaces the first only after its user has stopped.
    close();
    ffmpeg::AVCodecContextPtr context = DecoderHelper::allocContext(format, AVMEDIA_TYPE_VIDEO, stream);
    if (!context) {
        return result::kMissing;
    }
    if (avcodec_open2(context.get(), nullptr, nullptr) < 0) {
        return result::kMissing;
    }
    {
        comn::AutoLock guard(formatLock_);
        frameFormat_ = FrameFormat();
        frameFormat_.width = context->width > 0 ? context->width : format.width;
        frameFormat_.height = context->height > 0 ? context->height : format.height;
        frameFormat_.pixelFormat = context->pix_fmt;
        framerateKnown_ = context->framerate.den >= 1 && context->framerate.num > 0;
        if (framerateKnown_) {
            // Whole frames per second, rounded down: 30000/1001 gives 29.
            frameFormat_.framerate = context->framerate.num / context->framerate.den;
        }
    }
    context_ = std::move(context);
    // A fresh codec has nothing to forget, so flushes made before this open must not trigger a
    // reset on its first packet.
    codecGeneration_ = generation_.load();
    // Last, because the new thread uses context_ and codecGeneration_ without a lock.
    start();
    return result::kOk;
}

void CVideoDecoder::close() {
    stop();
    context_.reset();
}

bool CVideoDecoder::isOpen() { return context_ != nullptr; }

int CVideoDecoder::input(std::shared_ptr<AVPacket> packet) {
    if (!packet) {
        return result::kInvalid;
    }
    // No thread takes them up: they would pile up until the media closes.
    if (!isOpen()) {
        return result::kMissing;
    }
    queue_.push(packet);
    return result::kOk;
}

void CVideoDecoder::setSink(MediaDecoderSink* sink) { sink_ = sink; }

void CVideoDecoder::flush() {
    comn::AutoLock guard(flushLock_);
    // Both steps happen under one lock, so takePacket() cannot run between them and tag a packet
    // halfway through a flush.
    queue_.clear();
    ++generation_;
}

void CVideoDecoder::drain() { queue_.push(drainMarker_); }

bool CVideoDecoder::getFrameFormat(FrameFormat& format) {
    if (!context_) {
        return false;
    }
    comn::AutoLock guard(formatLock_);
    format.width = frameFormat_.width;
    format.height = frameFormat_.height;
    format.pixelFormat = frameFormat_.pixelFormat;
    if (framerateKnown_) {
        format.framerate = frameFormat_.framerate;
    }
    return true;
}

bool CVideoDecoder::hasQueuedPackets() { return !queue_.empty(); }

void CVideoDecoder::doStop() { queue_.wake(); }

bool CVideoDecoder::takePacket(std::shared_ptr<AVPacket>& packet, uint64_t& generation) {
    // Without the lock a flush could fall between the pop and the read: a packet popped in
    // generation 4 would be tagged 5, and its old pictures would pass as new.
    comn::AutoLock guard(flushLock_);
    if (!queue_.pop(packet)) {
        return false;
    }
    generation = generation_.load();
    return true;
}

int CVideoDecoder::run() {
    while (!getExitFlag()) {
        std::shared_ptr<AVPacket> packet;
        uint64_t generation = 0;
        if (!takePacket(packet, generation)) {
            // The wait does not hold flushLock_, so a flush need not sit it out. The second take
            // can still fail when a flush empties the queue first; the loop then checks the exit
            // flag again.
            if (!queue_.wait(kPacketWaitMs) || !takePacket(packet, generation)) {
                continue;
            }
        }
        decode(packet, generation);
    }
    return 0;
}

void CVideoDecoder::decode(const std::shared_ptr<AVPacket>& packet, uint64_t generation) {
    AVCodecContext* context = context_.get();
    // One reset covers several flushes: going from 3 to 5 between two packets costs a single codec
    // flush.
    if (generation != codecGeneration_) {
        avcodec_flush_buffers(context);
        codecGeneration_ = generation;
    }
    const DecoderHelper::FrameHandler handOver = [&](const ffmpeg::SharedFrame& frame) {
        // Done before flushLock_ is taken, which keeps formatLock_ from being nested in it.
        noteFormat(*frame);
        // Held across the hand-off: a flush waits for a picture already on its way, so none
        // from before the flush reaches the sink after flush() has returned.
        comn::AutoLock guard(flushLock_);
        if (generation != generation_.load()) {
            return;  // flushed while decoding: a picture from before the seek
        }
        MediaDecoderSink* sink = sink_.load();
        if (sink) {
            sink->onDecodeFrame(frame);
        }
    };
    // The marker is known by its address, not its content.
    if (packet == drainMarker_) {
        DecoderHelper::drain(context, handOver);
    } else {
        DecoderHelper::decode(context, *packet, handOver);
    }
}

void CVideoDecoder::noteFormat(const AVFrame& frame) {
    const AVRational rate = context_->framerate;
    comn::AutoLock guard(formatLock_);
    frameFormat_.width = frame.width;
    frameFormat_.height = frame.height;
    frameFormat_.pixelFormat = frame.format;
    if (rate.den >= 1 && rate.num > 0) {
        frameFormat_.framerate = rate.num / rate.den;
        framerateKnown_ = true;
    }
}

}  // namespace av
