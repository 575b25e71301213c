#pragma once

#include <cstdint>
#include <functional>

#include "ByteBuffer.h"
#include "FfmpegUtil.h"

namespace av {

// What the video and the audio decoder share around FFmpeg's decoding calls.
class DecoderHelper {
public:
    virtual ~DecoderHelper() = default;

    // A context for FFmpeg's decoder of codecId, not yet opened: packet times in
    // microseconds, extra data copied (with FFmpeg's padding) when not empty. Null when
    // FFmpeg has no decoder for the codec.
    static ffmpeg::AVCodecContextPtr allocContext(int codecId, const ByteBuffer& extraData);

    // The time a decoded frame is shown at: the decoder's best guess, which keeps order
    // when frames are reordered, or the packet's time when the decoder has none.
    static int64_t frameTime(const AVFrame* frame, int64_t packetPts);

    using FrameHandler = std::function<void(const ffmpeg::SharedFrame&)>;

    // Sends one packet and hands every frame the codec gives back, stamped with frameTime,
    // to onFrame. Answers the send's result; a packet without bytes is not sent (FFmpeg
    // would take it as the end of the stream and refuse every later packet) and answers
    // AVERROR(EINVAL).
    static int decode(AVCodecContext* context, const AVPacket& packet, const FrameHandler& onFrame);

    // At the end of the stream: hands every frame the codec still holds back (pictures kept
    // for reordering, delayed audio) to onFrame, then resets the codec so that it takes
    // packets again, as after a seek.
    static void drain(AVCodecContext* context, const FrameHandler& onFrame);
};

}  // namespace av
