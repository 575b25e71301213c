// Store writer benchmark: the packets of a generated 1920x1080 30 fps H.264 + AAC stream are
// written into program-stream, TS and MP4 files by the store's writers, and, in the same run,
// remuxed into TS and MP4 by FFmpeg's own muxers alone (what "ffmpeg -c copy" does), so the
// writers' own cost shows beside the container's. Prints packets per second for each.
//
// usage: bench_store_writer_bench [seconds of media, default 10] [rounds, default 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "AacHelper.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Packet {
    bool video;
    const testsupport::EncodedPacket* source;
};

struct Stream {
    testsupport::ClipSpec spec;
    std::vector<testsupport::EncodedPacket> video;
    std::vector<testsupport::EncodedPacket> audio;  // with ADTS headers, as cameras send AAC
    std::vector<uint8_t> videoProp;
    std::vector<uint8_t> audioConfig;
    std::vector<Packet> order;  // interleaved by time
};

Stream makeStream(double seconds)
{
    Stream s;
    s.spec.width = 1920;
    s.spec.height = 1080;
    s.spec.fps = 30;
    s.spec.gop = 60;
    s.spec.seconds = seconds;
    s.spec.sampleRate = 48000;
    s.spec.channels = 2;
    s.video = testsupport::encodeH264(s.spec);
    s.audio = testsupport::encodeAudio(s.spec);
    s.videoProp = testsupport::h264Extradata(s.spec);
    s.audioConfig = testsupport::aacExtradata(s.spec);
    s.audio.erase(std::remove_if(s.audio.begin(), s.audio.end(),
                                 [](const testsupport::EncodedPacket& p) { return p.pts_us < 0; }),
                  s.audio.end());
    for (testsupport::EncodedPacket& p : s.audio) {
        std::vector<uint8_t> framed(av::AacHelper::kAdtsHeaderSize + p.data.size());
        av::AacHelper::makeAdtsHeader(1, s.spec.sampleRate, s.spec.channels, int(framed.size()),
                                      framed.data(), av::AacHelper::kAdtsHeaderSize);
        std::copy(p.data.begin(), p.data.end(), framed.begin() + av::AacHelper::kAdtsHeaderSize);
        p.data = std::move(framed);
    }
    size_t v = 0;
    size_t a = 0;
    while (v < s.video.size() || a < s.audio.size()) {
        bool takeVideo = a >= s.audio.size() ||
                         (v < s.video.size() && s.video[v].dts_us <= s.audio[a].pts_us);
        s.order.push_back(takeVideo ? Packet{true, &s.video[v++]} : Packet{false, &s.audio[a++]});
    }
    return s;
}

MFormat formatOf(Stream& s, int clockRate)
{
    MFormat f{};
    f.codec = AV_CODEC_ID_H264;
    f.width = s.spec.width;
    f.height = s.spec.height;
    f.framerate = s.spec.fps;
    f.clockRate = clockRate;
    f.audioCodec = AV_CODEC_ID_AAC;
    f.channels = s.spec.channels;
    f.sampleRate = s.spec.sampleRate;
    f.audioProfile = 1;
    f.audioRate = s.spec.sampleRate;
    f.vpropSize = int(s.videoProp.size());
    f.vprop = s.videoProp.data();
    f.configSize = int(s.audioConfig.size());
    f.config = s.audioConfig.data();
    return f;
}

// Seconds to write every packet through one store writer.
double runStoreWriter(Stream& s, av::MediaFileFormat container, const std::string& path)
{
    bool ps = container == av::MEDIA_FILE_PS;
    MFormat format = formatOf(s, ps ? 90000 : 1000000);
    av::MediaWriter* writer = av::MediaWriterFactory::create(container);
    Clock::time_point start = Clock::now();
    writer->openFile(path.c_str(), &format);
    for (const Packet& p : s.order) {
        const testsupport::EncodedPacket& e = *p.source;
        if (p.video) {
            int64_t pts = ps ? e.pts_us * 9 / 100 : e.pts_us;
            writer->writeVideoFrame(e.data.data(), int(e.data.size()), pts, e.key ? 1 : 0);
        } else {
            int64_t pts = ps ? av_rescale(e.pts_us, s.spec.sampleRate, 1000000) : e.pts_us;
            writer->writeAudioFrame(e.data.data(), int(e.data.size()), pts, 0);
        }
    }
    av::MediaWriterFactory::destroy(writer);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for FFmpeg's muxer alone to take the same packets (stream copy).
double runFfmpegRemux(Stream& s, const std::string& path)
{
    Clock::time_point start = Clock::now();
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str());
    ffmpeg::AVFormatOutputPtr output(raw);
    AVStream* video = avformat_new_stream(raw, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->width = s.spec.width;
    video->codecpar->height = s.spec.height;
    video->time_base = AVRational{1, 90000};
    video->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(s.videoProp.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(s.videoProp.begin(), s.videoProp.end(), video->codecpar->extradata);
    video->codecpar->extradata_size = int(s.videoProp.size());
    AVStream* audio = avformat_new_stream(raw, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_AAC;
    av_channel_layout_default(&audio->codecpar->ch_layout, s.spec.channels);
    audio->codecpar->sample_rate = s.spec.sampleRate;
    audio->time_base = AVRational{1, s.spec.sampleRate};
    audio->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(s.audioConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(s.audioConfig.begin(), s.audioConfig.end(), audio->codecpar->extradata);
    audio->codecpar->extradata_size = int(s.audioConfig.size());
    if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(raw, nullptr) < 0) {
        return -1;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    for (const Packet& p : s.order) {
        const testsupport::EncodedPacket& e = *p.source;
        AVStream* stream = p.video ? video : audio;
        packet->data = const_cast<uint8_t*>(e.data.data());
        packet->size = int(e.data.size());
        packet->stream_index = stream->index;
        packet->pts = av_rescale_q(e.pts_us, AVRational{1, 1000000}, stream->time_base);
        packet->dts = av_rescale_q(p.video ? e.dts_us : e.pts_us, AVRational{1, 1000000},
                                   stream->time_base);
        packet->flags = e.key ? AV_PKT_FLAG_KEY : 0;
        av_interleaved_write_frame(raw, packet.get());
    }
    av_write_trailer(raw);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double best(int rounds, const std::function<double()>& run)
{
    double fastest = 1e30;
    for (int i = 0; i < rounds; ++i) fastest = std::min(fastest, run());
    return fastest;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (seconds <= 0) seconds = 10.0;
    if (rounds < 1) rounds = 1;
    av_log_set_level(AV_LOG_ERROR);

    std::printf("generating %.1f s of 1920x1080 30 fps H.264 + AAC ...\n", seconds);
    Stream stream = makeStream(seconds);
    testsupport::TempDir dir;
    size_t packets = stream.order.size();
    std::printf("%zu packets (%zu video, %zu audio), best of %d rounds\n\n", packets,
                stream.video.size(), stream.audio.size(), rounds);
    std::printf("%-28s %12s %14s\n", "writer", "seconds", "packets/s");

    struct Row {
        const char* name;
        std::function<double()> run;
    } rows[] = {
        {"store PS writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_PS, dir.file("s.ps")); }},
        {"store TS writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_TS, dir.file("s.ts")); }},
        {"store MP4 writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_MP4, dir.file("s.mp4")); }},
        {"FFmpeg remux TS (copy)", [&] { return runFfmpegRemux(stream, dir.file("f.ts")); }},
        {"FFmpeg remux MP4 (copy)", [&] { return runFfmpegRemux(stream, dir.file("f.mp4")); }},
    };
    for (Row& row : rows) {
        double t = best(rounds, row.run);
        if (t <= 0) {
            std::printf("%-28s %12s %14s\n", row.name, "failed", "-");
            continue;
        }
        std::printf("%-28s %12.4f %14.0f\n", row.name, t, double(packets) / t);
    }
    return 0;
}
