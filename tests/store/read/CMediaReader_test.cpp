/*
 * Reads generated clips through CMediaReader and checks the packets and return codes it hands out.
 * A test opens a file, then calls readPacket until it answers something other than 0 (a packet) or
 * -11 (a packet of a further stream, to be skipped). Video is stream 0, audio stream 1, and packet
 * times are microseconds on one clock. The last tests cover a reader that is not open and an open
 * that is interrupted from another thread.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "CMediaReader.h"
#include "FileProbe.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "NalUnits.h"

namespace {

using av::CMediaReader;

// The first times stay AV_NOPTS_VALUE when no packet of that stream was read.
struct ReadSummary {
    int video = 0;
    int audio = 0;
    int otherStream = 0;
    int keyFrames = 0;
    int keyFramesWithSps = 0;
    bool allVideoAnnexB = true;
    int64_t firstVideoPts = AV_NOPTS_VALUE;
    int64_t firstAudioPts = AV_NOPTS_VALUE;
};

// NAL types of an Annex B access unit, in order.
std::vector<int> nalTypes(const uint8_t* data, int size)
{
    std::vector<int> types;
    int at = 0;
    // A negative position from findStartCode means that no further start code exists and ends the
    // loop.
    while (at >= 0 && at < size) {
        av::NaluRecord nal;
        // Without a start code here the position could not move forward, so the walk stops with
        // the types found so far.
        if (!av::parseNaluHeader(data + at, size - at, nal) || nal.startCodeLength == 0) break;
        types.push_back(nal.type);
        // The search begins behind the current start code, or it would find the same one again.
        // For 0 0 0 1 67 42 0 0 0 1 68 (hex) the result is 7, 8.
        const int next = av::findStartCode(data, size, at + nal.startCodeLength);
        at = next;
    }
    return types;
}

// Reads to the end with one packet that is emptied after each use. End of file and a read error
// both just stop the loop, so the caller must check the counts to notice a short read.
ReadSummary readAll(CMediaReader& reader)
{
    ReadSummary summary;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    for (;;) {
        const int rc = reader.readPacket(packet.get());
        if (rc == -11) {
            ++summary.otherStream;
            continue;
        }
        if (rc != 0) break;
        if (packet->stream_index == 0) {
            if (summary.video++ == 0) summary.firstVideoPts = packet->pts;
            if (!av::isStartCode(packet->data, packet->size)) summary.allVideoAnnexB = false;
            if (packet->flags & AV_PKT_FLAG_KEY) {
                ++summary.keyFrames;
                const auto types = nalTypes(packet->data, packet->size);
                // In H.264, type 7 is a sequence parameter set and type 5 an IDR slice. A decoder
                // that starts at this key frame needs the first before the second, so the order
                // counts and not just the presence.
                const auto sps = std::find(types.begin(), types.end(), 7);
                const auto idr = std::find(types.begin(), types.end(), 5);
                if (sps != types.end() && idr != types.end() && sps < idr) ++summary.keyFramesWithSps;
            }
        } else {
            EXPECT_EQ(packet->stream_index, 1);
            if (summary.audio++ == 0) summary.firstAudioPts = packet->pts;
        }
        av_packet_unref(packet.get());
    }
    return summary;
}

// dataStream asks writeClip for a third stream, which must then show up as -11 answers.
struct ContainerCase {
    const char* extension;
    bool dataStream;
};

class MediaReaderContainerTest : public ::testing::TestWithParam<ContainerCase> {};

// Every container gives Annex B video as stream 0 with its parameter sets before each IDR,
// audio as stream 1, both starting at 0, and -11 for a third stream.
TEST_P(MediaReaderContainerTest, HandsOutAnnexBVideoAndAudioFromZero)
{
    const ContainerCase& c = GetParam();
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 2.0;
    spec.gop = 25;
    spec.dataStream = c.dataStream;
    const std::string path = dir.file(std::string("clip") + c.extension);
    ASSERT_TRUE(testsupport::writeClip(path, spec));

    CMediaReader reader;
    ASSERT_EQ(reader.openReader(path, ""), 0);
    av::StoreMediaFormat format;
    ASSERT_TRUE(reader.getReaderFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(format.width, spec.width);
    EXPECT_EQ(format.height, spec.height);
    EXPECT_EQ(format.sampleRate, spec.sampleRate);
    // A container may leave the properties empty; the form is checked only where there are some.
    if (!format.videoProp.empty()) {
        // Whatever the container keeps, the properties handed on are Annex B.
        EXPECT_TRUE(av::isStartCode(reinterpret_cast<const uint8_t*>(format.videoProp.data()),
                                    format.videoProp.size()));
    }

    const ReadSummary summary = readAll(reader);
    // 2 seconds at 25 frames a second. With a key frame every 25 frames, frames 0 and 25 give the
    // 2 expected below.
    EXPECT_EQ(summary.video, 50);
    EXPECT_GT(summary.audio, 0);
    EXPECT_TRUE(summary.allVideoAnnexB);
    EXPECT_EQ(summary.keyFrames, 2);
    EXPECT_EQ(summary.keyFramesWithSps, summary.keyFrames);
    // One clock for both streams: the earlier one starts at 0 (an AAC encoder's priming frame
    // may come before it) and each keeps its offset from the other as the file has it.
    EXPECT_NEAR(double(std::min(summary.firstVideoPts, summary.firstAudioPts)), 0.0, 30000.0);
    const storetest::ProbedFile file = storetest::probeFile(path, false);
    ASSERT_TRUE(file.find(AVMEDIA_TYPE_VIDEO) && file.find(AVMEDIA_TYPE_AUDIO));
    // The file's own offset between the streams is the reference, since it differs by container;
    // the reader may shift both streams but not one against the other.
    EXPECT_NEAR(double(summary.firstVideoPts - summary.firstAudioPts),
                double(file.find(AVMEDIA_TYPE_VIDEO)->firstPts_us() - file.find(AVMEDIA_TYPE_AUDIO)->firstPts_us()), 1.0);
    if (c.dataStream) {
        EXPECT_GT(summary.otherStream, 0);
    } else {
        EXPECT_EQ(summary.otherStream, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaReaderContainerTest,
                         ::testing::Values(ContainerCase{".mp4", true}, ContainerCase{".ts", false},
                                           ContainerCase{".mkv", false}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

class MediaReaderBFramesTest : public ::testing::TestWithParam<const char*> {};

// Matroska keeps no decoding times: those the reader makes up must still come before each
// presentation time and increase, or a muxer refuses the packets (the first key frame too).
TEST_P(MediaReaderBFramesTest, DecodingTimesIncreaseAndNeverPassThePresentationTime)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 2.0;
    spec.gop = 25;
    spec.bframes = true;
    const std::string path = dir.file(std::string("bframes") + GetParam());
    ASSERT_TRUE(testsupport::writeClip(path, spec));

    CMediaReader reader;
    ASSERT_EQ(reader.openReader(path, ""), 0);
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    int video = 0;
    int64_t lastDts = AV_NOPTS_VALUE;
    int rc;
    // Packets of further streams do not end the loop; every other answer but 0 does.
    while ((rc = reader.readPacket(packet.get())) == 0 || rc == -11) {
        if (rc == 0 && packet->stream_index == 0) {
            SCOPED_TRACE("video packet " + std::to_string(video));
            if (video == 0) {
                EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
            }
            // AV_NOPTS_VALUE is the smallest int64_t, so a missing DTS would slip through the <=
            // check below if it were not ruled out here.
            ASSERT_NE(packet->dts, AV_NOPTS_VALUE);
            ASSERT_NE(packet->pts, AV_NOPTS_VALUE);
            EXPECT_LE(packet->dts, packet->pts);
            // The first packet has nothing to be compared with. Equal times fail too, not only
            // falling ones.
            if (lastDts != AV_NOPTS_VALUE) {
                EXPECT_GT(packet->dts, lastDts);
            }
            lastDts = packet->dts;
            ++video;
        }
        av_packet_unref(packet.get());
    }
    // Shows that the loop ended at the end of the clip and not at an earlier error.
    EXPECT_EQ(video, 50);
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaReaderBFramesTest, ::testing::Values(".mkv", ".mp4", ".ts"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST(MediaReaderTest, SeekMovesTheNextPacketsToTheTarget)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    spec.gop = 25;
    const std::string path = dir.file("seek.mp4");
    ASSERT_TRUE(testsupport::writeClip(path, spec));

    CMediaReader reader;
    ASSERT_EQ(reader.openReader(path, ""), 0);
    EXPECT_TRUE(reader.isSeekable());
    // Duration and seek target are milliseconds, while packet times are microseconds.
    EXPECT_NEAR(reader.getReaderDuration(), 4000, 100);
    // Key frames lie at 0, 1, 2 and 3 seconds. The target of 1.5 s falls between two of them, and
    // the range below accepts either neighbour.
    ASSERT_GE(reader.seek(1500), 0);
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    int rc;
    while ((rc = reader.readPacket(packet.get())) == 0 && packet->stream_index != 0) av_packet_unref(packet.get());
    // The loop above also stops on an error, and then the packet holds no video to look at.
    ASSERT_EQ(rc, 0);
    // Lands on a key frame next to the target, never back at the start.
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    EXPECT_GE(packet->pts, 1000000);
    EXPECT_LE(packet->pts, 2000000);
}

// Calls on a reader that is not open answer 2, while an open that fails answers 40 and leaves the
// reader closed.
TEST(MediaReaderTest, ClosedReaderAnswersNotOpen)
{
    CMediaReader reader;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    EXPECT_FALSE(reader.isReaderOpen());
    EXPECT_EQ(reader.readPacket(packet.get()), 2);
    EXPECT_EQ(reader.seek(0), 2);
    EXPECT_EQ(reader.play(), 2);
    EXPECT_EQ(reader.pause(), 2);
    EXPECT_EQ(reader.openReader("/nonexistent/clip.mp4", ""), 40);
    EXPECT_FALSE(reader.isReaderOpen());
    // With nothing open the reader counts as live.
    EXPECT_TRUE(reader.isLive());
}

// A listener that accepts connections and never answers.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still 0, so the system picks a free one and tests cannot collide on
        // a fixed number; getsockname then reads which it was.
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // The system completes connections to a listening socket without an accept call, so a
        // client gets connected and then waits for its answer.
        listen(m_fd, 4);
        socklen_t length = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(MediaReaderTest, InterruptEndsAnOpenThatWaitsOnASilentServer)
{
    SilentServer server;
    CMediaReader reader;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.ts";
    // The open blocks, so it runs on a thread of its own. The future's destructor waits for that
    // thread, and being declared last it does so while reader and server still exist.
    auto open = std::async(std::launch::async, [&] { return reader.openReader(url, ""); });
    // The open cannot end by itself: the server never answers and no time-out is set.
    EXPECT_EQ(open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    reader.interrupt();
    ASSERT_EQ(open.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // An interrupted open answers the same code as one that failed.
    EXPECT_EQ(open.get(), 40);

    // The interrupt does not outlive its open.
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 0.5;
    const std::string path = dir.file("after.mp4");
    ASSERT_TRUE(testsupport::writeClip(path, spec));
    // The same reader must open a file normally now; an interrupt flag left standing would make
    // this open fail as well.
    EXPECT_EQ(reader.openReader(path, ""), 0);
}

}  // namespace
