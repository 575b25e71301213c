#pragma once

#include <memory>

#include "FrameFormat.h"
#include "MediaDecoderSink.h"
#include "MediaFormat.h"

struct AVPacket;

namespace av {

// Turns compressed packets of one stream into frames handed to a MediaDecoderSink.
// Packet timestamps are in microseconds; a frame carries the decoder's own timestamp for
// it, in the same unit.
//
// Results: 0 success; 9 no decoder for the codec, or it cannot be opened; 22 an empty
// packet owner.
class MediaDecoder {
public:
    virtual ~MediaDecoder() = default;

    // For a closed decoder. 0 or 9; on 9 the decoder stays closed.
    virtual int open(const MediaFormat& format) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    // 0; 22 for an empty packet owner; an error while closed, the packet dropped.
    virtual int input(std::shared_ptr<AVPacket> packet) = 0;

    // The sink is not owned. Not to be changed while the decoder is open.
    virtual void setSink(MediaDecoderSink* sink) = 0;

    // Forgets packets and decoder state from before a seek.
    virtual void flush() = 0;

    // At the end of the stream: lets out, after the packets given so far, the frames the
    // codec still holds back; packets given afterwards (a seek back, a replay) decode anew.
    virtual void drain() = 0;

    // False, the record untouched, while closed.
    virtual bool getFrameFormat(FrameFormat& format) = 0;

    // Whether packets given wait to be taken up for decoding. A decoder that decodes inside
    // input() never has any.
    virtual bool hasQueuedPackets() { return false; }
};

}  // namespace av
