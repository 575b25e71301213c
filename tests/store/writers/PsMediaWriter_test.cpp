/*
 * Checks MPEG program stream output at two levels, and the raw video writer at the end. The muxer
 * tests look at the bytes returned by each mux call, mostly through parsePes, which has to start
 * behind the stream headers: at 59 with video and audio, at 55 with one stream, at 0 when the call
 * wrote none. The writer tests go through open, write and close, then read the file back as bytes
 * or let FFmpeg demux and decode it. Offsets and sizes in all of them rest on the same fixed
 * header lengths.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "AacHelper.h"
#include "FileProbe.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"
#include "PSMuxer.h"
#include "PsMediaWriter.h"

namespace av {
namespace {

using Bytes = std::vector<uint8_t>;

// The three units are 10, 8 and 11 bytes long including their four-byte start codes. Payload sizes
// and the golden PES length below depend on that.
const Bytes kSpsUnit = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8};
const Bytes kPpsUnit = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const Bytes kIdrUnit = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x10, 0x20, 0x30};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A fixed wall clock for the muxer, since the pack header carries the time and would otherwise
// differ on each run. tm_year counts from 1900 and tm_mon from 0, so 11 is the twelfth month.
std::tm fixedTime()
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 23;
    t.tm_min = 45;
    t.tm_sec = 6;
    return t;
}

// Binary mode matters: text mode on Windows would translate line ends and change the sizes
// compared.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Start codes 00 00 01 xx at the front of each PES packet in `bytes`, with payload lengths.
struct PesInfo {
    uint8_t streamId;
    int payload;
    uint64_t pts;
};

// Walks the PES packets from `from` to the end of the buffer. It expects the 19-byte header with
// both pts and dts, so it can't step over pack, system or map headers; the caller passes an offset
// behind them. A start code mismatch is reported but the walk goes on.
std::vector<PesInfo> parsePes(const Bytes& bytes, size_t from)
{
    std::vector<PesInfo> out;
    size_t pos = from;
    while (pos + 19 <= bytes.size()) {
        EXPECT_EQ(bytes[pos], 0);
        EXPECT_EQ(bytes[pos + 1], 0);
        EXPECT_EQ(bytes[pos + 2], 1);
        // The length field counts what follows its own six bytes: 3 bytes of flags and header
        // length, 10 bytes of timestamps, then the payload. That is why 13 comes off below, so
        // 0x17 = 23 means a payload of 10.
        int length = (bytes[pos + 4] << 8) | bytes[pos + 5];
        const uint8_t* t = &bytes[pos + 9];
        // The 33 bits of the pts are spread over five bytes as 3 + 8 + 7 + 8 + 7, with marker bits
        // between them that the shifts drop. For 31 00 05 BF 21 this gives (2 << 15) + (0xBF << 7)
        // + 16 = 65536 + 24448 + 16 = 90000.
        uint64_t pts = (uint64_t(t[0] >> 1) & 7) << 30 | uint64_t(t[1]) << 22 |
                       uint64_t(t[2] >> 1) << 15 | uint64_t(t[3]) << 7 | uint64_t(t[4] >> 1);
        out.push_back({bytes[pos + 3], length - 13, pts});
        pos += 6 + size_t(length);
    }
    // Catches a length field that runs past the buffer as well as leftover bytes too short for
    // another header.
    EXPECT_EQ(pos, bytes.size());
    return out;
}

// Compares the start of a key frame's output byte for byte. A deliberate change to the header
// layout has to be carried into these tables and into the offsets 59 and 55 used elsewhere.
TEST(PSMuxer, KeyFrameGoldenHeaders)
{
    PSMuxer muxer;
    muxer.setClock(fixedTime);
    ASSERT_TRUE(muxer.init(AV_CODEC_ID_H264, AV_CODEC_ID_AAC));
    Bytes frame = cat({kSpsUnit, kPpsUnit, kIdrUnit});
    const uint8_t* out = nullptr;
    int size = 0;
    ASSERT_TRUE(muxer.muxVideo(frame.data(), int(frame.size()), true, 90000, 90000, &out, &size));
    Bytes bytes(out, out + size);

    // Pack, system header and map are 20, 15 and 24 bytes, so the first PES packet starts at 59.
    // The pack's last bytes come from fixedTime, for example 17 2D 06 for 23:45:06.
    const Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x16, 0xFC, 0x86, 0x17,
                        0x00, 0x00, 0x03, 0xFE, 0x86, 0x0C, 0x11, 0x17, 0x2D, 0x06};
    const Bytes system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x00,
                          0x01, 0x00, 0x21, 0x7F, 0xE1, 0xE0, 0x20};
    // The length 0x12 = 18 is 4n + 10 for two streams, and the six bytes up to the length field
    // make 24 in all.
    const Bytes psm = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x12, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x08,
                       0x1B, 0xE1, 0x00, 0x00, 0x0F, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes firstPes = {0x00, 0x00, 0x01, 0xE1, 0x00, 0x17, 0x80, 0xC0, 0x0A, 0x31,
                            0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xBF, 0x21};
    Bytes expected = cat({pack, system, psm, firstPes, kSpsUnit});
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(expected.size())), expected);

    // One PES packet per NAL unit, each with the frame's timestamp.
    std::vector<PesInfo> pes = parsePes(bytes, 59);
    ASSERT_EQ(pes.size(), 3u);
    EXPECT_EQ(pes[0].payload, int(kSpsUnit.size()));
    EXPECT_EQ(pes[1].payload, int(kPpsUnit.size()));
    EXPECT_EQ(pes[2].payload, int(kIdrUnit.size()));
    for (const PesInfo& p : pes) EXPECT_EQ(p.pts, 90000u);

    // Without audio the map has one entry: 20 bytes.
    PSMuxer videoOnly;
    ASSERT_TRUE(videoOnly.init(AV_CODEC_ID_H264, 0));
    ASSERT_TRUE(videoOnly.muxVideo(frame.data(), int(frame.size()), true, 0, 0, &out, &size));
    // The map starts at 20 + 15 = 35 and the low byte of its length is five bytes in. With one
    // entry it holds 4 + 10 = 14.
    EXPECT_EQ(out[35 + 5], 14);  // map length 4n + 10
    EXPECT_EQ(parsePes(Bytes(out, out + size), 20 + 15 + 20).size(), 3u);
}

TEST(PSMuxer, LargeFrameSplitsIntoPesPacketsOfOneTimestamp)
{
    PSMuxer muxer;
    ASSERT_TRUE(muxer.init(AV_CODEC_ID_H264, 0));
    // The filler byte can't form another start code, so the muxer sees a single NAL unit and the
    // split comes from size alone.
    Bytes frame(150000, 0x42);
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 0;
    frame[3] = 1;
    const uint8_t* out = nullptr;
    int size = 0;
    ASSERT_TRUE(muxer.muxVideo(frame.data(), int(frame.size()), false, 1234, 1234, &out, &size));
    // This isn't a key frame and no headers were written, so the PES packets start at offset 0.
    std::vector<PesInfo> pes = parsePes(Bytes(out, out + size), 0);
    ASSERT_EQ(pes.size(), 3u);
    // A full packet has 65520 + 13 = 65533 in its 16-bit length field, just under the limit of
    // 65535. The rest is 150000 - 2 * 65520 = 18960.
    EXPECT_EQ(pes[0].payload, 65520);
    EXPECT_EQ(pes[1].payload, 65520);
    EXPECT_EQ(pes[2].payload, 18960);
    for (const PesInfo& p : pes) {
        EXPECT_EQ(p.streamId, PSMuxer::kVideoStreamId);
        EXPECT_EQ(p.pts, 1234u);
    }
}

TEST(PSMuxer, TimestampsWrapAt33Bits)
{
    PSMuxer muxer;
    ASSERT_TRUE(muxer.init(AV_CODEC_ID_H264, AV_CODEC_ID_AAC));
    const uint8_t payload[] = {1, 2, 3};
    const uint8_t* headers = nullptr;
    int headersSize = 0;
    // The key frame takes the stream headers with it, so the video and audio calls in the loop
    // return bare PES packets that parsePes can read from 0.
    ASSERT_TRUE(muxer.muxVideo(payload, 3, true, 0, 0, &headers, &headersSize));
    struct Case {
        int64_t in;
        // Timestamps are taken modulo 2^33: 2^33 + 5 is written as 5, and -1 as 2^33 - 1.
        uint64_t written;
    } cases[] = {{(int64_t(1) << 33) + 5, 5}, {-1, (uint64_t(1) << 33) - 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const uint8_t* out = nullptr;
        int size = 0;
        ASSERT_TRUE(muxer.muxVideo(payload, 3, false, c.in, c.in, &out, &size));
        EXPECT_EQ(parsePes(Bytes(out, out + size), 0)[0].pts, c.written);
        ASSERT_TRUE(muxer.muxAudio(payload, 3, c.in, &out, &size));
        EXPECT_EQ(parsePes(Bytes(out, out + size), 0)[0].pts, c.written);
    }
}

TEST(PSMuxer, AudioOnlyStreamGetsHeadersBeforeItsFirstFrame)
{
    PSMuxer muxer;
    // Codec 0 stands for an absent stream, and a muxer needs at least one.
    EXPECT_FALSE(muxer.init(0, 0));
    ASSERT_TRUE(muxer.init(0, AV_CODEC_ID_AAC));
    const uint8_t payload[] = {1, 2, 3};
    const uint8_t* out = nullptr;
    int size = 0;
    ASSERT_TRUE(muxer.muxAudio(payload, 3, 0, &out, &size));
    // Without video there is no key frame to carry the headers, so the first audio frame does: 55
    // bytes of them, then a 19-byte PES header and 3 bytes of payload. The second frame below is
    // down to 22.
    ASSERT_EQ(size, 20 + 15 + 20 + 19 + 3);
    EXPECT_EQ(out[3], 0xBA);
    EXPECT_EQ(out[23], 0xBB);
    EXPECT_EQ(out[38], 0xBC);
    // The first map entry begins 12 bytes into the map, with the stream type followed by the
    // stream id.
    EXPECT_EQ(out[35 + 12], 0x0F);  // the only map entry: AAC on 0xC1
    EXPECT_EQ(out[35 + 13], 0xC1);
    ASSERT_TRUE(muxer.muxAudio(payload, 3, 1, &out, &size));
    EXPECT_EQ(size, 19 + 3);

    PSMuxer noAudio;
    ASSERT_TRUE(noAudio.init(AV_CODEC_ID_H264, 0));
    // Audio is refused when init named no audio codec. The two calls below show that null data and
    // a size of 0 are refused too.
    EXPECT_FALSE(noAudio.muxAudio(payload, 3, 0, &out, &size));
    EXPECT_FALSE(noAudio.muxVideo(nullptr, 3, true, 0, 0, &out, &size));
    EXPECT_FALSE(noAudio.muxVideo(payload, 0, true, 0, 0, &out, &size));
}

// The last case shows that a codec without a stream type here yields 0 rather than a neighbouring
// value.
TEST(PSMuxer, StreamTypes)
{
    struct Case {
        int codec;
        uint8_t type;
    } cases[] = {{AV_CODEC_ID_MPEG2VIDEO, 0x02}, {AV_CODEC_ID_MPEG4, 0x10},
                 {AV_CODEC_ID_H264, 0x1B},       {AV_CODEC_ID_HEVC, 0x24},
                 {AV_CODEC_ID_PCM_MULAW, 0x91},  {AV_CODEC_ID_PCM_ALAW, 0x90},
                 {AV_CODEC_ID_MP3, 0x04},        {AV_CODEC_ID_AAC, 0x0F},
                 {AV_CODEC_ID_AC3, 0x81},        {AV_CODEC_ID_VP9, 0}};
    for (const Case& c : cases) EXPECT_EQ(PSMuxer::streamTypeOf(c.codec), c.type) << c.codec;
}

// Passing 0 for a codec leaves that stream out. The clock rate stays 0 as well, which the writer
// takes as 90000; tests that need another rate set it themselves.
MFormat psFormat(int videoCodec, int audioCodec)
{
    MFormat f{};
    f.codec = videoCodec;
    f.audioCodec = audioCodec;
    f.channels = 1;
    f.sampleRate = 8000;
    return f;
}

TEST(PsMediaWriter, RawAacGetsAnAdtsHeader)
{
    testsupport::TempDir dir;
    PsMediaWriter writer;
    MFormat format = psFormat(0, AV_CODEC_ID_AAC);
    ASSERT_TRUE(writer.openFile(dir.file("a.ps").c_str(), &format));
    // The frame starts with 0x21, not with the 0xFF of an ADTS sync word, so the writer has to add
    // the header.
    const uint8_t frame[12] = {0x21, 0x10, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_TRUE(writer.writeAudioFrame(frame, sizeof(frame), 0, 0));
    writer.closeFile();
    Bytes bytes = readFile(dir.file("a.ps"));
    // Headers for one stream take 20 + 15 + 20 = 55 bytes, the PES header 19, and the payload is 7
    // bytes of ADTS plus the 12 of the frame.
    ASSERT_EQ(bytes.size(), 55u + 19u + 19u);
    const uint8_t* payload = bytes.data() + 55 + 19;
    EXPECT_TRUE(AacHelper::isAdts(payload, 19));
    // The ADTS frame length has 13 bits, 2 + 8 + 3 across three bytes, and includes the 7-byte
    // header itself, hence 19 and not 12.
    int length = ((payload[3] & 0x03) << 11) | (payload[4] << 3) | (payload[5] >> 5);
    EXPECT_EQ(length, 19);
    EXPECT_EQ(Bytes(payload + 7, payload + 19), Bytes(frame, frame + 12));
}

TEST(PsMediaWriter, DurationUsesTheVideoClockRate)
{
    testsupport::TempDir dir;
    // Seconds are the distance from first to last pts over the clock rate, rounded down: (61000 -
    // 1000) / 1000 = 60, and 89999 / 90000 = 0. The row with rate 0 falls back to 90000, so
    // 5400005 ticks are 60 s.
    struct Case {
        int clockRate;
        int64_t first;
        int64_t last;
        int64_t seconds;
    } cases[] = {{1000, 1000, 61000, 60}, {0, 0, 90000 * 60 + 5, 60}, {90000, 0, 89999, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clockRate);
        PsMediaWriter writer;
        MFormat format = psFormat(AV_CODEC_ID_H264, 0);
        format.clockRate = c.clockRate;
        ASSERT_TRUE(writer.openFile(dir.file("d.ps").c_str(), &format));
        EXPECT_TRUE(writer.writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), c.first, 1));
        EXPECT_TRUE(writer.writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), c.last, 0));
        // Read before closeFile, as closing resets the writer; the file size below is 0
        // afterwards.
        EXPECT_EQ(writer.getDuration(), c.seconds);
        writer.closeFile();
        EXPECT_EQ(writer.getFileSize(), 0);
        EXPECT_FALSE(writer.isFileOpen());
    }
}

TEST(PsMediaWriter, RefusalsAndReopen)
{
    testsupport::TempDir dir;
    PsMediaWriter writer;
    MFormat format = psFormat(AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
    EXPECT_FALSE(writer.openFile(nullptr, &format));
    EXPECT_FALSE(writer.openFile("", &format));
    EXPECT_FALSE(writer.openFile(dir.file("missing/dir/x.ps").c_str(), &format));
    // After the failed opens nothing is open, so writes must be refused. isReady answers true even
    // in this state.
    EXPECT_FALSE(writer.writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), 0, 1));
    EXPECT_FALSE(writer.writeAudioFrame(kIdrUnit.data(), 4, 0, 0));
    EXPECT_FALSE(writer.setAudioTarget(AV_CODEC_ID_AAC));
    EXPECT_TRUE(writer.isReady(0, 0, 0));

    ASSERT_TRUE(writer.openFile(dir.file("one.ps").c_str(), &format));
    EXPECT_TRUE(writer.writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), 0, 1));
    int64_t firstSize = writer.getFileSize();
    ASSERT_TRUE(writer.reopen(dir.file("two.ps").c_str()));
    EXPECT_TRUE(writer.writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), 90000 * 3, 1));
    EXPECT_EQ(writer.getDuration(), 3);  // timestamps carry on across the reopen
    // The size counts on across the reopen like the duration does, so it covers both files and not
    // just the current one.
    EXPECT_GT(writer.getFileSize(), firstSize);
    writer.closeFile();
    // Both files hold the same key frame, so equal sizes show that the second one got its own
    // stream headers and can be read without the first.
    EXPECT_EQ(readFile(dir.file("one.ps")).size(), readFile(dir.file("two.ps")).size());
    EXPECT_FALSE(writer.reopen(dir.file("missing/dir/y.ps").c_str()));

    MFormat back{};
    // Despite its name, setFormat fills its argument with the writer's format here. The clock rate
    // was opened as 0 and comes back as the default 90000.
    EXPECT_TRUE(writer.setFormat(&back));
    EXPECT_EQ(back.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(back.clockRate, 90000);
}

TEST(PsMediaWriter, FfmpegReadsBackVideoAndAudioWithTheirTimestamps)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 2.0;
    std::vector<testsupport::EncodedPacket> video = testsupport::encodeH264(spec);
    std::vector<testsupport::EncodedPacket> audio = testsupport::encodeAudio(spec);
    std::vector<uint8_t> config = testsupport::aacExtradata(spec);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());

    // The writer comes from the factory, so it's handed back to destroy instead of being deleted
    // directly.
    std::unique_ptr<MediaWriter, void (*)(MediaWriter*)> writer(
        MediaWriterFactory::create(MEDIA_FILE_PS), MediaWriterFactory::destroy);
    MFormat format{};
    format.codec = AV_CODEC_ID_H264;
    format.width = spec.width;
    format.height = spec.height;
    format.clockRate = 90000;
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = spec.channels;
    format.sampleRate = spec.sampleRate;
    format.audioProfile = 1;
    format.configSize = int(config.size());
    // Only a pointer is handed over; the vector `config` lives to the end of the test.
    format.config = config.data();
    const std::string path = dir.file(std::string("clip") + MediaWriterFactory::getFileExt(MEDIA_FILE_PS));
    ASSERT_TRUE(writer->openFile(path.c_str(), &format));

    // Interleave by time; video in 90 kHz, audio in samples (the audio rate).
    std::vector<int64_t> videoPts90k;
    size_t v = 0;
    size_t a = 0;
    while (v < video.size() || a < audio.size()) {
        // Packets are ordered by video decoding time against audio time, with video first on a
        // tie. The size checks come before the indexing, so once one list is used up the other is
        // drained without reading past its end.
        bool takeVideo = a >= audio.size() ||
                         (v < video.size() && video[v].dts_us <= audio[a].pts_us);
        if (takeVideo) {
            // Microseconds to 90 kHz ticks is a factor of 9 / 100, so 40000 us become 3600.
            // Multiplying first keeps the precision.
            int64_t pts90k = video[v].pts_us * 9 / 100;
            videoPts90k.push_back(pts90k);
            ASSERT_TRUE(writer->writeVideoFrame(video[v].data.data(), int(video[v].data.size()),
                                                pts90k, video[v].key ? 1 : 0));
            ++v;
        } else {
            int64_t samples = av_rescale(audio[a].pts_us, spec.sampleRate, 1000000);
            ASSERT_TRUE(writer->writeAudioFrame(audio[a].data.data(), int(audio[a].data.size()),
                                                samples, 0));
            ++a;
        }
    }
    writer->closeFile();

    // Naming the demuxer "mpeg" takes format guessing out of the test.
    storetest::ProbedFile probed = storetest::probeFile(path, true, "mpeg");
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* videoStream = probed.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audioStream = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(videoStream, nullptr);
    ASSERT_NE(audioStream, nullptr);
    EXPECT_EQ(videoStream->codec, AV_CODEC_ID_H264);
    EXPECT_EQ(audioStream->codec, AV_CODEC_ID_AAC);
    ASSERT_EQ(videoStream->packets.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        // Packets come back in the order written, which is decoding order, so the pts are compared
        // index by index without sorting.
        EXPECT_EQ(videoStream->packets[i].pts, videoPts90k[i]) << i;
    }
    EXPECT_EQ(audioStream->packets.size(), audio.size());
    EXPECT_EQ(videoStream->decodeErrors, 0);
    EXPECT_EQ(audioStream->decodeErrors, 0);
    EXPECT_EQ(videoStream->decodedFrames, int(video.size()));
}

// The format has no video codec and no AAC config, so FFmpeg has to learn the codec from what the
// writer put in the file.
TEST(PsMediaWriter, AudioOnlyFileTellsFfmpegItsCodec)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.video = false;
    std::vector<testsupport::EncodedPacket> audio = testsupport::encodeAudio(spec);
    PsMediaWriter writer;
    MFormat format{};
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = spec.channels;
    format.sampleRate = spec.sampleRate;
    ASSERT_TRUE(writer.openFile(dir.file("audio.ps").c_str(), &format));
    for (const testsupport::EncodedPacket& packet : audio) {
        // Audio timestamps are in samples: one second of microseconds becomes spec.sampleRate.
        int64_t samples = av_rescale(packet.pts_us, spec.sampleRate, 1000000);
        ASSERT_TRUE(writer.writeAudioFrame(packet.data.data(), int(packet.data.size()), samples, 0));
    }
    writer.closeFile();
    storetest::ProbedFile probed = storetest::probeFile(dir.file("audio.ps"), true, "mpeg");
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* stream = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(stream->packets.size(), audio.size());
    EXPECT_EQ(stream->decodeErrors, 0);
}

TEST(RawMediaWriter, FileIsTheConcatenatedVideo)
{
    testsupport::TempDir dir;
    std::unique_ptr<MediaWriter, void (*)(MediaWriter*)> writer(
        MediaWriterFactory::create(MEDIA_FILE_RAW), MediaWriterFactory::destroy);
    EXPECT_STREQ(MediaWriterFactory::getFileExt(MEDIA_FILE_RAW), ".raw");
    MFormat format = psFormat(AV_CODEC_ID_H264, AV_CODEC_ID_AAC);
    format.clockRate = 1000;
    ASSERT_TRUE(writer->openFile(dir.file("v.raw").c_str(), &format));
    Bytes expected;
    for (int i = 0; i < 5; ++i) {
        Bytes frame = i == 0 ? cat({kSpsUnit, kPpsUnit, kIdrUnit}) : kIdrUnit;
        // A different last byte makes each frame distinct, so a lost or swapped frame shows in the
        // comparison with the file.
        frame.push_back(uint8_t(i));
        ASSERT_TRUE(writer->writeVideoFrame(frame.data(), int(frame.size()), 1000 + i * 15000, 0));
        EXPECT_FALSE(writer->writeAudioFrame(frame.data(), 4, 0, 0));  // not kept
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // At 1000 ticks a second the pictures run from 1000 to 1000 + 4 * 15000 = 61000, which is 60
    // s.
    EXPECT_EQ(writer->getDuration(), 60);
    // The size also proves that the refused audio left no bytes behind.
    EXPECT_EQ(writer->getFileSize(), int64_t(expected.size()));
    EXPECT_FALSE(writer->writeVideoFrame(nullptr, 4, 0, 0));
    writer->closeFile();
    EXPECT_EQ(readFile(dir.file("v.raw")), expected);
    EXPECT_FALSE(writer->writeVideoFrame(kIdrUnit.data(), int(kIdrUnit.size()), 0, 0));
}

}  // namespace
}  // namespace av
