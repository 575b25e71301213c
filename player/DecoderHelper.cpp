/*
 * Prepares a decoder context without opening it, and gives a decoded frame its time stamp, falling
 * back on the packet's when FFmpeg has no estimate.
 */
#include "DecoderHelper.h"

#include <cstring>

namespace av {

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
        // FFmpeg's bit readers may run past the end of the data, hence the zeroed padding. The
        // context frees extradata itself, so the block must come from FFmpeg's allocator.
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

}  // namespace av
