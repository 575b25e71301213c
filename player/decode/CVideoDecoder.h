#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CriticalSection.h"
#include "FfmpegUtil.h"
#include "PacketQueue.h"
#include "Thread.h"
#include "VideoDecoder.h"

namespace av {

// Decodes video on a thread of its own so the player's read loop never waits for a
// picture: input() only queues the packet; the thread sends each packet to FFmpeg, drains
// every picture it gives and hands each one to the sink on this thread.
//
// Flushing after a seek: flush() drops the queued packets and starts a new generation.
// The thread flushes the codec before the first packet of a new generation, and drops the
// pictures of a packet that was decoded while a flush happened, so no picture from before
// the seek comes out with a new time.
//
// Draining at the end of the stream: drain() queues a marker behind the packets, so the
// thread lets the held-back pictures out in order; a flush drops the marker with them.
//
// Threads: open, close, flush, drain, input and getFrameFormat come from the player's command
// thread; decoding and onDecodeFrame run on the decoder's thread, which runs exactly while
// the decoder is open. close() joins it before the codec is freed.
// Lock order: flushLock_ before the queue's own lock; formatLock_ is taken alone.
// flushLock_ is also held while a picture is handed to the sink, so flush() returns only
// after that hand-off: never call flush() holding a lock that the sink takes.
class CVideoDecoder : public VideoDecoder, public comn::Thread {
public:
    explicit CVideoDecoder(MediaDecoderSink* sink = nullptr);
    ~CVideoDecoder() override;

    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    // Decoder for the format's codec with its videoProp as extra data; starts the thread.
    int open(const MediaFormat& format) override;
    // With the demuxer's own description of the stream (null: the format's), which the
    // decoder takes whole when its codec is the format's codec.
    int open(const MediaFormat& format, const AVCodecParameters* stream);
    // Stops and joins the thread, then frees the codec; queued packets stay queued.
    void close() override;
    bool isOpen() override;

    // 22 for an empty owner; else queues the packet and answers 0 at once.
    int input(std::shared_ptr<AVPacket> packet) override;
    void setSink(MediaDecoderSink* sink) override;
    void flush() override;
    // Queues the drain behind the packets given so far and answers at once.
    void drain() override;
    // width, height and pixelFormat as last decoded (before the first picture: the codec's,
    // or the media format's size when the codec has none yet), and framerate when known.
    bool getFrameFormat(FrameFormat& format) override;
    bool hasQueuedPackets() override;

    // Longest sleep of the thread while no packet comes; stop wakes it at once.
    static constexpr unsigned kPacketWaitMs = 1000;

protected:
    int run() override;
    void doStop() override;

private:
    // Pops a packet together with the flush generation it belongs to.
    bool takePacket(std::shared_ptr<AVPacket>& packet, uint64_t& generation);
    void decode(const std::shared_ptr<AVPacket>& packet, uint64_t generation);
    void noteFormat(const AVFrame& frame);

    std::atomic<MediaDecoderSink*> sink_;
    // Queued in place of a packet to ask the thread for a drain; never given to FFmpeg.
    const std::shared_ptr<AVPacket> drainMarker_;
    ffmpeg::AVCodecContextPtr context_;
    PacketQueue queue_;

    comn::CriticalSection flushLock_;  // makes a pop, or a hand-off, and its generation one step
    std::atomic<uint64_t> generation_{0};
    uint64_t codecGeneration_ = 0;  // decoder thread only

    comn::CriticalSection formatLock_;
    FrameFormat frameFormat_;
    bool framerateKnown_ = false;
};

}  // namespace av
