/*
 * Demuxes a file with FFmpeg and decodes its best video stream to the end, filling in a report on
 * the way. Each early return hands back what was learnt so far, so a file that cannot be opened
 * leaves the flags and counts at their defaults. Audio is only looked for, not decoded.
 */
#include "ReadBack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FfmpegUtil.h"

namespace storetest {

FileReport readBack(const std::string& path)
{
    FileReport report;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return report;
    ffmpeg::AVFormatInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return report;
    report.opened = true;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    report.hasAudio = audio >= 0;
    if (video < 0) return report;
    report.hasVideo = true;

    const AVCodecParameters* par = input->streams[video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffmpeg::AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), par);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return report;

    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    // Below any real timestamp, so the first one passes both checks. For 0, 40, 40 the second 40
    // clears dtsIncreasing but leaves dtsNonDecreasing set.
    int64_t lastDts = INT64_MIN;
    const auto drain = [&]() {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            ++report.decodedFrames;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++report.decodeErrors;
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            ++report.videoPackets;
            if (packet->flags & AV_PKT_FLAG_KEY) ++report.keyPackets;
            if (packet->dts != AV_NOPTS_VALUE) {
                if (packet->dts <= lastDts) report.dtsIncreasing = false;
                if (packet->dts < lastDts) report.dtsNonDecreasing = false;
                lastDts = packet->dts;
            }
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) ++report.decodeErrors;
            drain();
        }
        // Packets of other streams are released here too, since the next read reuses the same
        // packet.
        av_packet_unref(packet.get());
    }
    // A null packet starts draining; without it the frames the decoder still holds for reordering
    // would be missing from decodedFrames.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return report;
}

}  // namespace storetest
