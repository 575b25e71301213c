#pragma once

// One FFmpeg encoder behind a small interface. An encoder belongs to one handle and is used
// from the thread that feeds that handle; nothing here locks.

#include <functional>
#include <string>

#include "EncoderFormat.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace av {

class MediaEncoder {
public:
    // Receives each packet the codec gives back; the packet is valid only during the call.
    using PacketHandler = std::function<void(const AVPacket& packet)>;

    virtual ~MediaEncoder() = default;

    // Takes a copy of the format and opens the codec when the format is complete enough for
    // it; 0 also when it stays closed.
    virtual int open(const EncoderFormat& format) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends one frame and hands every packet the codec then gives back to onPacket, in order.
    // 0 when at least one packet came out, 11 when none did, negative FFmpeg codes on errors.
    virtual int encode(AVFrame* frame, const PacketHandler& onPacket) = 0;
    // The encoders used here hold no frames back (zero latency): nothing to drain.
    virtual void flush() = 0;
    virtual bool getFormat(EncodedFormat& out) = 0;
    // The open codec's pixel format (0 when closed); -1 for audio encoders.
    virtual bool getPixelFormat(int* out) = 0;
    virtual void setHardwareAccel(bool enable) = 0;
    // Settings that apply at the next codec opening; unknown keys are ignored. Always true.
    virtual bool setOption(const std::string& key, const char* value) = 0;

protected:
    // Sends frame to an open codec and hands every packet it then gives back to onPacket, each
    // stamped with the frame's pts. 0 when a packet came out, 11 when none did, else FFmpeg's
    // negative code.
    static int sendAndDrain(AVCodecContext* codec, AVFrame* frame, const PacketHandler& onPacket);
};

}  // namespace av
