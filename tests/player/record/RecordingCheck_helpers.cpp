/*
 * Reads a recorded file back in two ways, so that a test can judge it. One way opens the file with
 * FFmpeg directly, decodes its best video stream and tallies packets, pictures, key flags and
 * errors. The other drains a file through the player's own source into a list of packets. A search
 * by time in that list gives the bounds of a span, which a test can hand to a sink and later
 * compare with what the direct check found.
 */
#include "RecordingCheck.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "CMediaSource.h"
#include "FfmpegUtil.h"

namespace recordtest {

// Failures are told by `opened` alone: it stays false when the video decoder cannot be set up,
// although `hasAudio` and `codec` may already be filled in by then.
RecordingCheck checkRecording(const std::string& path) {
    RecordingCheck check;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return check;
    }
    ffmpeg::AVFormatInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return check;
    }
    check.hasAudio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A file without video still counts as opened; its packet and picture counts stay at their
    // defaults.
    if (video < 0) {
        check.opened = true;
        return check;
    }
    const AVCodecParameters* par = input->streams[video]->codecpar;
    check.codec = par->codec_id;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffmpeg::AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return check;
    }
    check.opened = true;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    // One packet may release no picture or several, because a decoder can hold pictures back for
    // reordering. So each send is followed by receiving until the decoder has nothing more to
    // give.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            ++check.decoded;
            check.keyPictures += frame->key_frame ? 1 : 0;
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
                ++check.decodeErrors;
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (check.packets == 0) {
                check.firstIsKey = key;
            }
            ++check.packets;
            check.keyPackets += key ? 1 : 0;
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) {
                ++check.decodeErrors;
            }
            receive();
        }
        av_packet_unref(packet.get());
    }
    // The null packet starts draining. Without it the pictures still held for reordering would
    // never come out, and `decoded` would fall short of `packets`.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return check;
}

SourceRead readWithSource(const std::string& path) {
    SourceRead read;
    av::CMediaSource source;
    if (source.open(path, "") != 0) {
        return read;
    }
    read.opened = true;
    source.getFormat(read.format);
    for (;;) {
        // A new packet for each read, since the list keeps the earlier ones alive through shared
        // ownership.
        std::shared_ptr<AVPacket> packet = ffmpeg::Util::newSharedPacket();
        const int rc = source.read(*packet);
        // This code means no packet this time, so the read is repeated. Any other non-zero result
        // ends the list, whether it is the end of the file or an error.
        if (rc == -11) {
            continue;
        }
        if (rc != 0) {
            break;
        }
        read.packets.push_back(packet);
    }
    return read;
}

// Compares decoding times, the order in which packets are stored. With video at 0, 40000 and
// 80000, a `t_us` of 50000 gives the packet at 80000. When none is late enough the list size is
// returned, which works as an end bound.
size_t firstVideoAtOrAfter(const SourceRead& read, int64_t t_us) {
    for (size_t i = 0; i < read.packets.size(); ++i) {
        const AVPacket& p = *read.packets[i];
        if (p.stream_index == 0 && p.dts != AV_NOPTS_VALUE && p.dts >= t_us) {
            return i;
        }
    }
    return read.packets.size();
}

}  // namespace recordtest
