#include "CFileMediaSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "FfmpegUtil.h"
#include "FileSinkFinisher.h"
#include "LogCapture.h"
#include "MediaEvent.h"
#include "MediaFixtures.h"

namespace {

using av::CFileMediaSink;
using testsupport::ClipSpec;
using testsupport::EncodedPacket;

struct StreamInfo {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    int extradataSize = 0;
    AVRational timeBase{0, 1};
    std::vector<int64_t> pts, dts;  // in the stream's time base, file order
    int decodedFrames = 0;
    int64_t decodedSamples = 0;
    int decodeErrors = 0;
};

struct FileInfo {
    bool opened = false;
    std::vector<StreamInfo> streams;
};

// Reopens a written file with FFmpeg and decodes every stream completely.
FileInfo probe(const std::string& path) {
    FileInfo info;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return info;
    ffmpeg::AVFormatInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return info;
    info.opened = true;

    std::vector<ffmpeg::AVCodecContextPtr> decoders;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        StreamInfo s;
        s.type = st->codecpar->codec_type;
        s.codec = st->codecpar->codec_id;
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        s.extradataSize = st->codecpar->extradata_size;
        s.timeBase = st->time_base;
        info.streams.push_back(s);
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(ctx.get(), st->codecpar);
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0) ctx.reset();
        decoders.push_back(std::move(ctx));
    }
    ffmpeg::AVPacketPtr pkt = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame(av_frame_alloc());
    auto receive = [&](int index) {
        while (avcodec_receive_frame(decoders[index].get(), frame.get()) == 0) {
            ++info.streams[index].decodedFrames;
            info.streams[index].decodedSamples += frame->nb_samples;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++info.streams[index].decodeErrors;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        const int index = pkt->stream_index;
        info.streams[index].pts.push_back(pkt->pts);
        info.streams[index].dts.push_back(pkt->dts);
        if (decoders[index]) {
            if (avcodec_send_packet(decoders[index].get(), pkt.get()) < 0) ++info.streams[index].decodeErrors;
            receive(index);
        }
        av_packet_unref(pkt.get());
    }
    for (size_t i = 0; i < decoders.size(); ++i) {
        if (!decoders[i]) continue;
        avcodec_send_packet(decoders[i].get(), nullptr);
        receive(static_cast<int>(i));
    }
    return info;
}

std::shared_ptr<AVPacket> shared(const EncodedPacket& e, int streamIndex) {
    std::shared_ptr<AVPacket> p = ffmpeg::Util::newSharedPacket();
    EXPECT_GE(av_new_packet(p.get(), static_cast<int>(e.data.size())), 0);
    std::memcpy(p->data, e.data.data(), e.data.size());
    p->pts = e.pts_us;
    p->dts = e.dts_us;
    p->stream_index = streamIndex;
    if (e.key) p->flags |= AV_PKT_FLAG_KEY;
    return p;
}

// Video and audio packets of one clip, merged in time order as a player reads them.
struct Clip {
    ClipSpec spec;
    std::vector<EncodedPacket> video, audio;
    av::MediaFormat format;

    explicit Clip(const ClipSpec& s) : spec(s) {
        if (spec.video) {
            video = testsupport::encodeH264(spec);
            const std::vector<uint8_t> extradata = testsupport::h264Extradata(spec);
            format.codec = AV_CODEC_ID_H264;
            format.width = spec.width;
            format.height = spec.height;
            format.framerate = spec.fps;
            format.setVideoProp(extradata.data(), static_cast<unsigned>(extradata.size()));
        }
        if (spec.audio) {
            audio = testsupport::encodeAudio(spec);
            const bool aac = spec.audioCodec == ClipSpec::Audio::Aac;
            format.audioCodec = aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_ALAW;
            format.channels = spec.channels;
            format.sampleRate = spec.sampleRate;
            if (aac) {
                const std::vector<uint8_t> config = testsupport::aacExtradata(spec);
                format.setAudioConfig(config.data(), static_cast<unsigned>(config.size()));
            }
        }
    }

    // Packets [from, to) of the video (by index), with the audio of the same time span.
    std::vector<std::shared_ptr<AVPacket>> packets(size_t from = 0, size_t to = SIZE_MAX) const {
        std::vector<std::shared_ptr<AVPacket>> out;
        to = std::min(to, video.size());
        const int64_t begin = spec.video && from < video.size() ? video[from].dts_us : INT64_MIN;
        const int64_t end = spec.video && to < video.size() ? video[to].dts_us : INT64_MAX;
        size_t a = 0;
        while (a < audio.size() && audio[a].dts_us < begin) ++a;
        for (size_t v = from; v < to; ++v) {
            while (a < audio.size() && audio[a].dts_us <= video[v].dts_us) out.push_back(shared(audio[a++], 1));
            out.push_back(shared(video[v], 0));
        }
        while (a < audio.size() && audio[a].dts_us < end) out.push_back(shared(audio[a++], 1));
        return out;
    }
};

// The recording of a whole clip: video and audio, every picture decodes.
void expectWholeClip(const std::string& path, const Clip& clip) {
    const FileInfo info = probe(path);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].decodedFrames, static_cast<int>(clip.video.size()));
}

void pushAll(CFileMediaSink& sink, const std::vector<std::shared_ptr<AVPacket>>& packets) {
    for (const auto& p : packets) sink.onMediaPacket(p);
}

// One whole recording: open, the format, every packet, close. False when the sink does not open.
bool record(const std::string& path, const av::MediaFormat& format,
            const std::vector<std::shared_ptr<AVPacket>>& packets) {
    CFileMediaSink sink;
    if (!sink.open(path.c_str())) return false;
    sink.setFormat(format);
    pushAll(sink, packets);
    sink.close();
    return true;
}

// Shares `packet` under an owner that fulfils `released` once the sink lets go of it. The
// writer drops a packet only after writing it, so by then it and everything queued before
// it are in the muxer.
std::shared_ptr<AVPacket> watched(std::shared_ptr<AVPacket> packet, std::promise<void>& released) {
    AVPacket* raw = packet.get();
    return std::shared_ptr<AVPacket>(raw, [owner = std::move(packet), &released](AVPacket*) {
        released.set_value();
    });
}

double seconds(int64_t ts, AVRational tb) { return ts * av_q2d(tb); }

TEST(FileMediaSink, H264AndAacRecordingReopensWithBothStreams) {
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 1.0;
    const Clip clip(spec);
    ASSERT_EQ(clip.video.size(), 25u);
    testsupport::TempDir dir;
    const std::string path = dir.file("record.mp4");

    CFileMediaSink sink;
    ASSERT_TRUE(sink.open(path.c_str()));
    sink.setFormat(clip.format);
    pushAll(sink, clip.packets());
    sink.close();  // packets still queued here must reach this file

    const FileInfo info = probe(path);
    ASSERT_TRUE(info.opened);
    ASSERT_EQ(info.streams.size(), 2u);
    const StreamInfo& v = info.streams[0];
    EXPECT_EQ(v.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(v.width, 1280);
    EXPECT_EQ(v.height, 720);
    EXPECT_GT(v.extradataSize, 0);
    EXPECT_EQ(v.decodedFrames, 25) << "every packet, the last ones included";
    EXPECT_EQ(v.decodeErrors, 0);
    ASSERT_FALSE(v.pts.empty());
    EXPECT_EQ(v.pts.front(), 0);
    // 40 ms apart, whatever time base the muxer chose.
    EXPECT_NEAR(seconds(v.pts[1] - v.pts[0], v.timeBase), 0.040, 1e-4);

    const StreamInfo& a = info.streams[1];
    EXPECT_EQ(a.type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(a.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_GT(a.extradataSize, 0);
    EXPECT_EQ(a.decodeErrors, 0);
    // All of the second of audio, the encoder's last frames included.
    EXPECT_GE(a.decodedSamples, 44100);
    EXPECT_LE(a.decodedSamples, 44100 + 3 * 1024);
    EXPECT_FALSE(sink.isOpen());
}

TEST(FileMediaSink, ContainerFollowsTheExtension) {
    ClipSpec spec;
    spec.seconds = 0.6;
    const Clip clip(spec);
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        const char* formatName;  // as FFmpeg's demuxer reports it
    };
    const Case cases[] = {{"record.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                          {"record.mkv", "matroska,webm"},
                          {"record.ts", "mpegts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(record(path, clip.format, clip.packets()));

        AVFormatContext* raw = nullptr;
        ASSERT_GE(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
        ffmpeg::AVFormatInputPtr input(raw);
        EXPECT_STREQ(input->iformat->name, c.formatName);
        const FileInfo info = probe(path);
        ASSERT_EQ(info.streams.size(), 2u);
        EXPECT_EQ(info.streams[0].decodedFrames, static_cast<int>(clip.video.size()));
        EXPECT_EQ(info.streams[0].decodeErrors, 0);
        EXPECT_EQ(info.streams[1].codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(info.streams[1].decodeErrors, 0);
        EXPECT_GE(info.streams[1].decodedSamples, 44100 * 6 / 10);
    }
}

TEST(FileMediaSink, SetFileGivesTwoPlayableFilesEachStartingAtZero) {
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 2.0;
    const Clip clip(spec);
    ASSERT_EQ(clip.video.size(), 50u);
    ASSERT_TRUE(clip.video[25].key) << "the second file starts with a picture";
    testsupport::TempDir dir;
    const std::string first = dir.file("first.mp4");
    const std::string second = dir.file("second.mp4");

    std::promise<void> firstHalfWritten;  // outlives the sink, which may still hold the packet
    CFileMediaSink sink;
    ASSERT_TRUE(sink.open(first.c_str()));
    sink.setFormat(clip.format);
    // The switch happens at the next packet the writer takes: let it write the first half.
    std::vector<std::shared_ptr<AVPacket>> firstHalf = clip.packets(0, 25);
    firstHalf.back() = watched(std::move(firstHalf.back()), firstHalfWritten);
    pushAll(sink, firstHalf);
    firstHalf.clear();
    ASSERT_EQ(firstHalfWritten.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(sink.setFile(second.c_str()), 0);
    EXPECT_EQ(sink.getFile(), second);
    pushAll(sink, clip.packets(25));
    sink.close();

    int frames = 0;
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        const FileInfo info = probe(path);
        ASSERT_TRUE(info.opened);
        ASSERT_EQ(info.streams.size(), 2u);
        const StreamInfo& v = info.streams[0];
        ASSERT_FALSE(v.pts.empty());
        EXPECT_EQ(v.pts.front(), 0);
        EXPECT_LE(v.dts.front(), 0) << "derived decoding times may start ahead of the first picture";
        EXPECT_EQ(v.decodeErrors, 0);
        EXPECT_EQ(v.decodedFrames, static_cast<int>(v.pts.size()));
        EXPECT_EQ(v.decodedFrames, 25) << "the switch lands on the first packet after it";
        frames += v.decodedFrames;
        EXPECT_EQ(info.streams[1].codec, AV_CODEC_ID_AAC);
        ASSERT_FALSE(info.streams[1].pts.empty());
        EXPECT_EQ(info.streams[1].pts.front(), 0);
    }
    EXPECT_EQ(frames, 50) << "no packet lost or doubled at the switch";
}

// A recording asked for between key frames starts at the next one: the host reads in the log
// that the file waits, once, and when it starts; so does the next file of a switch.
TEST(FileMediaSink, AFileThatWaitsForItsKeyFrameSaysSoOnceAndWhenItStarts) {
    ClipSpec spec;
    spec.seconds = 3.0;
    const Clip clip(spec);
    ASSERT_EQ(clip.video.size(), 75u);
    ASSERT_TRUE(clip.video[25].key && clip.video[50].key);
    testsupport::TempDir dir;
    const std::string first = dir.file("first.mp4");
    const std::string second = dir.file("second.mp4");
    rendertest::LogCapture log;

    std::promise<void> firstWritten;  // outlives the sink, which may still hold the packet
    CFileMediaSink sink;
    ASSERT_TRUE(sink.open(first.c_str()));
    sink.setFormat(clip.format);
    std::vector<std::shared_ptr<AVPacket>> firstPart = clip.packets(5, 30);
    firstPart.back() = watched(std::move(firstPart.back()), firstWritten);
    pushAll(sink, firstPart);
    firstPart.clear();
    ASSERT_EQ(firstWritten.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(log.countContaining(first + " starts at the next key frame."), 1);
    EXPECT_EQ(log.countContaining(first + " starts at 1.000 s."), 1);

    ASSERT_EQ(sink.setFile(second.c_str()), 0);
    pushAll(sink, clip.packets(30));
    sink.close();
    EXPECT_EQ(log.countContaining(second + " starts at the next key frame."), 1);
    EXPECT_EQ(log.countContaining(second + " starts at 2.000 s."), 1);
    EXPECT_EQ(log.countContaining("starts at the next key frame."), 2);
}

TEST(FileMediaSink, FormatWithoutPictureSizeDeclaresThePicturesOwnSize) {
    ClipSpec spec;
    spec.seconds = 0.4;
    spec.audio = false;
    const Clip clip(spec);
    av::MediaFormat sizeless = clip.format;
    sizeless.width = 0;
    sizeless.height = 0;
    testsupport::TempDir dir;
    const std::string path = dir.file("sizeless.mp4");

    ASSERT_TRUE(record(path, sizeless, clip.packets()));

    // The container's own description, before any decoder looks at the pictures.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    ffmpeg::AVFormatInputPtr input(raw);
    ASSERT_EQ(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->width, spec.width);
    EXPECT_EQ(input->streams[0]->codecpar->height, spec.height);
}

TEST(FileMediaSink, AudioOnlyFormatGivesOneAudioStream) {
    ClipSpec spec;
    spec.seconds = 1.0;
    const Clip clip(spec);
    av::MediaFormat audioOnly = clip.format;
    audioOnly.codec = 0;
    testsupport::TempDir dir;
    const std::string path = dir.file("audio.mp4");

    ASSERT_TRUE(record(path, audioOnly, clip.packets()));  // the video packets have nowhere to go

    const FileInfo info = probe(path);
    ASSERT_TRUE(info.opened);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(info.streams[0].codec, AV_CODEC_ID_AAC);
    EXPECT_GE(info.streams[0].decodedSamples, 44100);
}

TEST(FileMediaSink, AlawAudioIsRecordedAsAac) {
    ClipSpec spec;
    spec.seconds = 1.0;
    spec.audioCodec = ClipSpec::Audio::Alaw;
    spec.sampleRate = 8000;
    spec.channels = 1;
    const Clip clip(spec);
    testsupport::TempDir dir;
    const std::string path = dir.file("alaw.mp4");

    ASSERT_TRUE(record(path, clip.format, clip.packets()));

    const FileInfo info = probe(path);
    ASSERT_EQ(info.streams.size(), 2u);
    const StreamInfo& a = info.streams[1];
    EXPECT_EQ(a.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(a.sampleRate, 8000);
    EXPECT_EQ(a.channels, 1);
    EXPECT_GE(a.decodedSamples, 8000);
    EXPECT_EQ(info.streams[0].decodedFrames, 25);
}

TEST(FileMediaSink, VideoTimesAreRebasedAndBFramesKeepTheirOrder) {
    struct Case {
        const char* name;
        bool bframes;
        int64_t offset_us;  // added to every timestamp of the source
        bool dropDts;       // pushed packets carry only a presentation time
        bool sameDts;       // packet files: the decoding time is the presentation time
    };
    const Case cases[] = {
        {"source starting at 0", false, 0, false, false},
        {"source starting late", false, 3600000000LL, false, false},
        {"B-frames", true, 0, false, false},
        {"B-frames, late start", true, 5000000, false, false},
        {"no decoding times", false, 1000000, true, false},
        {"B-frames, no decoding times", true, 1000000, true, false},
        {"B-frames, decoding time = presentation time", true, 0, false, true},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec spec;
        spec.seconds = 1.0;
        spec.audio = false;
        spec.bframes = c.bframes;
        const Clip clip(spec);
        const std::string path = dir.file(std::string(c.name) + ".mp4");

        const auto packets = clip.packets();
        for (const auto& p : packets) {
            p->pts += c.offset_us;
            p->dts = c.dropDts ? AV_NOPTS_VALUE : c.sameDts ? p->pts : p->dts + c.offset_us;
        }
        ASSERT_TRUE(record(path, clip.format, packets));

        const FileInfo info = probe(path);
        ASSERT_EQ(info.streams.size(), 1u);
        const StreamInfo& v = info.streams[0];
        ASSERT_EQ(v.pts.size(), clip.video.size());
        EXPECT_EQ(v.decodedFrames, static_cast<int>(clip.video.size()));
        EXPECT_EQ(v.decodeErrors, 0);
        // Written relative to the first decoding time, presentation kept apart from it; without
        // decoding times of their own, relative to the first picture.
        const bool derived = c.dropDts || c.sameDts;
        const int64_t base = clip.video[0].dts_us;
        for (size_t i = 1; i < v.dts.size(); ++i) {
            ASSERT_LT(v.dts[i - 1], v.dts[i]) << "packet " << i;
        }
        for (size_t i = 0; i < v.pts.size(); ++i) {
            ASSERT_LE(v.dts[i], v.pts[i]) << "packet " << i;
            const int64_t wantPts = clip.video[i].pts_us - (derived ? clip.video[0].pts_us : base);
            ASSERT_NEAR(seconds(v.pts[i], v.timeBase), wantPts / 1e6, 1e-4) << "packet " << i;
        }
        if (c.bframes) {
            bool reordered = false;
            for (size_t i = 0; i < v.pts.size(); ++i) reordered = reordered || v.pts[i] != v.dts[i];
            EXPECT_TRUE(reordered);
        }
    }
}

// A source clock that starts again (an RTSP play after a pause re-bases the times by seconds or
// by less than a frame) or jumps, anywhere in a GOP, packets with presentation times only or
// with decoding time = presentation time: every picture is in the file and decodes without a
// timestamp error. The store's channels take the same input by the same rule.
TEST(FileMediaSink, APictureOnARestartedClockIsKeptAnywhereInAGop) {
    struct Jump {
        bool bframes;
        int64_t jump_us;
    };
    const Jump jumps[] = {{true, 21000000}, {true, -5000000}, {false, -5000000}, {false, -1000000}, {false, -60000}};
    constexpr int kGop = 12;
    testsupport::TempDir dir;
    for (const Jump& jump : jumps) {
        ClipSpec spec;
        spec.seconds = 2.0;
        spec.gop = kGop;
        spec.audio = false;
        spec.bframes = jump.bframes;
        const Clip clip(spec);
        for (bool sameDts : {false, true}) {
            for (int position : {1, 2, 3, 6, 11}) {
                SCOPED_TRACE(::testing::Message() << (jump.bframes ? "B-frames" : "in order") << ", jump " << jump.jump_us
                                                  << " us at picture " << position << (sameDts ? ", dts = pts" : ""));
                const std::string path = dir.file("jump.mp4");
                auto packets = clip.packets();
                for (size_t i = 0; i < packets.size(); ++i) {
                    if (i >= size_t(kGop + position)) packets[i]->pts += jump.jump_us;
                    packets[i]->dts = sameDts ? packets[i]->pts : AV_NOPTS_VALUE;
                }
                ASSERT_TRUE(record(path, clip.format, packets));
                const FileInfo info = probe(path);
                ASSERT_EQ(info.streams.size(), 1u);
                const StreamInfo& v = info.streams[0];
                EXPECT_EQ(v.pts.size(), clip.video.size());
                EXPECT_EQ(v.decodedFrames, static_cast<int>(clip.video.size()));
                EXPECT_EQ(v.decodeErrors, 0);
                for (size_t i = 1; i < v.dts.size(); ++i) EXPECT_LT(v.dts[i - 1], v.dts[i]) << "packet " << i;
                for (size_t i = 0; i < v.dts.size(); ++i) EXPECT_LE(v.dts[i], v.pts[i]) << "packet " << i;
            }
        }
    }
}

// Recording across a seek: the file's decoding times go on one frame after the last packet
// before it, whether the source's went back or ahead, told of the seek or not.
TEST(FileMediaSink, RecordingAcrossASeekContinuesTheFile) {
    struct Case {
        const char* name;
        bool bframes;
        size_t resumeAt;  // first video packet after the seek; the seek comes after packet 19
        bool told;        // the sink hears of the seek (onMediaEvent)
    };
    const Case cases[] = {
        {"back", false, 10, false},
        {"back, B-frames", true, 10, false},
        {"back, told", false, 10, true},
        {"ahead, told", false, 40, true},
        {"ahead, told, B-frames", true, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec spec;
        spec.seconds = 2.0;
        spec.audio = false;
        spec.gop = 10;
        spec.bframes = c.bframes;
        const Clip clip(spec);
        testsupport::TempDir dir;
        const std::string path = dir.file("seek.mp4");
        const std::vector<std::shared_ptr<AVPacket>> before = clip.packets(0, 20);
        const std::vector<std::shared_ptr<AVPacket>> after = clip.packets(c.resumeAt, clip.video.size());
        {
            CFileMediaSink sink;
            ASSERT_TRUE(sink.open(path.c_str()));
            sink.setFormat(clip.format);
            pushAll(sink, before);
            if (c.told) {
                sink.onMediaEvent(av::MEDIA_EVENT_SEEKED);
            }
            pushAll(sink, after);
            sink.close();
        }

        const FileInfo info = probe(path);
        ASSERT_EQ(info.streams.size(), 1u);
        const StreamInfo& v = info.streams[0];
        ASSERT_EQ(v.dts.size(), before.size() + after.size()) << "no packet after the seek is lost";
        for (size_t i = 1; i < v.dts.size(); ++i) {
            ASSERT_LT(v.dts[i - 1], v.dts[i]) << "packet " << i;
        }
        EXPECT_NEAR(seconds(v.dts[20] - v.dts[19], v.timeBase), 1.0 / spec.fps, 1e-3) << "no gap at the seek";
        EXPECT_EQ(v.decodedFrames, static_cast<int>(v.dts.size()));
        EXPECT_EQ(v.decodeErrors, 0);
    }
}

// A packet of stream -1 (a peer's stream byte 0xFF, a pushed media index of -1) is not a seek:
// the gap the source left before the next video packet stays in the file.
TEST(FileMediaSink, AStreamIndexOfMinusOneIsNotASeek) {
    ClipSpec spec;
    spec.seconds = 1.0;
    spec.audio = false;
    spec.gop = 10;
    spec.bframes = true;  // decoding times of their own, which the file keeps
    const Clip clip(spec);
    testsupport::TempDir dir;
    const std::string path = dir.file("gap.mp4");
    std::vector<std::shared_ptr<AVPacket>> packets = clip.packets(0, 10);
    std::shared_ptr<AVPacket> stray = ffmpeg::Util::newSharedPacket();
    ASSERT_GE(av_new_packet(stray.get(), 4), 0);
    stray->stream_index = -1;
    stray->pts = stray->dts = clip.video[12].dts_us;
    packets.push_back(stray);
    // Five pictures missing: the next one is due six intervals after the last.
    const std::vector<std::shared_ptr<AVPacket>> after = clip.packets(15, clip.video.size());
    packets.insert(packets.end(), after.begin(), after.end());
    ASSERT_TRUE(record(path, clip.format, packets));

    const FileInfo info = probe(path);
    ASSERT_EQ(info.streams.size(), 1u);
    const StreamInfo& v = info.streams[0];
    ASSERT_EQ(v.dts.size(), 10 + after.size());
    EXPECT_NEAR(seconds(v.dts[10] - v.dts[9], v.timeBase), 6.0 / spec.fps, 1e-3) << "the gap is kept";
}

// Hostile decoding times at the ends of the range are clamped, never overflowed.
TEST(FileMediaSink, TimestampsAtTheEndsOfTheRangeDoNotOverflow) {
    ClipSpec spec;
    spec.seconds = 0.4;
    spec.audio = false;
    const Clip clip(spec);
    testsupport::TempDir dir;
    const int64_t times[] = {INT64_MIN + 1, INT64_MAX, INT64_MIN + 2, 0, INT64_MAX - 1, 40000};
    std::vector<std::shared_ptr<AVPacket>> packets = clip.packets();
    ASSERT_GE(packets.size(), std::size(times));
    packets.resize(std::size(times));
    for (size_t i = 0; i < packets.size(); ++i) {
        packets[i]->pts = packets[i]->dts = times[i];
        packets[i]->duration = i % 2 == 0 ? INT64_MAX : 0;
    }
    for (bool seekAt3 : {false, true}) {
        SCOPED_TRACE(seekAt3 ? "with a seek" : "without a seek");
        const std::string path = dir.file(seekAt3 ? "seek.mp4" : "plain.mp4");
        CFileMediaSink sink;
        ASSERT_TRUE(sink.open(path.c_str()));
        sink.setFormat(clip.format);
        for (size_t i = 0; i < packets.size(); ++i) {
            if (seekAt3 && i == 3) sink.onMediaEvent(av::MEDIA_EVENT_SEEKED);
            sink.onMediaPacket(packets[i]);
        }
        sink.close();
        EXPECT_TRUE(probe(path).opened);
    }
}

TEST(FileMediaSink, PacketsWithoutAnyTimestampAreDropped) {
    ClipSpec spec;
    spec.seconds = 0.4;
    spec.audio = false;
    spec.gop = 1;
    const Clip clip(spec);
    testsupport::TempDir dir;
    const std::string path = dir.file("stamps.mp4");
    const auto packets = clip.packets();
    packets[3]->pts = packets[3]->dts = AV_NOPTS_VALUE;
    ASSERT_TRUE(record(path, clip.format, packets));
    const FileInfo info = probe(path);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].pts.size(), packets.size() - 1);
}

TEST(FileMediaSink, NoFileWithoutNameOrFormatAndNoCrashForMissingDirectory) {
    ClipSpec spec;
    spec.seconds = 0.4;
    const Clip clip(spec);
    testsupport::TempDir dir;

    {  // packets while no format is known are dropped
        const std::string path = dir.file("no-format.mp4");
        ASSERT_TRUE(record(path, av::MediaFormat(), clip.packets()));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {  // no file name: nothing is written, however many packets come
        CFileMediaSink sink;
        ASSERT_TRUE(sink.open(nullptr));
        sink.setFormat(clip.format);
        pushAll(sink, clip.packets());
        sink.close();
        EXPECT_EQ(sink.getFile(), "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    {  // a directory that does not exist: every packet retries, nothing breaks
        const std::string path = dir.file("missing/record.mp4");
        CFileMediaSink sink;
        ASSERT_TRUE(sink.open(path.c_str()));
        EXPECT_TRUE(sink.isOpen());
        sink.setFormat(clip.format);
        pushAll(sink, clip.packets());
        EXPECT_TRUE(sink.isOpen());
        sink.close();
        EXPECT_FALSE(sink.isOpen());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {  // closing a sink that never opened
        CFileMediaSink sink;
        sink.close();
        EXPECT_FALSE(sink.isOpen());
    }
}

TEST(FileMediaSink, ReopeningStartsANewFileAndDestructionFinishesTheFile) {
    ClipSpec spec;
    spec.seconds = 0.4;
    const Clip clip(spec);
    testsupport::TempDir dir;
    const std::string first = dir.file("one.mp4");
    const std::string second = dir.file("two.mp4");
    {
        CFileMediaSink sink;
        ASSERT_TRUE(sink.open(first.c_str()));
        sink.setFormat(clip.format);
        pushAll(sink, clip.packets());
        ASSERT_TRUE(sink.open(second.c_str()));  // closes the first recording
        EXPECT_EQ(sink.getFile(), second);
        pushAll(sink, clip.packets());
    }  // destruction closes the second
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        expectWholeClip(path, clip);
    }
}

// Sinks handed to the finisher are written out whole, every packet queued before included, by
// the time it is destroyed (or waited for), while the caller went on at once.
TEST(FileMediaSink, TheFinisherWritesOutEveryFileHandedOverBeforeItEnds) {
    ClipSpec spec;
    spec.seconds = 0.4;
    const Clip clip(spec);
    testsupport::TempDir dir;
    const std::string waited = dir.file("waited.mp4");
    const std::string ended = dir.file("ended.mp4");
    {
        av::FileSinkFinisher finisher;
        for (const std::string& path : {waited, ended}) {
            auto sink = std::make_shared<CFileMediaSink>();
            ASSERT_TRUE(sink->open(path.c_str()));
            sink->setFormat(clip.format);
            pushAll(*sink, clip.packets());
            finisher.finish(std::move(sink));
            if (path == waited) {
                finisher.waitIdle();
                expectWholeClip(waited, clip);
            }
        }
    }  // destruction finishes the second
    expectWholeClip(ended, clip);
}

}  // namespace
