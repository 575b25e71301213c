#include "DecoderHelper.h"

#include <cstring>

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

}  // namespace

ffmpeg::AVCodecContextPtr DecoderHelper::allocContext(int codecId, const ByteBuffer& extraData) {
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec) {
        return nullptr;
    }
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return nullptr;
    }
    context->pkt_timebase = AVRational{1, 1000000};
    if (!extraData.empty()) {
        const size_t size = extraData.size();
        auto* bytes = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!bytes) {
            return nullptr;
        }
        std::memcpy(bytes, extraData.data(), size);
        context->extradata = bytes;
        context->extradata_size = static_cast<int>(size);
    }
    return context;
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
