#include "HevcStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "FfmpegUtil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace storetest {

namespace {

// libx265 (Debian 12) keeps some of its encoder allocations after the encoder is closed; they
// are its own, not ours, so the leak checker looks away while it runs.
struct X265LeakScope {
    X265LeakScope()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~X265LeakScope()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

}  // namespace

std::vector<testsupport::EncodedPacket> encodeHevc(int frames, int keyInterval)
{
    std::vector<testsupport::EncodedPacket> out;
    X265LeakScope leakScope;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) return out;
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = 320;
    context->height = 240;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = keyInterval;
    context->max_b_frames = 0;
    const std::string params = "keyint=" + std::to_string(keyInterval) + ":min-keyint=" +
                               std::to_string(keyInterval) +
                               ":scenecut=0:bframes=0:slices=2:repeat-headers=1:log-level=none";
    av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;

    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
            testsupport::EncodedPacket encoded;
            encoded.data.assign(packet->data, packet->data + packet->size);
            encoded.pts_us = av_rescale_q(packet->pts, context->time_base, AVRational{1, 1000000});
            encoded.dts_us = av_rescale_q(packet->dts, context->time_base, AVRational{1, 1000000});
            encoded.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(encoded));
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, i));
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) break;
        drain();
    }
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return out;
}

}  // namespace storetest
