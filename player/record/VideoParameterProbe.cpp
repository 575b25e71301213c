/*
 * Decodes one key frame in a temporary decoder and copies what the picture shows back into the
 * stream parameters. The parameters first configure the decoder and are then its target, so they
 * are written only once a frame has come out.
 */
#include "VideoParameterProbe.h"

#include "FfmpegUtil.h"

namespace av {

bool VideoParameterProbe::fill(AVCodecParameters* par, const AVPacket& key) {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        return false;
    }
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), par) < 0) {
        return false;
    }
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return false;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    if (!packet || !frame || av_packet_ref(packet.get(), &key) < 0) {
        return false;
    }
    avcodec_send_packet(context.get(), packet.get());
    // The null packet starts draining, so a decoder that holds pictures back for reordering gives
    // up this one without waiting for a second packet.
    avcodec_send_packet(context.get(), nullptr);
    if (avcodec_receive_frame(context.get(), frame.get()) < 0) {
        return false;
    }
    par->width = frame->width;
    par->height = frame->height;
    par->format = frame->format;
    par->sample_aspect_ratio = frame->sample_aspect_ratio;
    par->color_range = frame->color_range;
    par->color_primaries = frame->color_primaries;
    par->color_trc = frame->color_trc;
    par->color_space = frame->colorspace;
    par->chroma_location = frame->chroma_location;
    // Zero means the decoder reported no depth, so the value already in par stays.
    if (context->bits_per_raw_sample > 0) {
        par->bits_per_raw_sample = context->bits_per_raw_sample;
    }
    if (par->profile == FF_PROFILE_UNKNOWN) {
        par->profile = context->profile;
    }
    if (par->level == FF_LEVEL_UNKNOWN) {
        par->level = context->level;
    }
    return true;
}

}  // namespace av
