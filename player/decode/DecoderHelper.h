#pragma once

#include <cstdint>
#include <functional>

#include "FfmpegUtil.h"
#include "MediaFormat.h"

namespace av {

// What the video and the audio decoder share around FFmpeg's decoding calls.
class DecoderHelper {
public:
    virtual ~DecoderHelper() = default;

    // A context for FFmpeg's decoder of the stream, not yet opened, that knows every
    // parameter of the stream (some decoders, raw video and FFV1 among them, find the
    // picture's size and format nowhere else); packet times in microseconds. Null when FFmpeg
    // has no decoder for the codec or the parameters cannot be taken over.
    static ffmpeg::AVCodecContextPtr allocContext(const AVCodecParameters& stream);
    // The same for the format's video or audio stream (type): from the demuxer's own parameters
    // when stream is given and of the format's codec, else from what the format tells.
    static ffmpeg::AVCodecContextPtr allocContext(const MediaFormat& format, AVMediaType type,
                                                  const AVCodecParameters* stream);

    // The parameters a media format tells of its video or its audio stream, for a source that
    // has no demuxer's own: codec and picture size, or codec, channels and sample rate, and
    // the extra data (videoProp, audioConfig). Null when out of memory.
    static ffmpeg::AVCodecParametersPtr videoParameters(const MediaFormat& format);
    static ffmpeg::AVCodecParametersPtr audioParameters(const MediaFormat& format);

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
