// Store writer benchmark: the packets of a generated 1920x1080 30 fps H.264 + AAC stream are
// written into program-stream, TS and MP4 files by the store's writers, and, in the same run,
// remuxed into the same containers by FFmpeg's own muxers alone (what "ffmpeg -c copy" does),
// so the writers' own cost shows beside the container's. The clip is written over and over,
// its timestamps moving on by its length each time, so every run takes at least a second.
// The runs of one round alternate between the writers; each figure is the median of the
// rounds. Prints packets per second for each, and each store writer's ratio to FFmpeg's
// remux into the same container (1.0: as fast; the median of the rounds' ratios), by wall
// time and by the CPU time of the writing thread, which a busy machine disturbs less.
//
// usage: bench_store_writer_bench [seconds of media, default 10] [rounds, default 7]
//                                 [seconds per run, default 1] [only the writers named so]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "AacHelper.h"
#include "CMediaWriter.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time and the CPU time of the calling thread (the muxers and the kernel's work for their
// writes run on it). On a busy machine the CPU time still tells the work done.
struct Timing {
    double wall_s = -1;  // below 0: the run failed
    double cpu_s = -1;
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class Stopwatch {
public:
    Timing elapsed() const
    {
        return Timing{std::chrono::duration<double>(Clock::now() - m_wall).count(), threadCpuSeconds() - m_cpu};
    }

private:
    Clock::time_point m_wall = Clock::now();
    double m_cpu = threadCpuSeconds();
};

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
    int64_t span_us = 0;        // added to every timestamp at each repetition
    int repeats = 1;            // times the clip is written in one run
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
    // The next repetition starts on a whole frame after the clip's last packet of either kind.
    const int64_t frame_us = 1000000 / s.spec.fps;
    const int64_t audioFrame_us = int64_t(1024) * 1000000 / s.spec.sampleRate;
    int64_t end_us = 0;
    for (const testsupport::EncodedPacket& p : s.video) end_us = std::max(end_us, p.pts_us + frame_us);
    for (const testsupport::EncodedPacket& p : s.audio) end_us = std::max(end_us, p.pts_us + audioFrame_us);
    s.span_us = (end_us + frame_us - 1) / frame_us * frame_us;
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

// Time to write every packet through one store writer.
Timing runStoreWriter(Stream& s, av::MediaFileFormat container, const std::string& path)
{
    bool ps = container == av::MEDIA_FILE_PS;
    MFormat format = formatOf(s, ps ? 90000 : 1000000);
    av::MediaWriter* writer = av::MediaWriterFactory::create(container);
    Stopwatch watch;
    writer->openFile(path.c_str(), &format);
    for (int r = 0; r < s.repeats; ++r) {
        const int64_t offset_us = r * s.span_us;
        for (const Packet& p : s.order) {
            const testsupport::EncodedPacket& e = *p.source;
            const int64_t pts_us = e.pts_us + offset_us;
            if (p.video) {
                int64_t pts = ps ? pts_us * 9 / 100 : pts_us;
                writer->writeVideoFrame(e.data.data(), int(e.data.size()), pts, e.key ? 1 : 0);
            } else {
                int64_t pts = ps ? av_rescale(pts_us, s.spec.sampleRate, 1000000) : pts_us;
                writer->writeAudioFrame(e.data.data(), int(e.data.size()), pts, 0);
            }
        }
    }
    av::MediaWriterFactory::destroy(writer);
    const Timing timing = watch.elapsed();
    std::remove(path.c_str());
    return timing;
}

// Time for FFmpeg's muxer alone to take the same packets (stream copy).
Timing runFfmpegRemux(Stream& s, const std::string& path)
{
    Stopwatch watch;
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str());
    if (!raw) return Timing();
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
    // The store's MP4 writer fragments its files; FFmpeg's muxer gets the same options. Such a
    // muxer takes no ADTS headers: "ffmpeg -c copy" needs its aac_adtstoasc filter for that.
    const bool mp4 = std::strcmp(raw->oformat->name, "mp4") == 0;
    AVDictionary* options = av::CMediaWriter::muxerOptions(*raw->oformat, true).release();
    const bool opened = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
                        avformat_write_header(raw, &options) >= 0;
    av_dict_free(&options);
    if (!opened) return Timing();
    AVBSFContext* filterRaw = nullptr;
    if (mp4) {
        if (av_bsf_alloc(av_bsf_get_by_name("aac_adtstoasc"), &filterRaw) < 0) return Timing();
    }
    std::unique_ptr<AVBSFContext, void (*)(AVBSFContext*)> adtsFilter(filterRaw, [](AVBSFContext* f) { av_bsf_free(&f); });
    if (adtsFilter) {
        avcodec_parameters_copy(adtsFilter->par_in, audio->codecpar);
        adtsFilter->time_base_in = audio->time_base;
        if (av_bsf_init(adtsFilter.get()) < 0) return Timing();
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    for (int r = 0; r < s.repeats; ++r) {
        const int64_t offset_us = r * s.span_us;
        for (const Packet& p : s.order) {
            const testsupport::EncodedPacket& e = *p.source;
            AVStream* stream = p.video ? video : audio;
            packet->data = const_cast<uint8_t*>(e.data.data());
            packet->size = int(e.data.size());
            packet->stream_index = stream->index;
            packet->pts = av_rescale_q(e.pts_us + offset_us, AVRational{1, 1000000}, stream->time_base);
            packet->dts = av_rescale_q((p.video ? e.dts_us : e.pts_us) + offset_us, AVRational{1, 1000000},
                                       stream->time_base);
            packet->flags = e.key ? AV_PKT_FLAG_KEY : 0;
            if (!p.video && adtsFilter) {
                if (av_bsf_send_packet(adtsFilter.get(), packet.get()) < 0) continue;
                while (av_bsf_receive_packet(adtsFilter.get(), packet.get()) == 0) {
                    packet->stream_index = audio->index;
                    av_interleaved_write_frame(raw, packet.get());
                }
                continue;
            }
            av_interleaved_write_frame(raw, packet.get());
        }
    }
    av_write_trailer(raw);
    output.reset();  // closes the file: its last bytes count too
    const Timing timing = watch.elapsed();
    std::remove(path.c_str());
    return timing;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    double runSeconds = argc > 3 ? std::atof(argv[3]) : 1.0;
    const std::string only = argc > 4 ? argv[4] : "";
    if (seconds <= 0) seconds = 10.0;
    if (rounds < 1) rounds = 1;
    if (runSeconds <= 0) runSeconds = 1.0;
    av_log_set_level(AV_LOG_ERROR);

    std::printf("generating %.1f s of 1920x1080 30 fps H.264 + AAC ...\n", seconds);
    Stream stream = makeStream(seconds);
    testsupport::TempDir dir;

    struct Row {
        const char* name;
        std::function<Timing()> run;
        int baseline;  // row of FFmpeg's remux into the same container; -1 for none
        std::vector<Timing> times;
    };
    std::vector<Row> rows = {
        {"store TS writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_TS, dir.file("s.ts")); }, 1, {}},
        {"FFmpeg remux TS (copy)", [&] { return runFfmpegRemux(stream, dir.file("f.ts")); }, -1, {}},
        {"store MP4 writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_MP4, dir.file("s.mp4")); }, 3, {}},
        {"FFmpeg remux MP4 (copy)", [&] { return runFfmpegRemux(stream, dir.file("f.mp4")); }, -1, {}},
        // FFmpeg's program-stream muxer takes no AAC: nothing to hold this one against.
        {"store PS writer", [&] { return runStoreWriter(stream, av::MEDIA_FILE_PS, dir.file("s.ps")); }, -1, {}},
    };
    // For profiling one writer, the others can be left out.
    auto selected = [&](const Row& row) { return std::string(row.name).find(only) != std::string::npos; };

    // Enough repetitions of the clip that even the fastest writer runs runSeconds; found from
    // one pass, then checked (and raised) on whole runs, which also warms every writer up.
    double fastest = 1e30;
    for (Row& row : rows) {
        const Timing t = selected(row) ? row.run() : Timing();
        if (t.wall_s > 0) fastest = std::min(fastest, t.wall_s);
    }
    stream.repeats = std::max(1, int(std::ceil(runSeconds * 1.3 / fastest)));
    for (int tries = 0; tries < 3; ++tries) {
        fastest = 1e30;
        for (Row& row : rows) {
            const Timing t = selected(row) ? row.run() : Timing();
            if (t.wall_s > 0) fastest = std::min(fastest, t.wall_s);
        }
        // With a margin: warmed-up runs come out faster than the ones that set the count.
        if (fastest >= runSeconds * 1.2) break;
        stream.repeats = int(std::ceil(stream.repeats * runSeconds * 1.3 / fastest));
    }
    const size_t packets = stream.order.size() * size_t(stream.repeats);
    std::printf("%zu packets a run (the clip's %zu video and %zu audio, %d times), median of %d rounds\n\n",
                packets, stream.video.size(), stream.audio.size(), stream.repeats, rounds);

    for (int round = 0; round < rounds; ++round) {
        // Each round starts at another row, so no writer always runs first.
        for (size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[(i + size_t(round)) % rows.size()];
            if (selected(row)) row.times.push_back(row.run());
        }
    }

    std::printf("%-26s %9s %12s %9s %12s %12s\n", "writer", "wall s", "packets/s", "CPU s", "ratio wall", "ratio CPU");
    for (const Row& row : rows) {
        if (row.times.empty()) continue;
        const bool failed = std::any_of(row.times.begin(), row.times.end(), [](const Timing& t) { return t.wall_s <= 0; });
        if (failed) {
            std::printf("%-26s %9s\n", row.name, "failed");
            continue;
        }
        std::vector<double> wall;
        std::vector<double> cpu;
        for (const Timing& t : row.times) {
            wall.push_back(t.wall_s);
            cpu.push_back(t.cpu_s);
        }
        std::printf("%-26s %9.3f %12.0f %9.3f", row.name, median(wall), double(packets) / median(wall), median(cpu));
        const Row* remux = row.baseline >= 0 ? &rows[size_t(row.baseline)] : nullptr;
        if (remux && remux->times.size() == row.times.size()) {
            // Packets per second of the store's writer over FFmpeg's, within each round (the
            // two ran one after the other), then the median of the rounds.
            std::vector<double> wallRatio;
            std::vector<double> cpuRatio;
            for (size_t r = 0; r < row.times.size(); ++r) {
                wallRatio.push_back(remux->times[r].wall_s / row.times[r].wall_s);
                cpuRatio.push_back(remux->times[r].cpu_s / row.times[r].cpu_s);
            }
            std::printf(" %12.2f %12.2f", median(wallRatio), median(cpuRatio));
        }
        std::printf("\n");
    }
    return 0;
}
