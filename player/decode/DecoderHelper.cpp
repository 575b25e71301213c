#include "DecoderHelper.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace av {

namespace {

// Takes frames until the codec wants input (EAGAIN) or has no more (AVERROR_EOF).
void receiveAll(AVCodecContext* context, int64_t packetPts, const DecoderHelper::FrameHandler& onFrame) {
    for (;;) {
        ffmpeg::SharedFrame frame = ffmpeg::Util::newSharedFrame();
        if (!frame || avcodec_receive_frame(context, frame.get()) != 0) {
            return;
        }
        frame->pts = DecoderHelper::frameTime(frame.get(), packetPts);
        onFrame(frame);
    }
}

// Parameters of one stream with its extra data copied (with FFmpeg's zero padding); null when
// out of memory.
ffmpeg::AVCodecParametersPtr newParameters(AVMediaType type, int codec, const ByteBuffer& extraData) {
    ffmpeg::AVCodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters) {
        return nullptr;
    }
    parameters->codec_type = type;
    parameters->codec_id = static_cast<AVCodecID>(codec);
    if (!extraData.empty()) {
        const size_t size = extraData.size();
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata) {
            return nullptr;
        }
        std::memcpy(parameters->extradata, extraData.data(), size);
        parameters->extradata_size = static_cast<int>(size);
    }
    return parameters;
}

}  // namespace

ffmpeg::AVCodecContextPtr DecoderHelper::allocContext(const AVCodecParameters& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codec_id);
    if (!codec) {
        return nullptr;
    }
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), &stream) < 0) {
        return nullptr;
    }
    context->pkt_timebase = AVRational{1, 1000000};
    return context;
}

ffmpeg::AVCodecContextPtr DecoderHelper::allocContext(const MediaFormat& format, AVMediaType type,
                                                     const AVCodecParameters* stream) {
    const int codec = type == AVMEDIA_TYPE_VIDEO ? format.codec : format.audioCodec;
    // A number FFmpeg does not know is no codec id at all: it is never stored as one.
    if (avcodec_find_decoder(static_cast<AVCodecID>(codec)) == nullptr) {
        return nullptr;
    }
    ffmpeg::AVCodecParametersPtr described;
    if (!stream || stream->codec_id != codec) {
        described = type == AVMEDIA_TYPE_VIDEO ? videoParameters(format) : audioParameters(format);
        stream = described.get();
    }
    return stream ? allocContext(*stream) : nullptr;
}

ffmpeg::AVCodecParametersPtr DecoderHelper::videoParameters(const MediaFormat& format) {
    ffmpeg::AVCodecParametersPtr parameters = newParameters(AVMEDIA_TYPE_VIDEO, format.codec, format.videoProp);
    if (parameters) {
        parameters->width = format.width;
        parameters->height = format.height;
    }
    return parameters;
}

ffmpeg::AVCodecParametersPtr DecoderHelper::audioParameters(const MediaFormat& format) {
    ffmpeg::AVCodecParametersPtr parameters =
        newParameters(AVMEDIA_TYPE_AUDIO, format.audioCodec, format.audioConfig);
    if (parameters) {
        if (format.channels > 0) {
            av_channel_layout_default(&parameters->ch_layout, format.channels);
        }
        parameters->sample_rate = format.sampleRate;
    }
    return parameters;
}

int64_t DecoderHelper::frameTime(const AVFrame* frame, int64_t packetPts) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : packetPts;
}

int DecoderHelper::decode(AVCodecContext* context, const AVPacket& packet, const FrameHandler& onFrame) {
    if (packet.size <= 0 && packet.side_data_elems == 0) {
        return AVERROR(EINVAL);
    }
    int rc = avcodec_send_packet(context, &packet);
    if (rc == AVERROR(EAGAIN)) {
        // Output still inside the codec blocks new input: take it, then send again.
        receiveAll(context, packet.pts, onFrame);
        rc = avcodec_send_packet(context, &packet);
    }
    // Even a packet that does not decode lets frames already inside the codec out.
    receiveAll(context, packet.pts, onFrame);
    return rc;
}

void DecoderHelper::drain(AVCodecContext* context, const FrameHandler& onFrame) {
    // Every frame is taken after each send, so the codec has room for the end marker.
    if (avcodec_send_packet(context, nullptr) == 0) {
        receiveAll(context, AV_NOPTS_VALUE, onFrame);
    }
    // A drained codec refuses every later packet until it is reset.
    avcodec_flush_buffers(context);
}

}  // namespace av
