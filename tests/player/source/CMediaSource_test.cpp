/*
 * Drives the FFmpeg-backed media source against generated clips, raw H.264 streams, broken files
 * and a silent TCP peer. The contract under test is open, then read, seek or query, then close,
 * with result codes instead of packets when nothing is open. Packet times are expected in
 * microseconds from the media's own start, with video as stream 0 and audio as stream 1 whatever
 * the container says. The interrupt tests run open on a second thread, because it blocks until
 * another thread ends it. The factory tests check how an address picks the kind of source.
 */
#include "CMediaSource.h"
#include "CMediaSourceFactory.h"
#include "MediaFixtures.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Generous: waits that end on an event must not time out on a loaded machine.
constexpr auto kEventTimeout = std::chrono::seconds(60);

using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;

// The deleter is a captureless lambda turned into a plain function pointer. av_packet_free also
// drops the reference to the packet's data.
PacketPtr newPacket() {
    return PacketPtr(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
}

// Writes the clip's H.264 as a raw elementary stream: no container, so no timestamps at all.
bool writeRawH264(const std::string& path, const testsupport::ClipSpec& spec) {
    std::ofstream file(path, std::ios::binary);
    for (const auto& encoded : testsupport::encodeH264(spec)) {
        file.write(reinterpret_cast<const char*>(encoded.data.data()), static_cast<std::streamsize>(encoded.data.size()));
    }
    // The stream state remembers a failed open or write, so one check at the end covers them all.
    return static_cast<bool>(file);
}

// Copies a clip into a transport stream whose timestamps start `offsetUs` later, as
// broadcast captures do.
bool remuxWithStartTime(const std::string& from, const std::string& to, int64_t offsetUs) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) != 0) return false;
    // Takes over the context right after opening, so each early return below closes the input.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(in, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    if (avformat_find_stream_info(in, nullptr) < 0) return false;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mpegts", to.c_str()) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(out, [](AVFormatContext* c) {
        // The output file must be closed before the context that points to it is freed.
        // avio_closep accepts a null pointer, so this also works for returns taken before
        // avio_open.
        avio_closep(&c->pb);
        avformat_free_context(c);
    });
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) return false;
        // Only a hint: the muxer may choose another time base when the header is written, and
        // MPEG-TS uses 1/90000.
        stream->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out, nullptr) < 0) return false;
    auto packet = newPacket();
    while (av_read_frame(in, packet.get()) == 0) {
        const AVRational inBase = in->streams[packet->stream_index]->time_base;
        // Read after avformat_write_header, when the muxer's real time base is known.
        const AVRational outBase = out->streams[packet->stream_index]->time_base;
        // The offset is added in the input's units, before rescaling. With a base of 1/90000,
        // 2000000 us become 180000 ticks. Moving pts and dts by the same amount keeps their
        // distance.
        const int64_t offset = av_rescale_q(offsetUs, AVRational{1, 1000000}, inBase);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
        av_packet_rescale_ts(packet.get(), inBase, outBase);
        // The byte position belonged to the input file and means nothing in the output.
        packet->pos = -1;
        // Takes over the packet's data and leaves the packet blank, so the loop can reuse it
        // without an unref.
        if (av_interleaved_write_frame(out, packet.get()) < 0) return false;
    }
    return av_write_trailer(out) == 0;
}

// The rows fix the precedence and the exact matching: the mtcp scheme wins over a .pkt ending,
// both are case-sensitive, and the dot is part of the ending. Whatever matches neither, the empty
// address included, goes to FFmpeg.
TEST(CMediaSourceFactoryTest, ChoosesTheSourceFromTheAddress) {
    using Kind = av::CMediaSourceFactory::Kind;
    const struct {
        const char* url;
        Kind kind;
    } cases[] = {
        {"mtcp://10.0.0.1:5000/cam1", Kind::Mtcp},
        {"/data/record/cam1.pkt", Kind::PacketFile},
        {"MTCP://10.0.0.1:5000/cam1", Kind::Ffmpeg},
        {"/data/record/cam1.PKT", Kind::Ffmpeg},
        {"mtcp://10.0.0.1/cam1.pkt", Kind::Mtcp},
        {"rtsp://10.0.0.1/live", Kind::Ffmpeg},
        {"/data/clip.mp4", Kind::Ffmpeg},
        {".pkt", Kind::PacketFile},
        {"pkt", Kind::Ffmpeg},
        {"", Kind::Ffmpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(av::CMediaSourceFactory::kindOf(c.url), c.kind);
    }
}

TEST(CMediaSourceFactoryTest, MakesAnFfmpegSourceForOtherAddresses) {
    av::CMediaSourceFactory factory;
    av::MediaSource* source = factory.create("/data/clip.mp4", "");
    ASSERT_NE(source, nullptr);
    // The factory returns the base type, so the cast is what proves which class was made.
    EXPECT_NE(dynamic_cast<av::CMediaSource*>(source), nullptr);
    EXPECT_FALSE(source->isOpen());
    // Sources go back to the factory that made them, and a null pointer is accepted there.
    factory.destroy(source);
    factory.destroy(nullptr);
}

// The clip is made once for the whole suite, because encoding is slow; the tests only read it,
// each through its own source.
class CMediaSourceClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        testsupport::ClipSpec spec;
        // Adds a stream that is neither video nor audio, which the source has to leave out of its
        // packets.
        spec.dataStream = true;
        spec.seconds = 3.0;
        ASSERT_TRUE(testsupport::writeClip(dir_->file("plain.ts"), spec));
        // The second file is the first one moved 2 s later, so times that are not brought back to
        // the media's start stand out.
        ASSERT_TRUE(remuxWithStartTime(dir_->file("plain.ts"), dir_->file("clip.ts"), kStartTimeUs));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Media that starts 2 s into its own timeline.
    static constexpr int64_t kStartTimeUs = 2000000;
    static std::string clip() { return dir_->file("clip.ts"); }

    static testsupport::TempDir* dir_;
};

// A pointer, so that the directory is made in SetUpTestSuite and removed with the suite, not at
// program start and exit.
testsupport::TempDir* CMediaSourceClipTest::dir_ = nullptr;

TEST_F(CMediaSourceClipTest, OpenDescribesVideoAndAudio) {
    av::CMediaSource source;
    ASSERT_EQ(source.open(clip(), ""), av::result::kOk);
    EXPECT_TRUE(source.isOpen());

    av::MediaFormat format;
    EXPECT_TRUE(source.getFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 320);
    EXPECT_EQ(format.height, 240);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    // The duration is in milliseconds, unlike packet times and seek targets, which are in
    // microseconds.
    EXPECT_NEAR(format.duration, 3000, 300);
    EXPECT_EQ(source.getDuration(), format.duration);
    EXPECT_TRUE(source.isSeekable());
    EXPECT_FALSE(source.isLive());
    EXPECT_EQ(source.getState(), 0);
    // A change of speed is refused, and the scale reported afterwards is still 1.
    EXPECT_EQ(source.setScale(2.0f), av::result::kCannotOpen);
    EXPECT_EQ(source.getScale(), 1.0);
    EXPECT_FALSE(source.control(1, 1));
    // Nothing paused yet: no request reaches the demuxer.
    EXPECT_EQ(source.play(), av::result::kOk);
}

TEST_F(CMediaSourceClipTest, ReadsVideoAndAudioOnlyFromTheStartOfTheMedia) {
    av::CMediaSource source;
    ASSERT_EQ(source.open(clip(), ""), av::result::kOk);

    auto packet = newPacket();
    int counts[2] = {0, 0};
    int64_t firstPts[2] = {-1, -1};
    int64_t lastVideoPts = -1;
    int rc = 0;
    while ((rc = source.read(*packet)) == 0) {
        // The data stream must not surface, not even under an index of its own.
        ASSERT_TRUE(packet->stream_index == 0 || packet->stream_index == 1) << packet->stream_index;
        ASSERT_NE(packet->buf, nullptr);  // the caller's packet owns its data
        ASSERT_NE(packet->pts, AV_NOPTS_VALUE);
        const int index = packet->stream_index;
        // The test uses the count before the increment, so it is true once per stream, at its
        // first packet.
        if (counts[index]++ == 0) {
            firstPts[index] = packet->pts;
        }
        if (index == 0) {
            lastVideoPts = packet->pts;
        }
        // The reported time follows the packet handed out last, audio or video.
        EXPECT_EQ(source.getTime(), packet->pts);
    }
    // Distinguishes a real end of file from an error that merely stopped the loop.
    EXPECT_EQ(rc, AVERROR_EOF);
    // 3 s at 25 pictures a second. For audio, 3 * 44100 / 1024 is about 129 AAC frames, so 100
    // leaves room for encoder delay.
    EXPECT_EQ(counts[0], 75);
    EXPECT_GT(counts[1], 100);
    // The transport stream starts well after 0; packets are moved to the media's start.
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        EXPECT_GE(firstPts[index], -100000);
        EXPECT_LE(firstPts[index], 100000);
    }
    // Microseconds: 75 frames at 25 per second end near 2.96 s.
    EXPECT_NEAR(lastVideoPts, 2960000, 100000);
}

TEST_F(CMediaSourceClipTest, SeekLandsAtTheTarget) {
    av::CMediaSource source;
    ASSERT_EQ(source.open(clip(), ""), av::result::kOk);
    // The target counts from the start of the media, not in the file's own timestamps, which begin
    // 2 s later.
    ASSERT_GE(source.seek(2000000), 0);

    auto packet = newPacket();
    int64_t videoPts = -1;
    // Audio packets may come before the first video packet; the bound keeps the search from
    // running on.
    for (int i = 0; i < 100 && videoPts < 0; ++i) {
        ASSERT_EQ(source.read(*packet), 0);
        if (packet->stream_index == 0) {
            videoPts = packet->pts;
        }
    }
    // Key frames every second: the seek lands on the one at 2 s, not a start time early.
    EXPECT_NEAR(videoPts, 2000000, 500000);
}

TEST_F(CMediaSourceClipTest, ReopenAfterCloseStartsAgain) {
    av::CMediaSource source;
    ASSERT_EQ(source.open(clip(), ""), av::result::kOk);
    source.close();
    EXPECT_FALSE(source.isOpen());
    auto packet = newPacket();
    // Reading a closed source answers with a result code and leaves the object usable.
    EXPECT_EQ(source.read(*packet), av::result::kNotFound);
    // Options are key=value pairs separated by semicolons. Unlike the refused value in the next
    // test, these must let the open succeed.
    ASSERT_EQ(source.open(clip(), "probesize=5000000;max_analyze_duration=1000000"), av::result::kOk);
    ASSERT_EQ(source.read(*packet), 0);
    // Near 0 again: neither the old position nor the file's own 2 s start carries over.
    EXPECT_LE(packet->pts, 100000);
}

TEST_F(CMediaSourceClipTest, OptionsOfAFailedOpenDoNotCarryOver) {
    av::CMediaSource source;
    // A value FFmpeg refuses makes the open fail; the next open has no options of its own.
    EXPECT_EQ(source.open(clip(), "probesize=abc"), av::result::kCannotOpen);
    EXPECT_FALSE(source.isOpen());
    // There is no close() in between, so a failed open must by itself leave the object ready for
    // the next one.
    EXPECT_EQ(source.open(clip(), ""), av::result::kOk);
}

TEST(CMediaSourceTest, AudioOnlyMediaHasNoVideoCodec) {
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.video = false;
    ASSERT_TRUE(testsupport::writeClip(dir.file("audio.mkv"), spec));
    av::CMediaSource source;
    ASSERT_EQ(source.open(dir.file("audio.mkv"), ""), av::result::kOk);
    av::MediaFormat format;
    source.getFormat(format);
    EXPECT_EQ(format.codec, 0);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(format.sampleRate, 44100);
    // AAC frames in Matroska carry no headers of their own, so a decoder needs this configuration
    // from the format.
    EXPECT_GT(format.getAudioConfigSize(), 0u);
    auto packet = newPacket();
    ASSERT_EQ(source.read(*packet), 0);
    // Audio keeps index 1 although it is the only stream: the index tells the kind of media, not
    // the place in the container.
    EXPECT_EQ(packet->stream_index, 1);
}

TEST(CMediaSourceTest, LocalVideoWithoutTimesCountsOnByDuration) {
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 0.4;
    // A raw elementary stream carries no timestamps at all.
    const std::string path = dir.file("video.h264");
    ASSERT_TRUE(writeRawH264(path, spec));

    av::CMediaSource source;
    ASSERT_EQ(source.open(path, ""), av::result::kOk);
    EXPECT_FALSE(source.isLive());
    auto packet = newPacket();
    int64_t expected = 0;
    int count = 0;
    while (source.read(*packet) == 0) {
        SCOPED_TRACE(count);
        ASSERT_EQ(packet->stream_index, 0);
        ASSERT_EQ(packet->duration, 40000);
        // The duration is added before the comparison, so the first packet is expected at 40000
        // rather than 0, and the tenth at 400000.
        expected += packet->duration;
        EXPECT_EQ(packet->pts, expected);
        ++count;
    }
    EXPECT_EQ(count, 10);
}

// A raw elementary stream has no index: a seek past its end searches to the end and fails,
// and the reading must go on where it was rather than at the end of the file.
TEST(CMediaSourceTest, ASeekThatFailsLeavesTheReadingWhereItWas) {
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 2.0;
    // Key frames come every 10 pictures, so after 15 packets the reading stands in the middle of a
    // group. Resuming from a key frame would repeat or skip packets.
    spec.gop = 10;
    const std::string path = dir.file("video.h264");
    ASSERT_TRUE(writeRawH264(path, spec));

    av::CMediaSource source;
    ASSERT_EQ(source.open(path, ""), av::result::kOk);
    auto packet = newPacket();
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(source.read(*packet), 0);
    }
    // With 40000 us a picture this is 600000, and the next packet must then be at 640000.
    const int64_t last = packet->pts;
    // The target is 100 s in a clip of 2 s.
    EXPECT_NE(source.seek(100000000), 0);
    ASSERT_EQ(source.read(*packet), 0) << "not at the end";
    EXPECT_EQ(packet->pts, last + 40000) << "the packet after the last one handed out";
    // The 15 packets before the seek and the one just read. 2 s at 25 a second make 50, so a lost
    // or repeated packet changes the total.
    int count = 16;
    while (source.read(*packet) == 0) {
        ++count;
    }
    EXPECT_EQ(count, 50) << "each packet once";
}

TEST(CMediaSourceTest, MissingFileCannotOpen) {
    testsupport::TempDir dir;
    av::CMediaSource source;
    EXPECT_EQ(source.open(dir.file("missing.mp4"), ""), av::result::kCannotOpen);
    EXPECT_FALSE(source.isOpen());

    av::MediaFormat format;
    // A stale value that getFormat must overwrite: it returns true and fills in defaults even
    // though nothing was ever opened.
    format.codec = 99;
    EXPECT_TRUE(source.getFormat(format));
    EXPECT_EQ(format.codec, 0);
    EXPECT_EQ(format.frameSize, 1024);

    auto packet = newPacket();
    EXPECT_EQ(source.read(*packet), av::result::kNotFound);
    EXPECT_EQ(source.play(), av::result::kNotFound);
    EXPECT_EQ(source.pause(), av::result::kNotFound);
    EXPECT_EQ(source.seek(0), av::result::kNotFound);
    // No such file and no duration: treated as a live address.
    EXPECT_TRUE(source.isLive());
}

TEST(CMediaSourceTest, UnreadableFileHasNoStreamInformation) {
    testsupport::TempDir dir;
    const std::string path = dir.file("empty.ts");
    // Creates a file of zero bytes, so the path exists but there is nothing to recognise as media.
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    av::CMediaSource source;
    const int rc = source.open(path, "");
    // An empty file is refused either when opening or when probing its streams.
    EXPECT_TRUE(rc == av::result::kCannotOpen || rc == av::result::kNoStreamInfo) << rc;
    EXPECT_FALSE(source.isOpen());
}

// A TCP listener that accepts and then never sends a byte.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
        // getsockname then tells which one it was.
        addr.sin_port = 0;
        // If either call fails `port_` stays 0, which the tests check before they use the
        // listener.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 4) == 0) {
            socklen_t len = sizeof(addr);
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
    }
    // Closes the accepted connection as well as the listening socket; -1 marks one that was never
    // opened.
    ~SilentListener() {
        if (client_ >= 0) ::close(client_);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Polls first, because accept alone would block without limit if nobody connected.
    bool acceptWithin(int timeoutMs) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) != 1) return false;
        // Kept open until destruction: closing it sooner would end the client's read by itself,
        // and the test would no longer show what interrupt() does.
        client_ = accept(fd_, nullptr, nullptr);
        return client_ >= 0;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

TEST(CMediaSourceTest, InterruptEndsABlockedOpen) {
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    av::CMediaSource source;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(listener.port());
    // The open blocks its thread, so it runs on another one while this thread calls interrupt().
    auto opening = std::async(std::launch::async, [&] { return source.open(url, ""); });
    // Connected: the open now waits for bytes that never come.
    ASSERT_TRUE(listener.acceptWithin(60000));
    // Still waiting after 50 ms, so the end observed below follows the interrupt and not an open
    // that had already given up.
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    source.interrupt();
    ASSERT_EQ(opening.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(opening.get(), av::result::kCannotOpen);
    EXPECT_FALSE(source.isOpen());
}

TEST(CMediaSourceTest, InterruptBeforeOpenFailsTheOpenUntilClose) {
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    av::CMediaSource source;
    // Nothing is running yet, so the request has to be remembered for the open that comes later.
    source.interrupt();
    // The flag outlives a failed open, so FFmpeg gives up at its first blocking step.
    const std::string url = "tcp://127.0.0.1:" + std::to_string(listener.port());
    auto opening = std::async(std::launch::async, [&] { return source.open(url, ""); });
    // The listener never answers, so without the remembered request the open would be left waiting
    // on the silent connection.
    ASSERT_EQ(opening.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(opening.get(), av::result::kCannotOpen);

    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 0.4;
    ASSERT_TRUE(testsupport::writeClip(dir.file("clip.mp4"), spec));
    // This local clip opens normally, as the last line shows, so the refusal can come only from
    // the interrupt still being in force after one failed open.
    EXPECT_EQ(source.open(dir.file("clip.mp4"), ""), av::result::kCannotOpen);
    // close() is what clears the interrupt; the same object and the same file then open.
    source.close();
    EXPECT_EQ(source.open(dir.file("clip.mp4"), ""), av::result::kOk);
}

}  // namespace
