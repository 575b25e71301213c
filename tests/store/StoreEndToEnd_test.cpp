/*
 * Records a generated clip through a store channel into real files and compares each database row
 * with the file it names. Video and audio are encoded up front, merged into one list in time order
 * and written packet by packet while a fake clock follows their timestamps. The rows are read back
 * after recording stops, and probeFile() demuxes each file independently of the store. The same
 * test runs for MP4, TS and PS.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AacHelper.h"
#include "FileUtil.h"
#include "RecordNaming.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

// While opened is false the other fields keep their defaults. The span leaves out the last
// picture's own duration: 25 pictures 40 ms apart span 0.96 s, not 1 s.
struct Probed {
    bool opened = false;
    int videoPackets = 0;
    int audioPackets = 0;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    double videoSpan_s = 0;  // last video timestamp less the first
};

// Reads the whole file through libavformat.
Probed probeFile(const std::string& path)
{
    Probed p;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return p;
    // From here each return closes the input. The deleter passes the address of its own copy
    // because avformat_close_input() takes a pointer to the pointer.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return p;
    p.opened = true;
    std::map<int, AVMediaType> kinds;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        kinds[static_cast<int>(i)] = par->codec_type;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            p.videoCodec = par->codec_id;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            p.audioCodec = par->codec_id;
    }
    AVPacket* pkt = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    AVRational tb{1, 1};
    // Ends at the first negative answer, be it the end of the file or a read error.
    while (av_read_frame(ctx.get(), pkt) >= 0) {
        if (kinds[pkt->stream_index] == AVMEDIA_TYPE_VIDEO) {
            ++p.videoPackets;
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts != AV_NOPTS_VALUE) {
                tb = ctx->streams[pkt->stream_index]->time_base;
                // Keeps the smallest and largest time, not the first and last read, since packets
                // come in decoding order and their presentation times may go back.
                if (first == AV_NOPTS_VALUE || ts < first)
                    first = ts;
                if (last == AV_NOPTS_VALUE || ts > last)
                    last = ts;
            }
        } else if (kinds[pkt->stream_index] == AVMEDIA_TYPE_AUDIO) {
            ++p.audioPackets;
        }
        // Drops the packet's data reference before the next read reuses pkt.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Without any video timestamp the span stays 0. Otherwise ticks become seconds: 270000 ticks
    // at a time base of 1/90000 give 3.0.
    if (first != AV_NOPTS_VALUE)
        p.videoSpan_s = (last - first) * av_q2d(tb);
    return p;
}

// One packet of either stream, so both can be sorted into a single sequence.
struct Feed {
    int64_t pts_us;
    bool video;
    bool key;
    std::vector<uint8_t> data;
};

// The parameter is the container, one of the av::MEDIA_FILE_ values.
class EndToEndTest : public ::testing::TestWithParam<int> {};

// A channel records generated H.264 + AAC over three file durations; every file opens in
// FFmpeg with both streams, spans the time its row says, and every row matches its file.
TEST_P(EndToEndTest, RecordsIntoFilesThatMatchTheirRows)
{
    const int fileFormat = GetParam();
    testsupport::ClipSpec spec;
    spec.seconds = 7.0;
    spec.gop = 25;
    const auto video = testsupport::encodeH264(spec);
    const auto audio = testsupport::encodeAudio(spec);
    const auto config = testsupport::aacExtradata(spec);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());

    std::vector<Feed> feed;
    for (const auto& v : video)
        feed.push_back({v.pts_us, true, v.key, v.data});
    for (const auto& a : audio) {
        // ADTS framed, as a camera sends it; the MP4 writer strips the header again.
        std::vector<uint8_t> framed(av::AacHelper::kAdtsHeaderSize + a.data.size());
        // The length passed covers header and payload, because the ADTS frame length counts both.
        ASSERT_TRUE(av::AacHelper::makeAdtsHeader(1, spec.sampleRate, spec.channels,
                                                   static_cast<int>(framed.size()), framed.data(),
                                                   static_cast<unsigned>(framed.size())));
        std::copy(a.data.begin(), a.data.end(), framed.begin() + av::AacHelper::kAdtsHeaderSize);
        feed.push_back({a.pts_us, false, false, framed});
    }
    // Stable, so packets of equal time keep the order they were added in, video ahead of audio.
    // Sorting by pts_us matches decoding order only for a clip without B-frames.
    std::stable_sort(feed.begin(), feed.end(), [](const Feed& x, const Feed& y) { return x.pts_us < y.pts_us; });

    testsupport::TempDir dir;
    DiskStore disk(dir);
    ASSERT_TRUE(disk.open(fileFormat, 2));
    constexpr int64_t kStart_s = DiskStore::kStart_s;
    av::CDorvane& store = disk.store;
    const std::shared_ptr<FakeStoreClock>& clock = disk.clock;
    EventLog& events = disk.events;
    auto* ch = store.openChannel("cam");
    ASSERT_NE(ch, nullptr);

    MFormat format = videoFormat(spec.width, spec.height);
    format.sampleRate = spec.sampleRate;
    format.channels = spec.channels;
    // The same profile value as in the ADTS headers above.
    format.audioProfile = 1;
    format.configSize = static_cast<int32_t>(config.size());
    format.config = const_cast<uint8_t*>(config.data());
    ASSERT_TRUE(ch->startRecord(&format));

    int64_t acceptedBytes = 0;
    for (const Feed& f : feed) {
        // Set before the write, so the store sees the packet's own second. The division drops the
        // fraction: a picture at 2960000 us is written at kStart_s + 2.
        clock->setNow(kStart_s + f.pts_us / 1000000);
        const MPacket p = packet(f.data, f.video ? 0 : 1, f.pts_us, f.key);
        const int rc = ch->writePacket(&p);
        if (f.video) {
            ASSERT_EQ(rc, 0) << "video at " << f.pts_us;
        } else {
            // Audio before the first key frame waits for the file video opens.
            ASSERT_TRUE(rc == 0 || rc == 2) << "audio at " << f.pts_us << ": " << rc;
        }
        // Counts only what the channel took; audio sizes include the ADTS header.
        if (rc == 0)
            acceptedBytes += static_cast<int64_t>(f.data.size());
    }
    ch->stopRecord();
    store.closeChannel(ch);

    // Room for 16 rows, well above the three expected, so surplus files would show up in the size
    // check.
    std::vector<av::StoreRecord> rows(16);
    rows.resize(static_cast<size_t>(store.findRecord(nullptr, 0, rows.data(), 16)));
    // Key frames fall at 0, 1, 2 and so on up to 6 s. At 2 s the limit is not yet exceeded, so the
    // first switch comes at 3 s and the next at 6 s, giving files that start at 0, 3 and 6.
    ASSERT_EQ(rows.size(), 3u);  // key frames every second, a new file after more than 2 s
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_CLOSED), 3);
    int64_t expectedStart = kStart_s;
    int64_t rowBytes = 0;
    for (const auto& r : rows) {
        rowBytes += r.fileSize;
        SCOPED_TRACE(r.filePath);
        EXPECT_STREQ(r.device, "cam");
        // Each file must start in the second the one before it stopped, so the rows leave no gap
        // and do not overlap.
        EXPECT_EQ(r.startTime, expectedStart);
        EXPECT_EQ(r.duration, r.stopTime - r.startTime);
        EXPECT_EQ(std::string(r.fileName), comn::getFileName(std::string(r.filePath)));
        EXPECT_EQ(std::string(r.filePath).substr(std::string(r.filePath).rfind('.')),
                  std::string(av::RecordNaming::getFileExt(fileFormat)));
        ASSERT_TRUE(comn::fileExists(r.filePath));
        EXPECT_EQ(r.fileSize, sizeOnDisk(r.filePath));
        const Probed p = probeFile(r.filePath);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.videoCodec, AV_CODEC_ID_H264);
        EXPECT_EQ(p.audioCodec, AV_CODEC_ID_AAC);
        EXPECT_GT(p.videoPackets, 0);
        EXPECT_GT(p.audioPackets, 0);
        // The video inside spans the file's wall time, which the row keeps in whole seconds.
        EXPECT_GE(p.videoSpan_s, r.duration - 1.0) << p.videoSpan_s;
        // One second of slack on each side covers the whole-second clock. The first file has
        // duration 3 and spans about 2.96 s; the last starts and stops in second 6, so its
        // duration is 0 while its video spans about 0.96 s.
        EXPECT_LT(p.videoSpan_s, r.duration + 1.0) << p.videoSpan_s;
        expectedStart = r.stopTime;
    }
    // The last pictures come just before 7 s, which the clock shows as 6.
    EXPECT_EQ(rows.back().stopTime, kStart_s + 6);
    EXPECT_GE(rowBytes, acceptedBytes);  // every byte handed over is in one file
    // The sink is detached only after close() returns, so it is still there for events raised
    // while closing.
    store.close();
    store.setSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Containers, EndToEndTest,
                         ::testing::Values(av::MEDIA_FILE_MP4, av::MEDIA_FILE_TS, av::MEDIA_FILE_PS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The name becomes part of the test's name and must be unique within
                             // the suite. PS takes the default branch, so another container added
                             // to the values needs its own case.
                             switch (info.param) {
                             case av::MEDIA_FILE_MP4: return std::string("Mp4");
                             case av::MEDIA_FILE_TS: return std::string("Ts");
                             default: return std::string("Ps");
                             }
                         });

}  // namespace
}  // namespace storetest
