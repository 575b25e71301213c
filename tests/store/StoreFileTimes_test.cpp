// Time at the edges of a recording's files, through a store channel on real disks with the
// real writers, judged by FFmpeg: audio that comes late beside its video at a file switch,
// source clocks that jump or start again anywhere in a GOP, a camera's pictures in parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AacHelper.h"
#include "FfmpegUtil.h"
#include "FileProbe.h"
#include "LivePeers.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

struct Source {
    testsupport::ClipSpec spec;
    std::vector<testsupport::EncodedPacket> video;  // decoding order
    std::vector<testsupport::EncodedPacket> audio;  // ADTS framed, as cameras send AAC
    std::vector<uint8_t> config;
};

Source makeSource(bool bframes, double seconds, int gop, bool audio)
{
    Source s;
    s.spec.seconds = seconds;
    s.spec.gop = gop;
    s.spec.bframes = bframes;
    s.video = testsupport::encodeH264(s.spec);
    if (!audio) return s;
    s.config = testsupport::aacExtradata(s.spec);
    for (testsupport::EncodedPacket& a : testsupport::encodeAudio(s.spec)) {
        if (a.pts_us < 0) continue;  // the encoder's priming
        std::vector<uint8_t> framed(av::AacHelper::kAdtsHeaderSize + a.data.size());
        av::AacHelper::makeAdtsHeader(1, s.spec.sampleRate, s.spec.channels, int(framed.size()), framed.data(),
                                      unsigned(framed.size()));
        std::copy(a.data.begin(), a.data.end(), framed.begin() + av::AacHelper::kAdtsHeaderSize);
        a.data = std::move(framed);
        s.audio.push_back(std::move(a));
    }
    return s;
}

MFormat formatOf(const Source& s)
{
    MFormat format = videoFormat(s.spec.width, s.spec.height);
    if (s.audio.empty()) {
        format.audioCodec = 0;
        return format;
    }
    format.sampleRate = s.spec.sampleRate;
    format.channels = s.spec.channels;
    format.audioProfile = 1;
    format.configSize = int32_t(s.config.size());
    format.config = const_cast<uint8_t*>(s.config.data());
    return format;
}

struct Piece {
    int64_t arrival_us;
    bool video;
    size_t index;  // into the source's stream
};

// Video at its decoding time, audio lag_us after its own time, as FFmpeg's TS output and RTSP
// cameras interleave them.
std::vector<Piece> arrivals(const Source& s, int64_t lag_us)
{
    std::vector<Piece> out;
    for (size_t i = 0; i < s.video.size(); ++i) out.push_back({s.video[i].dts_us, true, i});
    for (size_t i = 0; i < s.audio.size(); ++i) out.push_back({s.audio[i].pts_us + lag_us, false, i});
    std::stable_sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) { return a.arrival_us < b.arrival_us; });
    return out;
}

const char* demuxerOf(int fileFormat)
{
    return fileFormat == av::MEDIA_FILE_RAW ? "h264" : nullptr;
}

// Stops the recording, closes the store and answers every row, oldest first.
std::vector<av::StoreRecord> finish(DiskStore& disk, av::DorvaneChannel* ch)
{
    ch->stopRecord();
    disk.store.closeChannel(ch);
    std::vector<av::StoreRecord> rows(64);
    rows.resize(size_t(disk.store.findRecord(nullptr, 0, rows.data(), int(rows.size()))));
    disk.store.close();
    disk.store.setSink(nullptr);
    return rows;
}

std::string formatName(int fileFormat)
{
    switch (fileFormat) {
    case av::MEDIA_FILE_RAW: return "Raw";
    case av::MEDIA_FILE_TS: return "Ts";
    case av::MEDIA_FILE_MP4: return "Mp4";
    case av::MEDIA_FILE_PS: return "Ps";
    default: return "Other";
    }
}

struct SwitchCase {
    int fileFormat;
    bool bframes;
};

class FileSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

// Audio 0.22 s behind its video, with and without B-frames, a new file at the first key frame
// after 2 s: every frame a write answered 0 for is in a file, each file's audio keeps its
// offset from the video, and a row's size is its file's. A raw file has no audio: its channel
// answers no audio write with 0.
TEST_P(FileSwitchTest, LateAudioAtASwitchIsKeptInStepAndRowsTellTheFilesSizes)
{
    const int fileFormat = GetParam().fileFormat;
    static const Source inOrder = makeSource(false, 7.0, 25, true);
    static const Source withB = makeSource(true, 7.0, 25, true);
    const Source& source = GetParam().bframes ? withB : inOrder;
    ASSERT_FALSE(source.video.empty());
    ASSERT_FALSE(source.audio.empty());

    testsupport::TempDir dir;
    DiskStore disk(dir);
    ASSERT_TRUE(disk.open(fileFormat, 2));
    auto* ch = disk.store.openChannel("cam");
    ASSERT_NE(ch, nullptr);
    const MFormat format = formatOf(source);
    ASSERT_TRUE(ch->startRecord(&format));

    std::vector<bool> videoTaken(source.video.size());
    std::vector<bool> audioTaken(source.audio.size());
    for (const Piece& piece : arrivals(source, 220000)) {
        disk.clock->setNow(DiskStore::kStart_s + piece.arrival_us / 1000000);
        const testsupport::EncodedPacket& e = piece.video ? source.video[piece.index] : source.audio[piece.index];
        const MPacket p = packet(e.data, piece.video ? 0 : 1, e.pts_us, e.key);
        const int rc = ch->writePacket(&p);
        if (piece.video) {
            ASSERT_EQ(rc, 0) << "video " << piece.index;
            videoTaken[piece.index] = true;
        } else {
            audioTaken[piece.index] = rc == 0;
        }
    }
    const std::vector<av::StoreRecord> rows = finish(disk, ch);
    ASSERT_GE(rows.size(), 2u);  // files switch at key frames after 2 s

    std::vector<size_t> taken;  // audio frames answered 0
    for (size_t i = 0; i < audioTaken.size(); ++i) {
        if (audioTaken[i]) taken.push_back(i);
    }
    if (fileFormat == av::MEDIA_FILE_RAW) {
        EXPECT_TRUE(taken.empty());
    } else {
        // Only audio before the first key frame waits (2); none after it is refused.
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken.back() - taken.front() + 1, taken.size());
        EXPECT_EQ(taken.back(), source.audio.size() - 1);
    }

    size_t videoSeen = 0;
    size_t audioSeen = 0;
    for (const av::StoreRecord& row : rows) {
        SCOPED_TRACE(row.filePath);
        EXPECT_EQ(row.fileSize, sizeOnDisk(row.filePath));
        const ProbedFile file = probeFile(row.filePath, true, demuxerOf(fileFormat));
        ASSERT_TRUE(file.opened);
        const ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->decodeErrors, 0);
        const size_t firstVideo = videoSeen;
        videoSeen += video->packets.size();
        const ProbedStream* audio = file.find(AVMEDIA_TYPE_AUDIO);
        if (fileFormat == av::MEDIA_FILE_RAW) {
            EXPECT_EQ(audio, nullptr);
            continue;
        }
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->decodeErrors, 0);
        ASSERT_LT(audioSeen, taken.size());
        const size_t firstAudio = taken[audioSeen];
        audioSeen += audio->packets.size();
        // In step: the file's audio starts as far from its video as the source's does.
        const int64_t expected = source.audio[firstAudio].pts_us - source.video[firstVideo].pts_us;
        EXPECT_NEAR(double(audio->firstPts_us() - video->firstPts_us()), double(expected), 1500.0);
    }
    EXPECT_EQ(videoSeen, source.video.size());
    EXPECT_EQ(audioSeen, taken.size());
}

std::vector<SwitchCase> switchCases()
{
    std::vector<SwitchCase> cases;
    for (int fileFormat : {av::MEDIA_FILE_TS, av::MEDIA_FILE_MP4, av::MEDIA_FILE_PS, av::MEDIA_FILE_RAW}) {
        for (bool bframes : {false, true}) cases.push_back({fileFormat, bframes});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Containers, FileSwitchTest, ::testing::ValuesIn(switchCases()),
                         [](const auto& info) {
                             return formatName(info.param.fileFormat) + (info.param.bframes ? "BFrames" : "");
                         });

struct JumpCase {
    int fileFormat;
    bool bframes;
    int64_t jump_us;
    int position;  // picture of the GOP, in decoding order, from which the clock jumped
};

std::string jumpName(const ::testing::TestParamInfo<JumpCase>& info)
{
    const JumpCase& c = info.param;
    std::string jump = (c.jump_us < 0 ? "Back" : "Ahead") + std::to_string((c.jump_us < 0 ? -c.jump_us : c.jump_us) / 1000) + "ms";
    return formatName(c.fileFormat) + (c.bframes ? "BFrames" : "InOrder") + jump + "AtPicture" + std::to_string(c.position);
}

std::vector<JumpCase> jumpCases()
{
    struct Jump {
        bool bframes;
        int64_t jump_us;
    };
    // Jumps of a source clock, and the steps back a stream that came in order takes after an
    // RTSP pause (its clock re-based by seconds, or by less: 60 ms back puts a picture 20 ms
    // before the one before it).
    const Jump jumps[] = {{true, 21000000}, {true, -5000000}, {true, 1000000000},
                          {false, 21000000}, {false, -5000000}, {false, -1000000}, {false, -60000}};
    std::vector<JumpCase> cases;
    for (int fileFormat : {av::MEDIA_FILE_TS, av::MEDIA_FILE_MP4, av::MEDIA_FILE_PS}) {
        for (const Jump& jump : jumps) {
            for (int position : {1, 2, 3, 6, 11}) cases.push_back({fileFormat, jump.bframes, jump.jump_us, position});
        }
    }
    return cases;
}

class ClockJumpTest : public ::testing::TestWithParam<JumpCase> {};

// A source clock that jumps, anywhere in a GOP: every picture is written (answered 0), is in
// the file, and decodes; a stream that came in order and steps back is on a restarted clock,
// not reordered, so the file decodes without a timestamp error. The player's recording sink
// takes the same input by the same rule.
TEST_P(ClockJumpTest, NoPictureIsLostAtAJumpAnywhereInAGop)
{
    const JumpCase& c = GetParam();
    constexpr int kGop = 12;
    static const Source withB = makeSource(true, 3.0, kGop, false);
    static const Source inOrder = makeSource(false, 3.0, kGop, false);
    const Source& source = c.bframes ? withB : inOrder;
    ASSERT_GT(source.video.size(), size_t(3 * kGop));

    testsupport::TempDir dir;
    DiskStore disk(dir);
    ASSERT_TRUE(disk.open(c.fileFormat, 600));
    auto* ch = disk.store.openChannel("cam");
    ASSERT_NE(ch, nullptr);
    const MFormat format = formatOf(source);
    ASSERT_TRUE(ch->startRecord(&format));
    const size_t jumpAt = size_t(kGop + c.position);  // in the second GOP
    for (size_t i = 0; i < source.video.size(); ++i) {
        const testsupport::EncodedPacket& e = source.video[i];
        const MPacket p = packet(e.data, 0, e.pts_us + (i >= jumpAt ? c.jump_us : 0), e.key);
        ASSERT_EQ(ch->writePacket(&p), 0) << "picture " << i;
    }
    const std::vector<av::StoreRecord> rows = finish(disk, ch);
    ASSERT_EQ(rows.size(), 1u);

    const ProbedFile file = probeFile(rows[0].filePath);
    ASSERT_TRUE(file.opened);
    const ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->packets.size(), source.video.size());
    EXPECT_EQ(video->decodedFrames, int(source.video.size()));
    EXPECT_EQ(video->decodeErrors, 0);
    if (c.fileFormat != av::MEDIA_FILE_PS) {
        int64_t last = INT64_MIN;
        for (const ProbedPacket& p : video->packets) {
            EXPECT_GT(p.dts, last);
            EXPECT_LE(p.dts, p.pts);
            last = p.dts;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsJumpsPositions, ClockJumpTest, ::testing::ValuesIn(jumpCases()), jumpName);

struct CameraPacket {
    std::vector<uint8_t> data;
    int64_t pts_us;
    bool key;
};

// Reads `count` video packets of a live RTSP camera as FFmpeg hands them on, from the first part
// of its second key picture (the first part of the first one has no time).
std::vector<CameraPacket> readCamera(const std::string& url, size_t count)
{
    std::vector<CameraPacket> packets;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "timeout", "5000000", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return packets;
    ffmpeg::AVFormatInputPtr input(raw);
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    bool afterPicture = false;  // the packet before was not a key one
    while (packets.size() < count && av_read_frame(raw, packet.get()) >= 0) {
        const AVStream* stream = raw->streams[packet->stream_index];
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (!packets.empty() || (key && afterPicture))) {
            packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                               av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000000}), key});
        }
        afterPicture = !key;
        av_packet_unref(packet.get());
    }
    return packets;
}

// The live tests' RTSP camera repeats its parameter sets before each slice of a key picture, so
// FFmpeg hands each key picture on in three packets of one time (the player's packet sink hands
// on the same). Through a channel each picture is one sample: the file decodes without an error,
// one picture per sample, its times growing.
TEST(PicturesInPartsTest, AKeyPictureInPartsIsOneSampleInTheFile)
{
    testsupport::RtspCamera camera(25);
    if (camera.modulesMissing()) GTEST_SKIP() << camera.unavailable();
    ASSERT_EQ(camera.unavailable(), "");
    const std::vector<CameraPacket> packets = readCamera(camera.url(), 90);
    ASSERT_EQ(packets.size(), 90u);
    std::vector<int64_t> pictures;
    for (const CameraPacket& p : packets) {
        if (pictures.empty() || pictures.back() != p.pts_us) pictures.push_back(p.pts_us);
    }
    ASSERT_LT(pictures.size(), packets.size()) << "no picture came in parts";

    for (int fileFormat : {av::MEDIA_FILE_MP4, av::MEDIA_FILE_TS}) {
        SCOPED_TRACE(formatName(fileFormat));
        testsupport::TempDir dir;
        DiskStore disk(dir);
        ASSERT_TRUE(disk.open(fileFormat, 600));
        auto* ch = disk.store.openChannel("cam");
        ASSERT_NE(ch, nullptr);
        MFormat format = videoFormat();
        format.audioCodec = 0;
        ASSERT_TRUE(ch->startRecord(&format));
        for (const CameraPacket& c : packets) {
            const MPacket p = packet(c.data, 0, c.pts_us, c.key);
            EXPECT_EQ(ch->writePacket(&p), 0);
        }
        const std::vector<av::StoreRecord> rows = finish(disk, ch);
        ASSERT_EQ(rows.size(), 1u);

        const ProbedFile file = probeFile(rows[0].filePath);
        ASSERT_TRUE(file.opened);
        const ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->packets.size(), pictures.size());
        EXPECT_EQ(video->decodedFrames, int(pictures.size()));
        EXPECT_EQ(video->decodeErrors, 0);
        for (size_t i = 1; i < video->packets.size(); ++i) {
            EXPECT_GT(video->packets[i].dts, video->packets[i - 1].dts) << "sample " << i;
            EXPECT_GT(video->packets[i].pts, video->packets[i - 1].pts) << "sample " << i;
        }
    }
}

}  // namespace
}  // namespace storetest
