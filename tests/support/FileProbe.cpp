/*
 * Reads a media file through libavformat and reports its streams, packets and, on request, what
 * FFmpeg's decoders make of them. probeFile goes through the file once: it describes the streams,
 * opens decoders in a vector indexed like the streams, then copies packets and feeds the decoders
 * as it reads. At the end it flushes the decoders, which may still hold frames. Timestamps stay in
 * the stream's time base until firstPts_us converts them.
 */
#include "FileProbe.h"

#include <map>

#include "FfmpegUtil.h"

namespace testsupport {

// Searches for the smallest pts instead of taking the first packet's, because packets are stored
// in decoding order and B-frames make the two differ. A pts of 3600 in a 1/90000 time base gives
// 40000.
int64_t ProbedStream::firstPts_us() const
{
    if (packets.empty()) return AV_NOPTS_VALUE;
    int64_t first = INT64_MAX;
    for (const ProbedPacket& packet : packets) {
        if (packet.pts != AV_NOPTS_VALUE && packet.pts < first) first = packet.pts;
    }
    if (first == INT64_MAX) return AV_NOPTS_VALUE;
    return av_rescale_q(first, timeBase, AVRational{1, 1000000});
}

// The pointer leads into streams, so it is good only while this object lives and the vector is
// unchanged; null when no stream has the type.
const ProbedStream* ProbedFile::find(AVMediaType type) const
{
    for (const ProbedStream& stream : streams) {
        if (stream.type == type) return &stream;
    }
    return nullptr;
}

namespace {

// Index of the first sample of channel 0 above a tenth of full scale; -1 when none.
int firstLoudSample(const AVFrame& frame)
{
    const uint8_t* plane = frame.extended_data[0];
    // Packed formats interleave the channels, so channel 0 of a stereo frame sits at values 0, 2,
    // 4; a planar format gives it a plane of its own.
    const int step = av_sample_fmt_is_planar(AVSampleFormat(frame.format)) ? 1 : frame.ch_layout.nb_channels;
    for (int i = 0; i < frame.nb_samples; ++i) {
        double value = 0;
        switch (frame.format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: value = reinterpret_cast<const int16_t*>(plane)[i * step] / 32768.0; break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: value = reinterpret_cast<const float*>(plane)[i * step]; break;
        default: return -1;
        }
        if (value > 0.1 || value < -0.1) return i;
    }
    return -1;
}

}  // namespace

ProbedFile probeFile(const std::string& path, bool decode, const char* demuxer)
{
    ProbedFile result;
    const AVInputFormat* forced = demuxer ? av_find_input_format(demuxer) : nullptr;
    AVFormatContext* raw = nullptr;
    // On failure libavformat frees the context itself, so the owning pointer takes it only after
    // success.
    if (avformat_open_input(&raw, path.c_str(), forced, nullptr) < 0) return result;
    ffmpeg::AVFormatInputPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return result;
    result.opened = true;
    result.formatName = raw->iformat->name;

    std::vector<ffmpeg::AVCodecContextPtr> decoders(raw->nb_streams);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVCodecParameters* par = raw->streams[i]->codecpar;
        ProbedStream stream;
        stream.type = par->codec_type;
        stream.codec = par->codec_id;
        stream.timeBase = raw->streams[i]->time_base;
        stream.width = par->width;
        stream.height = par->height;
        stream.sampleRate = par->sample_rate;
        stream.channels = par->ch_layout.nb_channels;
        stream.extradataSize = par->extradata_size;
        result.streams.push_back(stream);
        bool media = par->codec_type == AVMEDIA_TYPE_AUDIO || par->codec_type == AVMEDIA_TYPE_VIDEO;
        const AVCodec* codec = media ? avcodec_find_decoder(par->codec_id) : nullptr;
        if (!decode || !codec) continue;
        ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(context.get(), par);
        // A decoder that fails to open leaves its slot null: the packets are still recorded, but
        // nothing is decoded.
        if (avcodec_open2(context.get(), codec, nullptr) >= 0) decoders[i] = std::move(context);
    }

    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    auto drain = [&](unsigned index) {
        while (avcodec_receive_frame(decoders[index].get(), frame.get()) >= 0) {
            ProbedStream& stream = result.streams[index];
            ++stream.decodedFrames;
            stream.decodedPts.push_back(frame->best_effort_timestamp);
            if (frame->decode_error_flags) ++stream.decodeErrors;
            // silentSamples stays negative until a loud sample turns up, so later frames cannot
            // overwrite the first find. Two quiet frames of 1024 samples and a loud sample at 10
            // in the third give 2058.
            if (stream.type == AVMEDIA_TYPE_AUDIO && stream.silentSamples < 0) {
                int loud = firstLoudSample(*frame);
                if (loud >= 0) {
                    stream.silentSamples = stream.samplesBeforeFrame + loud;
                }
                stream.samplesBeforeFrame += frame->nb_samples;
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        unsigned index = unsigned(packet->stream_index);
        ProbedPacket probed;
        probed.pts = packet->pts;
        probed.dts = packet->dts;
        probed.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        probed.data.assign(packet->data, packet->data + packet->size);
        result.streams[index].packets.push_back(std::move(probed));
        if (decoders[index]) {
            if (avcodec_send_packet(decoders[index].get(), packet.get()) < 0) {
                ++result.streams[index].decodeErrors;
            }
            drain(index);
        }
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (!decoders[i]) continue;
        // A null packet starts the flush, which releases frames held back for reordering.
        avcodec_send_packet(decoders[i].get(), nullptr);
        drain(i);
    }
    return result;
}

}  // namespace testsupport
