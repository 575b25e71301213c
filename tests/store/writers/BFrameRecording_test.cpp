// Streams with B-frames reach the store with presentation times only (MPacket, Annex B given to
// a channel). Every picture must reach the MP4, TS and PS files and decode in FFmpeg; streams
// without B-frames keep decoding time = presentation time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "AacHelper.h"
#include "FfmpegUtil.h"
#include "FileProbe.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

constexpr int64_t kMicroseconds = 1000000;

// One encoded test stream. The format built by formatOf points into videoProp and audioConfig, so
// a clip has to outlive its formats.
struct Clip {
    testsupport::ClipSpec spec;
    std::vector<testsupport::EncodedPacket> video;  // Annex B, parameter sets in key frames
    std::vector<uint8_t> videoProp;                 // the first key frame's SPS and PPS
    std::vector<testsupport::EncodedPacket> audio;  // AAC with ADTS headers
    std::vector<uint8_t> audioConfig;
};

// The SPS and PPS units (start codes included) of an Annex B access unit.
std::vector<uint8_t> parameterSets(const std::vector<uint8_t>& unit)
{
    std::vector<size_t> starts;
    // The bound keeps unit[i + 3], the byte with the unit's type, inside the buffer. In 00 00 00
    // 01 67 the match is at index 1, and 0x67 & 0x1F gives 7, an SPS; 0x68 gives 8, a PPS.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i);
    }
    std::vector<uint8_t> sets;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        // A unit runs to the next three-byte start code. If that code has four bytes, its leading
        // zero ends up at the tail of this unit, where Annex B allows zeros.
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : unit.size();
        const int type = unit[begin + 3] & 0x1F;
        if (type == 7 || type == 8) {
            // Turns the three-byte start code of the copied range into the four-byte form.
            sets.push_back(0);
            sets.insert(sets.end(), unit.begin() + long(begin), unit.begin() + long(end));
        }
    }
    return sets;
}

// H.264 from libx264 with its own defaults (three B-frames, adaptive, as a pyramid), as files
// and many cameras carry it; or the same without B-frames.
std::vector<testsupport::EncodedPacket> encodeX264(const testsupport::ClipSpec& spec, bool bframes)
{
    std::vector<testsupport::EncodedPacket> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // Without libx264 the result is empty, and the tests stop at their first check of the clip.
    if (!codec) return out;
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so the frame number can serve as the timestamp.
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->gop_size = spec.gop;
    c->thread_count = 1;
    if (!bframes) c->max_b_frames = 0;
    // The global header flag is left unset, so libx264 writes SPS and PPS into the key frames,
    // where parameterSets looks for them.
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return out;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    auto drain = [&] {
        while (avcodec_receive_packet(c.get(), packet.get()) >= 0) {
            testsupport::EncodedPacket e;
            // The bytes are copied because the packet is released and reused within this loop.
            e.data.assign(packet->data, packet->data + packet->size);
            e.pts_us = av_rescale_q(packet->pts, c->time_base, AVRational{1, int(kMicroseconds)});
            // With B-frames the first decoding times can be negative. They serve the tests for
            // ordering the input and are not passed to the store.
            e.dts_us = av_rescale_q(packet->dts, c->time_base, AVRational{1, int(kMicroseconds)});
            e.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(e));
            av_packet_unref(packet.get());
        }
    };
    const int frames = int(spec.seconds * spec.fps);
    for (int i = 0; i < frames; ++i) {
        AVFrame* frame = testsupport::makeVideoFrame(spec.width, spec.height, AV_PIX_FMT_YUV420P, i);
        frame->pts = i;
        avcodec_send_frame(c.get(), frame);
        av_frame_free(&frame);
        drain();
    }
    // A null frame flushes the encoder. Lookahead and B-frames keep pictures back, and without
    // this the end of the clip would be missing.
    avcodec_send_frame(c.get(), nullptr);
    drain();
    return out;
}

// Builds the same clip with or without B-frames, so that a difference in the results comes from
// the reordering. The audio is given ADTS headers here because the encoded packets are used as
// bare AAC payload.
Clip makeClip(bool bframes)
{
    Clip clip;
    clip.spec.seconds = 5.0;
    clip.spec.gop = 250;  // x264's default: one key frame for the whole clip
    clip.video = encodeX264(clip.spec, bframes);
    if (!clip.video.empty()) clip.videoProp = parameterSets(clip.video.front().data);
    clip.audio = testsupport::encodeAudio(clip.spec);
    clip.audioConfig = testsupport::aacExtradata(clip.spec);
    // Packets before time 0 are dropped, so the audio times start at 0 or later, which matters to
    // the channel test that passes them on unshifted.
    clip.audio.erase(std::remove_if(clip.audio.begin(), clip.audio.end(),
                                    [](const testsupport::EncodedPacket& p) { return p.pts_us < 0; }),
                     clip.audio.end());
    for (testsupport::EncodedPacket& p : clip.audio) {
        std::vector<uint8_t> framed(av::AacHelper::kAdtsHeaderSize + p.data.size());
        // The length in an ADTS header counts the header itself, so the size of the whole framed
        // packet is passed and not that of the payload.
        av::AacHelper::makeAdtsHeader(1, clip.spec.sampleRate, clip.spec.channels, int(framed.size()),
                                      framed.data(), av::AacHelper::kAdtsHeaderSize);
        std::copy(p.data.begin(), p.data.end(), framed.begin() + av::AacHelper::kAdtsHeaderSize);
        p.data = std::move(framed);
    }
    return clip;
}

// Pictures that come after a later one: the B-frames.
int reorderedPictures(const std::vector<testsupport::EncodedPacket>& video)
{
    // Input is in decoding order. For times 0, 120, 40, 80 the latest is 120 when 40 and 80
    // arrive, which gives 2. A stream without B-frames gives 0.
    int reordered = 0;
    int64_t latest = INT64_MIN;
    for (const testsupport::EncodedPacket& p : video) {
        if (p.pts_us < latest) ++reordered;
        latest = std::max(latest, p.pts_us);
    }
    return reordered;
}

// The returned format borrows the clip's buffers, which is why the clip is taken by non-const
// reference and must stay alive and unchanged while the format is used. clockRate has to match the
// unit of the video times given to the writer.
MFormat formatOf(Clip& clip, int clockRate)
{
    MFormat f{};
    f.codec = AV_CODEC_ID_H264;
    f.width = clip.spec.width;
    f.height = clip.spec.height;
    f.framerate = clip.spec.fps;
    f.clockRate = clockRate;
    f.vpropSize = int(clip.videoProp.size());
    f.vprop = clip.videoProp.data();
    f.audioCodec = AV_CODEC_ID_AAC;
    f.channels = clip.spec.channels;
    f.sampleRate = clip.spec.sampleRate;
    f.audioRate = clip.spec.sampleRate;
    f.audioProfile = 1;
    f.configSize = int(clip.audioConfig.size());
    f.config = clip.audioConfig.data();
    return f;
}

// Counts what FFmpeg reports as an error while it lives.
class FfmpegErrorCount {
public:
    FfmpegErrorCount()
    {
        // The counter is shared by all instances, so only one may live at a time: a second would
        // reset the first, and whichever is destroyed first would end the counting for both.
        s_errors = 0;
        av_log_set_callback(&FfmpegErrorCount::callback);
    }
    ~FfmpegErrorCount() { av_log_set_callback(av_log_default_callback); }
    int errors() const { return s_errors; }

private:
    static void callback(void* object, int level, const char* format, va_list args)
    {
        // Lower levels are more severe, so this takes in fatal and panic messages as well. The
        // message is still passed on, so it shows in the test output.
        if (level <= AV_LOG_ERROR) ++s_errors;
        av_log_default_callback(object, level, format, args);
    }
    // Static because FFmpeg's log callback is a plain function with no argument for user data;
    // atomic because codec threads may log too.
    static std::atomic<int> s_errors;
};
std::atomic<int> FfmpegErrorCount::s_errors{0};

// Every picture in the file, decoded without a complaint; decoding times that grow and never
// pass their pictures; the pictures' spacing as given.
void expectEveryPicture(const std::string& path, bool ps, const std::vector<testsupport::EncodedPacket>& input,
                        bool bframes)
{
    // Has to exist before the file is probed, or errors from opening and decoding would not be
    // counted.
    FfmpegErrorCount errors;
    // A program stream is opened with the demuxer named outright; the other containers are left to
    // detection.
    const ProbedFile probed = probeFile(path, true, ps ? "mpeg" : nullptr);
    ASSERT_TRUE(probed.opened);
    const ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    const ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    // An assertion, because the loop below uses the input's indexes on the file's packets. Both
    // are in decoding order, so packet i must be picture i.
    ASSERT_EQ(video->packets.size(), input.size());
    EXPECT_EQ(video->decodedFrames, int(input.size()));
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(audio->decodeErrors, 0);
    EXPECT_EQ(errors.errors(), 0);
    const AVRational us{1, int(kMicroseconds)};
    const int64_t firstIn = input.front().pts_us;
    // Times are compared relative to the first picture, so a start at 10 s or a shift made by the
    // container does not matter.
    const int64_t firstOut = av_rescale_q(video->packets.front().pts, video->timeBase, us);
    for (size_t i = 0; i < input.size(); ++i) {
        const ProbedPacket& p = video->packets[i];
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GT(p.dts, video->packets[i - 1].dts);
        }
        if (bframes) {
            // A picture cannot be shown before it is decoded. Since the store receives only
            // presentation times, these decoding times were worked out on the way to the file.
            EXPECT_LE(p.dts, p.pts);
        } else {
            EXPECT_EQ(p.dts, p.pts);  // as written before B-frames were handled
        }
        // Rounded through the container's clock: within a tick.
        EXPECT_NEAR(double(av_rescale_q(p.pts, video->timeBase, us) - firstOut),
                    double(input[i].pts_us - firstIn), 12.0);
    }
}

struct WriterCase {
    av::MediaFileFormat container;
    bool bframes;
};

// Found by GoogleTest through the argument's namespace; a failing case is then shown by container
// and kind, not as raw bytes.
void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << av::MediaWriterFactory::getFileExt(c.container) << (c.bframes ? " with B-frames" : " without");
}

class BFrameWriter : public ::testing::TestWithParam<WriterCase> {};

// What the channel hands its writer: presentation times only, in the writer's clock.
TEST_P(BFrameWriter, EveryPictureIsWrittenAndDecodes)
{
    const WriterCase& c = GetParam();
    Clip clip = makeClip(c.bframes);
    ASSERT_FALSE(clip.video.empty());
    // Makes sure the clip suits the case: an encoder that chose no B-frames would let the test
    // pass without testing any reordering.
    ASSERT_EQ(reorderedPictures(clip.video) > 0, c.bframes);
    const bool ps = c.container == av::MEDIA_FILE_PS;
    const int64_t start_us = 10 * kMicroseconds;  // a camera's clock is rarely at 0

    testsupport::TempDir dir;
    const std::string path = dir.file(std::string("b") + av::MediaWriterFactory::getFileExt(c.container));
    // The writer comes from the factory and has to go back through the factory's destroy, so that
    // function is the deleter. Declared after dir, it is gone before the directory is removed.
    std::unique_ptr<av::MediaWriter, void (*)(av::MediaWriter*)> writer(
        av::MediaWriterFactory::create(c.container), av::MediaWriterFactory::destroy);
    MFormat format = formatOf(clip, ps ? 90000 : int(kMicroseconds));
    ASSERT_TRUE(writer->openFile(path.c_str(), &format));
    size_t v = 0;
    size_t a = 0;
    while (v < clip.video.size() || a < clip.audio.size()) {
        // Interleaves the streams by comparing the video's decoding time with the audio's time.
        // Once one stream runs out, the other is written to its end.
        const bool takeVideo = a >= clip.audio.size() ||
                               (v < clip.video.size() && clip.video[v].dts_us <= clip.audio[a].pts_us);
        if (takeVideo) {
            const testsupport::EncodedPacket& p = clip.video[v++];
            const int64_t pts = start_us + p.pts_us;
            // For PS the time goes from microseconds to 90 kHz, matching the clock rate in the
            // format: 10040000 becomes 903600.
            EXPECT_TRUE(writer->writeVideoFrame(p.data.data(), int(p.data.size()), ps ? pts * 9 / 100 : pts,
                                                p.key ? 1 : 0))
                << "video " << v - 1;
        } else {
            const testsupport::EncodedPacket& p = clip.audio[a++];
            const int64_t pts = start_us + p.pts_us;
            // PS audio is timed in samples, not in 90 kHz ticks: 10 s at a rate of 8000 would be
            // 80000. The other containers take microseconds for both streams.
            EXPECT_TRUE(writer->writeAudioFrame(p.data.data(), int(p.data.size()),
                                                ps ? av_rescale(pts, clip.spec.sampleRate, kMicroseconds) : pts, 0));
        }
    }
    // Closing completes the file, so it has to come before the probe; an MP4 cannot be read
    // without the index written at the end.
    writer->closeFile();
    expectEveryPicture(path, ps, clip.video, c.bframes);
}

INSTANTIATE_TEST_SUITE_P(Containers, BFrameWriter,
                         ::testing::Values(WriterCase{av::MEDIA_FILE_MP4, true}, WriterCase{av::MEDIA_FILE_TS, true},
                                           WriterCase{av::MEDIA_FILE_PS, true}, WriterCase{av::MEDIA_FILE_MP4, false},
                                           WriterCase{av::MEDIA_FILE_TS, false}, WriterCase{av::MEDIA_FILE_PS, false}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             // Skips the dot of the extension, which GoogleTest does not allow in
                             // a test name: ".mp4" becomes "mp4WithBFrames".
                             std::string name = av::MediaWriterFactory::getFileExt(info.param.container) + 1;
                             return name + (info.param.bframes ? "WithBFrames" : "WithoutBFrames");
                         });

// A way into the channel: each container is fed once through packets and once through the separate
// video and audio calls.
struct ChannelCase {
    int container;
    bool packets;  // writePacket; else writeVideo and writeAudio
};

void PrintTo(const ChannelCase& c, std::ostream* os)
{
    *os << av::MediaWriterFactory::getFileExt(av::MediaFileFormat(c.container))
        << (c.packets ? " through writePacket" : " through writeVideo");
}

class BFrameChannel : public ::testing::TestWithParam<ChannelCase> {};

// A host feeds a channel of the real store an x264 stream with its B-frames, from time 0.
TEST_P(BFrameChannel, EveryPictureReachesTheFile)
{
    const ChannelCase& c = GetParam();
    Clip clip = makeClip(true);
    // Guards against a clip without B-frames, which would make the test meaningless.
    ASSERT_GT(reorderedPictures(clip.video), 0);

    testsupport::TempDir dir;
    DiskStore disk(dir);
    ASSERT_TRUE(disk.open(c.container, 600));
    av::CDorvane& store = disk.store;
    av::DorvaneChannel* channel = store.openChannel("cam");
    ASSERT_NE(channel, nullptr);
    MFormat format = videoFormat(clip.spec.width, clip.spec.height);
    format.sampleRate = clip.spec.sampleRate;
    format.channels = clip.spec.channels;
    format.audioProfile = 1;
    // The format points into clip.audioConfig, so the clip has to stay in place for the recording.
    format.configSize = int(clip.audioConfig.size());
    format.config = clip.audioConfig.data();
    ASSERT_TRUE(channel->startRecord(&format));

    size_t v = 0;
    size_t a = 0;
    while (v < clip.video.size() || a < clip.audio.size()) {
        const bool takeVideo = a >= clip.audio.size() ||
                               (v < clip.video.size() && clip.video[v].dts_us <= clip.audio[a].pts_us);
        // The index of the chosen stream moves on here, so v is already 1 while the first picture
        // is being checked below.
        const testsupport::EncodedPacket& p = takeVideo ? clip.video[v++] : clip.audio[a++];
        int rc = 0;
        if (c.packets) {
            // The packet is built from p.data with stream index 0 for video and 1 for audio, and
            // carries only the presentation time.
            const MPacket packet = storetest::packet(p.data, takeVideo ? 0 : 1, p.pts_us, p.key);
            rc = channel->writePacket(&packet);
        } else if (takeVideo) {
            rc = channel->writeVideo(p.data.data(), int(p.data.size()), p.pts_us);
        } else {
            rc = channel->writeAudio(p.data.data(), int(p.data.size()), p.pts_us);
        }
        // writeVideo holds each picture until the next one begins (9 for the first).
        EXPECT_TRUE(rc == 0 || (!c.packets && takeVideo && v == 1 && rc == 9)) << (takeVideo ? "video " : "audio ") << rc;
    }
    // With writeVideo the last picture is still held at this point, since no other follows it. It
    // must reach the file during the stop, or the picture count would be one short.
    channel->stopRecord();
    store.closeChannel(channel);

    // Room for four rows, though one is expected: a recording split over several files would show
    // up as a wrong count instead of being cut off.
    std::vector<av::StoreRecord> rows(4);
    rows.resize(size_t(store.findRecord(nullptr, 0, rows.data(), int(rows.size()))));
    ASSERT_EQ(rows.size(), 1u);
    expectEveryPicture(rows[0].filePath, c.container == av::MEDIA_FILE_PS, clip.video, true);
    store.close();
    store.setSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Containers, BFrameChannel,
                         ::testing::Values(ChannelCase{av::MEDIA_FILE_MP4, true}, ChannelCase{av::MEDIA_FILE_TS, true},
                                           ChannelCase{av::MEDIA_FILE_PS, true}, ChannelCase{av::MEDIA_FILE_MP4, false},
                                           ChannelCase{av::MEDIA_FILE_TS, false}, ChannelCase{av::MEDIA_FILE_PS, false}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) {
                             std::string name = av::MediaWriterFactory::getFileExt(av::MediaFileFormat(info.param.container)) + 1;
                             return name + (info.param.packets ? "ThroughWritePacket" : "ThroughWriteVideo");
                         });

}  // namespace
}  // namespace storetest
