/*
 * Feeds generated H.264 and audio packets through the media writers, then probes the resulting
 * files and compares packet counts, decoding and timestamps with what went in. makeMedia builds
 * the packets with a matching MFormat, writeMedia interleaves them into an opened writer, and
 * writeAndProbe joins open, write, close and probe for tests that need nothing in between. The
 * other tests drive a writer by hand to look at refusals, listener codes, file switches, source
 * clock jumps, a second thread or a killed process. The order is openFile, then a key frame if the
 * format has video, then the other frames, then closeFile before the file is probed; only the
 * crash test leaves out the close on purpose. MFormat holds bare pointers into the vectors of its
 * Media, so that Media has to outlive the writing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/mathematics.h>
}

#include "AacHelper.h"
#include "CMediaReader.h"
#include "CMediaWriter.h"
#include "FfmpegUtil.h"
#include "FileProbe.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"

namespace av {
namespace {

using WriterPtr = std::unique_ptr<MediaWriter, void (*)(MediaWriter*)>;

// The deleter is the factory's own destroy, so a writer is released by what created it, even when
// a failed ASSERT leaves the test early.
WriterPtr makeWriter(MediaFileFormat format)
{
    return WriterPtr(MediaWriterFactory::create(format), MediaWriterFactory::destroy);
}

// Keeps the event codes in order of arrival. The mutex covers both sides, so events may come from
// a different thread than the one that reads them.
class RecordingListener : public MediaWriterListener {
public:
    void onWriterEvent(MediaWriter*, int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
    }
    // Returns a copy made under the lock; a reference would let the caller read the vector while
    // an event is being appended.
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_codes;
};

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Gives -1 when stat fails, so a missing file can be told from an empty one, which gives 0.
int64_t fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

enum class AudioKind { AacAdts, Alaw };

// Generated H.264 + audio, with the format that describes them.
struct Media {
    testsupport::ClipSpec spec;
    std::vector<testsupport::EncodedPacket> video;
    std::vector<testsupport::EncodedPacket> audio;  // AAC carries ADTS headers
    std::vector<uint8_t> videoProp;
    std::vector<uint8_t> audioConfig;
    // Its vprop and config point into videoProp and audioConfig above. Moving a Media keeps those
    // buffers and the pointers stay good; in a copy, format still points into the vectors of the
    // source object.
    MFormat format{};
};

// Builds the packets first and the format second, since the format takes its pointers from the
// finished vectors. Without video the codec, size and vprop fields stay zero, which is how a
// writer learns that the recording has audio only.
Media makeMedia(AudioKind kind, double seconds = 2.0, bool withVideo = true)
{
    Media media;
    media.spec.seconds = seconds;
    // Tests rely on this spacing: with a key frame every 25 pictures, they fall at indexes 0, 25,
    // 50 and so on, and picture 1 is never one.
    media.spec.gop = 25;
    media.spec.video = withVideo;
    if (kind == AudioKind::Alaw) {
        media.spec.audioCodec = testsupport::ClipSpec::Audio::Alaw;
        media.spec.sampleRate = 8000;
        media.spec.channels = 1;
    }
    if (withVideo) {
        media.video = testsupport::encodeH264(media.spec);
        media.videoProp = testsupport::h264Extradata(media.spec);
    }
    media.audio = testsupport::encodeAudio(media.spec);
    // The AAC encoder's priming packet starts before 0: start both streams at 0.
    while (!media.audio.empty() && media.audio.front().pts_us < 0) {
        // The packet is removed rather than shifted, so media.audio.size() is already the number
        // of packets that a file should hold.
        media.audio.erase(media.audio.begin());
    }
    MFormat& f = media.format;
    if (withVideo) {
        f.codec = AV_CODEC_ID_H264;
        f.width = media.spec.width;
        f.height = media.spec.height;
        f.framerate = media.spec.fps;
        f.clockRate = 1000000;
        f.vpropSize = int(media.videoProp.size());
        f.vprop = media.videoProp.data();
    }
    f.channels = media.spec.channels;
    f.sampleRate = media.spec.sampleRate;
    if (kind == AudioKind::AacAdts) {
        media.audioConfig = testsupport::aacExtradata(media.spec);
        f.audioCodec = AV_CODEC_ID_AAC;
        // The same profile value goes into the ADTS headers below; format and headers have to
        // describe the same stream.
        f.audioProfile = 1;
        f.configSize = int(media.audioConfig.size());
        f.config = media.audioConfig.data();
        for (testsupport::EncodedPacket& packet : media.audio) {
            // Room for the 7 header bytes in front of the payload.
            std::vector<uint8_t> framed(7 + packet.data.size());
            // The length in an ADTS header counts the header itself, so the framed size is passed:
            // a 200-byte payload is announced as 207. With the payload size alone, a parser would
            // look for the next frame 7 bytes too early.
            AacHelper::makeAdtsHeader(1, media.spec.sampleRate, media.spec.channels,
                                      int(framed.size()), framed.data(), 7);
            std::copy(packet.data.begin(), packet.data.end(), framed.begin() + 7);
            packet.data = std::move(framed);
        }
    } else {
        // G.711 has no decoder configuration, so config stays null and configSize 0 from the value
        // initialization.
        f.audioCodec = AV_CODEC_ID_PCM_ALAW;
    }
    // Returned by move or built in place, so the vectors keep their heap buffers and the pointers
    // set in format remain valid for the caller.
    return media;
}

// Writes the media interleaved by time, offset by `base_us`. Calls `between` before the
// video frame with index `at`.
void writeMedia(MediaWriter& writer, const Media& media, int64_t base_us = 0, size_t at = SIZE_MAX,
                const std::function<void()>& between = nullptr)
{
    // Indexes of the next unwritten packet in each list; the loop is a two-way merge that ends
    // when both lists are used up.
    size_t v = 0;
    size_t a = 0;
    while (v < media.video.size() || a < media.audio.size()) {
        // Video goes first on a tie. Both streams start at 0, and a writer with video refuses
        // audio until a key frame has come, so the other choice would fail on the first packet.
        // With video at 0 and 40000 and audio at 0 and 23000, the order is video 0, audio 0, audio
        // 23000, video 40000. Once one list is empty, the other is drained.
        bool takeVideo = a >= media.audio.size() ||
                         (v < media.video.size() && media.video[v].dts_us <= media.audio[a].pts_us);
        if (takeVideo) {
            // Runs once at most, because v moves on right after. The default SIZE_MAX matches no
            // index.
            if (v == at && between) between();
            const testsupport::EncodedPacket& p = media.video[v++];
            // This call takes a single timestamp, so it suits streams whose pictures are decoded
            // in display order; the B-frame test uses writeVideo with both times instead.
            EXPECT_TRUE(writer.writeVideoFrame(p.data.data(), int(p.data.size()),
                                               base_us + p.pts_us, p.key ? 1 : 0));
        } else {
            const testsupport::EncodedPacket& p = media.audio[a++];
            EXPECT_TRUE(writer.writeAudioFrame(p.data.data(), int(p.data.size()),
                                               base_us + p.pts_us, 0));
        }
    }
}

// A whole file: opened with the media's format, written from `base_us`, closed, read back.
storetest::ProbedFile writeAndProbe(MediaFileFormat container, const std::string& path, const Media& media,
                                    int64_t base_us = 0)
{
    WriterPtr writer = makeWriter(container);
    if (!writer->openFile(path.c_str(), &media.format)) {
        // Records a failure without stopping the caller, because a fatal gtest assertion cannot be
        // used in a function that returns a value.
        ADD_FAILURE() << "the writer refused " << path;
        return storetest::ProbedFile();
    }
    writeMedia(*writer, media, base_us);
    // The close must come before the probe: samples still held by the audio encoder are only
    // written then.
    writer->closeFile();
    return storetest::probeFile(path);
}

// An ADTS frame begins with twelve set bits: 0xFF and the high half of the next byte. The low half
// carries other header fields and is masked out, so FF F1 and FF F9 both match while FF E1 does
// not. Fewer than two bytes never match.
bool hasAdtsSync(const std::vector<uint8_t>& data)
{
    return data.size() >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
}

// The first two fields are what is fed in, the last two what the file must show. They can differ:
// A-law written to MP4 is expected back as AAC.
struct MatrixCase {
    MediaFileFormat container;
    AudioKind audio;
    AVMediaType audioType;   // as FFmpeg reads the audio stream back
    AVCodecID audioCodec;
};

class CMediaWriterMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(CMediaWriterMatrix, FileReadsBackWithBothStreamsFromZero)
{
    const MatrixCase& c = GetParam();
    testsupport::TempDir dir;
    Media media = makeMedia(c.audio);
    ASSERT_FALSE(media.video.empty());
    ASSERT_FALSE(media.audio.empty());
    const std::string path = dir.file(std::string("rec") + MediaWriterFactory::getFileExt(c.container));
    WriterPtr writer = makeWriter(c.container);
    RecordingListener listener;
    writer->setListener(&listener);
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    // openFile accepts the path and format without touching the disk, so a recording that never
    // gets a key frame leaves no empty file behind.
    EXPECT_FALSE(fileExists(path));  // the first key frame creates it
    // Starting at 5 s shows that the file's times are counted from its first frame, not copied
    // from the source.
    writeMedia(*writer, media, 5000000);
    // Duration is in whole seconds, rounded down: the last frame of 2 s of media starts a little
    // before 2 s, giving 1. It is read before the close, since a closed writer reports 0.
    EXPECT_EQ(writer->getDuration(), 1);
    EXPECT_GT(writer->getFileSize(), 0);
    writer->closeFile();
    EXPECT_EQ(listener.codes(), (std::vector<int>{4096, 4097}));

    storetest::ProbedFile probed = storetest::probeFile(path);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    // Looked up by the expected type, because A-law in TS comes back as a data stream and a search
    // for audio would find nothing.
    const storetest::ProbedStream* audio = probed.find(c.audioType);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
    EXPECT_EQ(audio->codec, c.audioCodec);
    EXPECT_EQ(video->packets.size(), media.video.size());
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(video->decodedFrames, int(media.video.size()));
    // One time origin: both streams start together (TS adds the muxer's delay to both).
    int64_t videoStart = video->firstPts_us();
    int64_t audioStart = audio->firstPts_us();
    if (c.container == MEDIA_FILE_MP4) {
        EXPECT_EQ(videoStart, 0);
    }
    // Transcoded AAC begins with the encoder's priming (1024 samples), placed before the
    // origin so that the first input sample plays with the first picture.
    const int64_t priming_us = c.audio == AudioKind::Alaw && c.container == MEDIA_FILE_MP4 ? 128000 : 0;
    // For A-law into MP4 the priming lasts 1024 / 8000 s = 128000 us, so an audio start of -128000
    // plus 128000 meets the video start at 0. In the other cases the correction is 0. The 1000 us
    // margin absorbs rounding to the container's time base.
    EXPECT_NEAR(double(audioStart + priming_us), double(videoStart), 1000.0);
    // A data stream has no decoder, so there is nothing to count for A-law in TS.
    if (c.audioType == AVMEDIA_TYPE_AUDIO) {
        EXPECT_EQ(audio->decodeErrors, 0);
        EXPECT_GT(audio->decodedFrames, 0);
    }
    if (c.container == MEDIA_FILE_MP4) {
        // MP4 keeps the AAC configuration in the track header and not in the frames, so without
        // extradata a player could not set up its decoder.
        EXPECT_GT(audio->extradataSize, 0);
    }
    if (c.container == MEDIA_FILE_MP4) {
        // For the same reason the frames must be stored bare; an ADTS header left in front would
        // be taken as AAC payload.
        for (const storetest::ProbedPacket& packet : audio->packets) {
            ASSERT_FALSE(hasAdtsSync(packet.data));
        }
    }
    // Packet counts match only when frames pass through unchanged. Transcoding regroups the
    // samples into AAC frames of 1024, whatever the size of the G.711 packets.
    if (c.audio == AudioKind::AacAdts) {
        EXPECT_EQ(audio->packets.size(), media.audio.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContainersAndAudio, CMediaWriterMatrix,
    ::testing::Values(
        MatrixCase{MEDIA_FILE_MP4, AudioKind::AacAdts, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC},
        MatrixCase{MEDIA_FILE_MP4, AudioKind::Alaw, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC},
        MatrixCase{MEDIA_FILE_TS, AudioKind::AacAdts, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC},
        // Peers read TS G.711 as written; FFmpeg 5.1 sees a data stream.
        MatrixCase{MEDIA_FILE_TS, AudioKind::Alaw, AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA}));

TEST(CMediaWriter, AdtsIntoMp4WithoutConfigurationStillDecodes)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    media.format.configSize = 0;  // the camera gave no AudioSpecificConfig
    media.format.config = nullptr;
    const std::string path = dir.file("noconfig.mp4");
    storetest::ProbedFile probed = writeAndProbe(MEDIA_FILE_MP4, path, media);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // With the configuration removed from the format, the writer has to derive these bytes itself,
    // from the ADTS headers or from the rate and channels that the format still gives.
    EXPECT_GT(audio->extradataSize, 0);
    EXPECT_EQ(audio->packets.size(), media.audio.size());
    EXPECT_EQ(audio->decodeErrors, 0);
    EXPECT_GT(audio->decodedFrames, 0);
    for (const storetest::ProbedPacket& packet : audio->packets) ASSERT_FALSE(hasAdtsSync(packet.data));
}

class CMediaWriterRawAac : public ::testing::TestWithParam<MediaFileFormat> {};

// Raw AAC frames (no ADTS) and no AudioSpecificConfig, as some sources give them: the
// configuration follows from the format, or the audio cannot be decoded at all.
TEST_P(CMediaWriterRawAac, RawAacWithoutConfigurationDecodes)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    media.format.configSize = 0;
    media.format.config = nullptr;
    media.format.audioProfile = 0;  // not given either: LC, as nearly every source sends
    for (testsupport::EncodedPacket& packet : media.audio) {
        // Takes off the header that makeMedia put in front of each packet, leaving the bare
        // encoder output.
        packet.data.erase(packet.data.begin(), packet.data.begin() + AacHelper::kAdtsHeaderSize);
    }
    const std::string path = dir.file(std::string("rawaac") + MediaWriterFactory::getFileExt(GetParam()));
    storetest::ProbedFile probed = writeAndProbe(GetParam(), path, media);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // Rate and channels are compared too, since a wrongly derived configuration may still open a
    // decoder but play at the wrong speed or layout.
    EXPECT_EQ(audio->sampleRate, media.spec.sampleRate);
    EXPECT_EQ(audio->channels, media.spec.channels);
    EXPECT_EQ(audio->packets.size(), media.audio.size());
    EXPECT_EQ(audio->decodeErrors, 0);
    EXPECT_EQ(audio->decodedFrames, int(media.audio.size()));
}

// gtest allows only letters, digits and underscores in these names, so getFileExt with its leading
// dot could not be used here.
INSTANTIATE_TEST_SUITE_P(Containers, CMediaWriterRawAac, ::testing::Values(MEDIA_FILE_MP4, MEDIA_FILE_TS),
                         [](const auto& info) { return info.param == MEDIA_FILE_MP4 ? "mp4" : "ts"; });

// A switch asked for in the middle of a group of pictures has to wait: a file that began with a
// dependent picture could not be decoded from its start. Until the next key frame, pictures keep
// going into the old file.
TEST(CMediaWriter, ReopenSwitchesAtTheNextKeyFrame)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 3.0);
    const std::string first = dir.file("one.mp4");
    const std::string second = dir.file("two.mp4");
    WriterPtr writer = makeWriter(MEDIA_FILE_MP4);
    RecordingListener listener;
    writer->setListener(&listener);
    ASSERT_TRUE(writer->openFile(first.c_str(), &media.format));
    // Asked at frame 10; the next key frame is frame 25.
    writeMedia(*writer, media, 0, 10, [&] { EXPECT_TRUE(writer->reopen(second.c_str())); });
    writer->closeFile();
    // The same pair for each file, one after the other: the first file is finished before the
    // second reports anything.
    EXPECT_EQ(listener.codes(), (std::vector<int>{4096, 4097, 4096, 4097}));

    storetest::ProbedFile one = storetest::probeFile(first);
    storetest::ProbedFile two = storetest::probeFile(second);
    ASSERT_TRUE(one.opened);
    ASSERT_TRUE(two.opened);
    const storetest::ProbedStream* v1 = one.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* v2 = two.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v1 && v2);
    // Pictures 0 to 24 stay in the first file, including 10 to 24, which came after the request.
    // Picture 25 and everything after it go to the second, so none is lost or written twice.
    EXPECT_EQ(v1->packets.size(), 25u);
    EXPECT_EQ(v2->packets.size(), media.video.size() - 25);
    // Each file has its own time origin: picture 25 arrives at about 1 s and is stored at 0.
    EXPECT_EQ(v2->firstPts_us(), 0);
    EXPECT_TRUE(v2->packets.front().key);
    EXPECT_EQ(v1->decodeErrors + v2->decodeErrors, 0);
    const storetest::ProbedStream* a2 = two.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(a2, nullptr);
    // Audio is measured from the same new origin, so it may not come out negative, and it must
    // follow the first picture within 50 ms to stay in step.
    EXPECT_GE(a2->firstPts_us(), 0);
    EXPECT_LT(a2->firstPts_us(), 50000);
}

TEST(CMediaWriter, AudioBeforeTheFirstKeyFrameCreatesNoFile)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    const std::string path = dir.file("a.ts");
    WriterPtr writer = makeWriter(MEDIA_FILE_TS);
    RecordingListener listener;
    writer->setListener(&listener);
    // Success here means only that the path and format were accepted; isFileOpen below is still
    // false.
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    const testsupport::EncodedPacket& audio = media.audio.front();
    EXPECT_FALSE(writer->writeAudioFrame(audio.data.data(), int(audio.data.size()), 0, 0));
    // Picture 1 depends on the key frame before it, so it cannot start a file any more than audio
    // can.
    const testsupport::EncodedPacket& delta = media.video[1];
    EXPECT_FALSE(writer->writeVideoFrame(delta.data.data(), int(delta.data.size()), 40000, 0));
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(writer->isFileOpen());
    EXPECT_TRUE(listener.codes().empty());
}

TEST(CMediaWriter, AudioOnlyFileStartsAtTheFirstAudioFrame)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0, false);
    const std::string path = dir.file("audio.mp4");
    // The format names no video here, so the first audio frame opens the file instead of waiting
    // for a key frame that would never come. Its source time of 7 s becomes 0.
    storetest::ProbedFile probed = writeAndProbe(MEDIA_FILE_MP4, path, media, 7000000);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(probed.find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(audio->firstPts_us(), 0);
    EXPECT_EQ(audio->packets.size(), media.audio.size());
    EXPECT_EQ(audio->decodeErrors, 0);
}

// G.711 going into MP4 is transcoded. The AAC encoder's priming samples come before the first
// input sample, not in its place (or the audio lags the pictures by 128 ms at 8 kHz), and the
// encoder still holds the last samples when the file is closed, which belong to it.
TEST(CMediaWriter, TranscodedAudioKeepsItsLastSamples)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::Alaw, 2.0, false);
    size_t samples = 0;
    // A-law uses one byte per sample and the clip is mono, so the byte count is the sample count:
    // about 16000 for 2 s at 8000 Hz.
    for (const testsupport::EncodedPacket& packet : media.audio) samples += packet.data.size();
    const std::string path = dir.file("alaw.mp4");
    storetest::ProbedFile probed = writeAndProbe(MEDIA_FILE_MP4, path, media);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->decodeErrors, 0);
    // The tone starts at the file's time 0: the encoder's priming samples come before it.
    ASSERT_GE(audio->silentSamples, 0);
    // Silence at the head of the decoded audio is converted to time and added to the first
    // timestamp. With a first timestamp of -128000 us and 1024 silent samples at 8000 Hz, 1024 *
    // 1000000 / 8000 = 128000 and the tone starts at 0.
    const int64_t toneStart_us = audio->firstPts_us() + audio->silentSamples * 1000000 / audio->sampleRate;
    // Allows 16 samples of error, 2000 us at 8000 Hz.
    EXPECT_LT(std::abs(toneStart_us), 16 * 1000000 / audio->sampleRate);
    const size_t aacFrameSamples = 1024;
    EXPECT_GE(audio->packets.size() * aacFrameSamples, samples);
    // The frames must hold all the input, plus less than two frames for priming and padding. For
    // 16000 samples, 16 frames hold 16384 and 17 hold 17408, both within the limit of 18048; 15
    // would have lost the tail and 18 would hold too much.
    EXPECT_LT(audio->packets.size() * aacFrameSamples, samples + 2 * aacFrameSamples);
}

TEST(CMediaWriter, ClosedWriterNeverOverwritesItsFile)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    const std::string path = dir.file("done.ts");
    WriterPtr writer = makeWriter(MEDIA_FILE_TS);
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    writeMedia(*writer, media);
    writer->closeFile();
    int64_t size = fileSize(path);
    ASSERT_GT(size, 0);
    // Closing resets the state, so size and duration describe the current file only and not the
    // last one.
    EXPECT_FALSE(writer->isFileOpen());
    EXPECT_EQ(writer->getFileSize(), 0);
    EXPECT_EQ(writer->getDuration(), 0);

    const testsupport::EncodedPacket& key = media.video.front();
    // A key frame is what normally creates the file, so a late one after the close would truncate
    // the finished recording if the writer still held its path as pending.
    EXPECT_FALSE(writer->writeVideoFrame(key.data.data(), int(key.data.size()), 0, 1));
    EXPECT_EQ(fileSize(path), size);
    // A new path opens the next file.
    const std::string next = dir.file("next.ts");
    // Only a path is passed, so the writer goes on with the format it was given in openFile.
    ASSERT_TRUE(writer->reopen(next.c_str()));
    EXPECT_TRUE(writer->writeVideoFrame(key.data.data(), int(key.data.size()), 0, 1));
    EXPECT_TRUE(writer->isFileOpen());
    writer->closeFile();
    EXPECT_TRUE(fileExists(next));
    EXPECT_EQ(fileSize(path), size);
}

TEST(CMediaWriter, UncreatablePathFailsEveryKeyFrame)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    WriterPtr writer = makeWriter(MEDIA_FILE_MP4);
    RecordingListener listener;
    writer->setListener(&listener);
    // The missing directory goes unnoticed here because the file is first created at a key frame.
    ASSERT_TRUE(writer->openFile(dir.file("no/such/dir/x.mp4").c_str(), &media.format));
    const testsupport::EncodedPacket& key = media.video.front();
    EXPECT_FALSE(writer->writeVideoFrame(key.data.data(), int(key.data.size()), 0, 1));
    // The same bytes but flagged as no key frame: the write is refused without an attempt to
    // create the file, so no event follows.
    EXPECT_FALSE(writer->writeVideoFrame(key.data.data(), int(key.data.size()), 40000, 0));
    EXPECT_FALSE(writer->writeVideoFrame(key.data.data(), int(key.data.size()), 80000, 1));
    // Three writes but two codes, one for each frame flagged as key: creation is tried again at
    // every key frame, and a path that becomes usable later would be picked up.
    EXPECT_EQ(listener.codes(), (std::vector<int>{4098, 4098}));
}

TEST(CMediaWriter, FormatDefaultsAndAudioTarget)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::Alaw, 1.0);
    media.format.width = 0;  // unknown size: the stream is declared 1920 x 1080
    media.format.channels = 0;  // G.711 without layout: 8000 Hz mono
    media.format.sampleRate = 0;
    const std::string path = dir.file("hd.ts");
    WriterPtr writer = makeWriter(MEDIA_FILE_TS);
    EXPECT_FALSE(writer->setAudioTarget(AV_CODEC_ID_MP3));
    EXPECT_TRUE(writer->setAudioTarget(AV_CODEC_ID_AAC));
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    // setFormat writes the resulting audio codec back into its argument, so it gets a copy.
    // media.format goes on describing the A-law packets that are really fed in.
    MFormat described = media.format;
    EXPECT_TRUE(writer->setFormat(&described));
    EXPECT_EQ(described.audioCodec, AV_CODEC_ID_AAC);
    writeMedia(*writer, media);
    writer->closeFile();
    storetest::ProbedFile probed = storetest::probeFile(path);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->decodeErrors, 0);  // the stream's size came from its parameter sets
    // Without the target, the same input in TS reads back as a data stream, as the matrix above
    // expects.
    EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);  // the target turns TS G.711 into AAC
    EXPECT_EQ(audio->sampleRate, 8000);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->decodeErrors, 0);
}

// With B-frames, pictures are stored in decoding order and their display times go back and forth,
// for example 0, 80000, 40000. A writer given only those times could not tell reordering from a
// clock that jumps back, so writeVideo takes the decoding time as well.
TEST(CMediaWriter, DecodingTimestampsKeepBFramesInOrder)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.bframes = true;
    spec.audio = false;
    spec.seconds = 1.0;
    std::vector<testsupport::EncodedPacket> video = testsupport::encodeH264(spec);
    std::vector<uint8_t> prop = testsupport::h264Extradata(spec);
    MFormat format{};
    format.codec = AV_CODEC_ID_H264;
    format.width = spec.width;
    format.height = spec.height;
    format.vpropSize = int(prop.size());
    format.vprop = prop.data();
    CMediaWriter writer;
    const std::string path = dir.file("b.mp4");
    ASSERT_TRUE(writer.openFile(path.c_str(), &format));
    for (const testsupport::EncodedPacket& p : video) {
        ASSERT_TRUE(writer.writeVideo(p.data.data(), int(p.data.size()), p.pts_us, p.dts_us,
                                      p.key ? 1 : 0));
    }
    writer.closeFile();
    storetest::ProbedFile probed = storetest::probeFile(path);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* stream = probed.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->packets.size(), video.size());
    for (size_t i = 1; i < stream->packets.size(); ++i) {
        // The two rules a muxer holds packets to: decoding times rise strictly, and no picture is
        // shown before it is decoded.
        EXPECT_GT(stream->packets[i].dts, stream->packets[i - 1].dts);
        EXPECT_GE(stream->packets[i].pts, stream->packets[i].dts);
    }
    EXPECT_EQ(stream->decodeErrors, 0);
    EXPECT_EQ(stream->decodedFrames, int(video.size()));
}

class CMediaWriterClockRestart : public ::testing::TestWithParam<MediaFileFormat> {};

// A camera that restarts mid-recording sends timestamps from an earlier time again: the file
// keeps every frame, in order, instead of the muxer refusing the rest of the recording.
TEST_P(CMediaWriterClockRestart, KeepsEveryFrameWhenTheSourceClockStartsAgain)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts);
    const std::string path = dir.file(std::string("restart") + MediaWriterFactory::getFileExt(GetParam()));
    WriterPtr writer = makeWriter(GetParam());
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    const int64_t restart_us = 1000000;  // from here the clock reads 60 s earlier
    // Source time 960000 reads 100960000, but 1000000 reads 41000000 where 101000000 would have
    // followed. Both streams go through the same mapping, so they jump back at the same moment.
    // writeMedia cannot be used, as its offset is constant.
    auto time = [&](int64_t ts) { return ts < restart_us ? 100000000 + ts : 40000000 + ts; };
    size_t v = 0;
    size_t a = 0;
    while (v < media.video.size() || a < media.audio.size()) {
        bool takeVideo = a >= media.audio.size() ||
                         (v < media.video.size() && media.video[v].dts_us <= media.audio[a].pts_us);
        // Only the chosen side of the conditional is evaluated, so just one of the two indexes
        // advances.
        const testsupport::EncodedPacket& p = takeVideo ? media.video[v++] : media.audio[a++];
        if (takeVideo) {
            EXPECT_TRUE(writer->writeVideoFrame(p.data.data(), int(p.data.size()), time(p.pts_us), p.key ? 1 : 0));
        } else {
            EXPECT_TRUE(writer->writeAudioFrame(p.data.data(), int(p.data.size()), time(p.pts_us), 0));
        }
    }
    // Still 1, as in the matrix test: the backward leap of 60 s must not enter the duration.
    EXPECT_EQ(writer->getDuration(), 1);
    writer->closeFile();

    storetest::ProbedFile probed = storetest::probeFile(path);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = probed.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->packets.size(), media.video.size());
    EXPECT_EQ(video->decodedFrames, int(media.video.size()));
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(audio->packets.size(), media.audio.size());
    for (size_t i = 1; i < video->packets.size(); ++i) {
        ASSERT_GT(video->packets[i].dts, video->packets[i - 1].dts) << "packet " << i;
    }
    // No gap and no overlap: the file is as long as the media.
    const storetest::ProbedPacket& last = video->packets.back();
    // Converted from the stream's time base to microseconds and taken relative to the first
    // picture, because TS files start at the muxer's delay and not at 0.
    int64_t last_us = av_rescale_q(last.pts, video->timeBase, AVRational{1, 1000000}) - video->firstPts_us();
    EXPECT_NEAR(double(last_us), double(media.video.back().pts_us), 1000.0);
}

// A camera that sends only on motion pauses for hours: its gap is kept, not taken for a
// restarted clock.
TEST_P(CMediaWriterClockRestart, ALongPauseStaysInTheFile)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    // The format still names AAC, so the file declares an audio stream that never gets a packet,
    // and the pictures must be written all the same.
    media.audio.clear();
    const std::string path = dir.file(std::string("pause") + MediaWriterFactory::getFileExt(GetParam()));
    WriterPtr writer = makeWriter(GetParam());
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
    // The cast makes the product 64-bit: 7200000000 does not fit in an int. Two hours also stay
    // well below the 26.5 hours after which the 33-bit timestamps of TS wrap.
    const int64_t pause_us = int64_t(2) * 3600 * 1000000;
    const size_t half = media.video.size() / 2;
    for (size_t i = 0; i < media.video.size(); ++i) {
        const testsupport::EncodedPacket& p = media.video[i];
        // Of 25 pictures, 0 to 11 keep their times and 12 onwards move two hours later: the step
        // is forward, while a restarted clock in the test above steps back.
        int64_t ts = p.pts_us + (i < half ? 0 : pause_us);
        EXPECT_TRUE(writer->writeVideoFrame(p.data.data(), int(p.data.size()), ts, p.key ? 1 : 0));
    }
    writer->closeFile();
    storetest::ProbedFile probed = storetest::probeFile(path);
    const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->packets.size(), media.video.size());
    int64_t last_us = av_rescale_q(video->packets.back().pts, video->timeBase, AVRational{1, 1000000}) -
                      video->firstPts_us();
    EXPECT_NEAR(double(last_us), double(media.video.back().pts_us + pause_us), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, CMediaWriterClockRestart,
                         ::testing::Values(MEDIA_FILE_MP4, MEDIA_FILE_TS),
                         [](const auto& info) { return info.param == MEDIA_FILE_MP4 ? "mp4" : "ts"; });

// Timestamps from a broken source, at the ends of the 64-bit range: nothing overflows (the
// sanitizer build checks), and the frames still go into a readable file.
TEST(CMediaWriter, TimestampsAtTheEndsOfTheRangeNeverOverflow)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 1.0);
    // Neighbours are chosen so that a plain subtraction fails: INT64_MIN minus INT64_MAX does not
    // fit in 64 bits, and signed overflow is undefined behaviour. Small values in between check
    // that the writer finds its way back from the extremes.
    const int64_t hostile[] = {1000, INT64_MAX, INT64_MIN, 41000, INT64_MAX - 5, -1, INT64_MIN + 3};
    for (MediaFileFormat format : {MEDIA_FILE_MP4, MEDIA_FILE_TS, MEDIA_FILE_PS}) {
        SCOPED_TRACE(MediaWriterFactory::getFileExt(format));
        const std::string path = dir.file(std::string("hostile") + MediaWriterFactory::getFileExt(format));
        WriterPtr writer = makeWriter(format);
        ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));
        size_t i = 0;
        for (int64_t ts : hostile) {
            const testsupport::EncodedPacket& video = media.video[i];
            const testsupport::EncodedPacket& audio = media.audio[i];
            // The results are ignored here; what counts is how many pictures are found in the file
            // afterwards. The first picture is a key frame, so the file is opened at time 1000.
            writer->writeVideoFrame(video.data.data(), int(video.data.size()), ts, video.key ? 1 : 0);
            writer->writeAudioFrame(audio.data.data(), int(audio.data.size()), ts, 0);
            ++i;
        }
        // Called only for its arithmetic on these timestamps; no particular value is expected.
        writer->getDuration();
        writer->closeFile();
        // For PS the demuxer is named instead of being detected from the content; null leaves the
        // choice to FFmpeg.
        storetest::ProbedFile probed =
            storetest::probeFile(path, true, format == MEDIA_FILE_PS ? "mpeg" : nullptr);
        ASSERT_TRUE(probed.opened);
        const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        if (format == MEDIA_FILE_PS) {
            EXPECT_GE(video->packets.size(), 2u);  // written as given: the demuxer drops some
        } else {
            // Each leap is taken as a new source clock: every frame stays, one step apart.
            EXPECT_EQ(video->packets.size(), std::size(hostile));
            EXPECT_EQ(video->decodeErrors, 0);
        }
    }
}

TEST(CMediaWriter, CloseFromAnotherThreadWhileFramesAreWritten)
{
    testsupport::TempDir dir;
    Media media = makeMedia(AudioKind::AacAdts, 2.0);
    const std::string path = dir.file("busy.mp4");
    WriterPtr writer = makeWriter(MEDIA_FILE_MP4);
    ASSERT_TRUE(writer->openFile(path.c_str(), &media.format));

    std::mutex mutex;
    std::condition_variable written;
    size_t framesWritten = 0;
    std::atomic<size_t> refused{0};
    std::thread feeder([&] {
        for (const testsupport::EncodedPacket& p : media.video) {
            bool ok = writer->writeVideoFrame(p.data.data(), int(p.data.size()), p.pts_us,
                                              p.key ? 1 : 0);
            // Refusals are expected once the file is closed, so they are counted and not treated
            // as failures.
            if (!ok) ++refused;
            // Locked only after the write has returned. Holding it during the write would keep the
            // two threads apart and hide the very overlap being tested.
            std::lock_guard<std::mutex> lock(mutex);
            ++framesWritten;
            written.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until at least 10 pictures are in, so that the close lands while the feeder is
        // running. The predicate covers early notifications and spurious wakeups, and the wait is
        // limited to 60 s.
        written.wait_for(lock, std::chrono::seconds(60), [&] { return framesWritten >= 10; });
    }
    writer->closeFile();  // as the channel's worker does
    // Joined before the counter is read and before the locals that the thread refers to go out of
    // scope.
    feeder.join();
    EXPECT_FALSE(writer->isFileOpen());
    storetest::ProbedFile probed = storetest::probeFile(path);
    ASSERT_TRUE(probed.opened);
    const storetest::ProbedStream* video = probed.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->packets.size(), 10u);
    // Every picture is either in the file or was refused; one reported as written but missing
    // would break the sum. With 50 pictures and 14 refused, the file must hold 36. It also shows
    // that the key frame at index 25 does not reopen the file after a close.
    EXPECT_EQ(video->packets.size() + refused.load(), media.video.size());
    EXPECT_EQ(video->decodeErrors, 0);
}

TEST(MediaWriterFactory, ExtensionsAndWriters)
{
    struct Case {
        MediaFileFormat format;
        const char* ext;
    } cases[] = {{MEDIA_FILE_RAW, ".raw"},
                 {MEDIA_FILE_TS, ".ts"},
                 {MEDIA_FILE_MP4, ".mp4"},
                 {MEDIA_FILE_PS, ".ps"},
                 {MediaFileFormat(7), ".av"}};
    for (const Case& c : cases) EXPECT_STREQ(MediaWriterFactory::getFileExt(c.format), c.ext);
    // A value outside the named formats still gives a working CMediaWriter, with the extension
    // .av, and not a null pointer.
    WriterPtr other = makeWriter(MediaFileFormat(7));
    EXPECT_NE(dynamic_cast<CMediaWriter*>(other.get()), nullptr);
    EXPECT_TRUE(other->isReady(1, 2, 3));
    MediaWriterFactory::destroy(nullptr);
    MFormat empty{};
    // A format with neither video nor audio is refused at once, so no file is ever created in the
    // working directory.
    EXPECT_FALSE(other->openFile("x.mp4", &empty));
    EXPECT_FALSE(other->openFile("", &empty));
}

// A recorder killed (SIGKILL) while an MP4 is open: the file reads, and decodes, up to the
// last key frame written. A child process writes, says how far it got and waits to be killed.
TEST(CMediaWriter, AnMp4OpenAtACrashReadsUpToItsLastKeyFrame)
{
    testsupport::TempDir dir;
    const Media media = makeMedia(AudioKind::AacAdts, 3.0);
    const std::string path = dir.file("crash.mp4");
    const size_t written = 63;  // pictures written: key frames at 0, 25 and 50
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Held as a plain pointer and never destroyed, because destroying or closing the writer
        // could finish the file that has to stay open.
        MediaWriter* writer = MediaWriterFactory::create(MEDIA_FILE_MP4);
        bool ok = writer->openFile(path.c_str(), &media.format);
        // The copy is cut down for writing. Its format still points into the vectors of media,
        // which lives on in the child.
        Media head = media;
        const int64_t end_us = head.video[written - 1].dts_us;
        head.video.resize(written);
        // Audio later than the last picture is dropped, so that both streams stop at the same
        // time, as in a recording cut off midway.
        head.audio.erase(std::remove_if(head.audio.begin(), head.audio.end(),
                                        [&](const testsupport::EncodedPacket& p) { return p.pts_us > end_us; }),
                         head.audio.end());
        writeMedia(*writer, head);
        const char answer = ok ? 'y' : 'n';
        // Sent only after all frames are written, so the parent cannot kill too early. The child
        // leaves through _exit, which skips exit handlers and keeps it from running on into the
        // parent's tests.
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        for (;;) ::pause();  // killed here, the file still open
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own write end, so if the child dies early this returns 0 instead
    // of blocking forever.
    const ssize_t got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been killed and reaped, so a failing assertion leaves no
    // paused process behind.
    ASSERT_EQ(got, 1);
    ASSERT_EQ(answer, 'y');
    // Confirms that the child died by the signal, with the file still open, and did not exit on
    // its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    const storetest::ProbedFile file = storetest::probeFile(path);
    ASSERT_TRUE(file.opened);
    const storetest::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = file.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // The last key frame is picture 50, so pictures 0 to 49 must be readable. The 13 pictures from
    // 50 to 62 may or may not be there, which gives a range of 50 to 63.
    EXPECT_GE(video->packets.size(), 50u);  // everything before the last key frame
    EXPECT_LE(video->packets.size(), written);
    EXPECT_EQ(video->decodedFrames, int(video->packets.size()));
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_GT(audio->packets.size(), 0u);
    EXPECT_EQ(audio->decodeErrors, 0);
}

// A closed MP4 tells its duration and seeks, to FFmpeg and to the store's reader.
TEST(CMediaWriter, AClosedMp4ShowsItsDurationAndSeeks)
{
    testsupport::TempDir dir;
    const Media media = makeMedia(AudioKind::AacAdts, 4.0);
    const std::string path = dir.file("closed.mp4");
    const storetest::ProbedFile file = writeAndProbe(MEDIA_FILE_MP4, path, media);
    ASSERT_TRUE(file.opened);

    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    // Takes ownership straight after the open, so the context is released even if an assertion
    // below ends the test.
    ffmpeg::AVFormatInputPtr input(raw);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    EXPECT_NEAR(double(raw->duration) / AV_TIME_BASE, 4.0, 0.1);
    const int videoIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(videoIndex, 0);
    const AVStream* stream = raw->streams[videoIndex];
    // The container's duration is in AV_TIME_BASE units, the stream's in its own time base; both
    // are stored separately in an MP4 and are checked separately.
    EXPECT_NEAR(double(stream->duration) * av_q2d(stream->time_base), 4.0, 0.1);
    // To the key frame at 2 s, from before it.
    ASSERT_GE(av_seek_frame(raw, -1, int64_t(2500000), AVSEEK_FLAG_BACKWARD), 0);
    // With stream -1 the seek target is in microseconds. Searching backward from 2.5 s reaches
    // picture 50 at 2 s, since the next key frame at 3 s lies past the target. Audio packets that
    // come first are skipped, each one released before the next read.
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    while (av_read_frame(raw, packet.get()) >= 0 && packet->stream_index != videoIndex) av_packet_unref(packet.get());
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    EXPECT_NEAR(double(packet->pts) * av_q2d(stream->time_base), 2.0, 0.05);
    // Releases the data so that the same packet can be filled again by the reader below.
    av_packet_unref(packet.get());

    // The store's reader, which the merger reads with.
    CMediaReader reader;
    ASSERT_EQ(reader.openReader(path, ""), 0);
    // The reader counts duration and seek positions in milliseconds, but gives packet times in
    // microseconds: a seek to 2000 must deliver a picture near 2000000.
    EXPECT_NEAR(reader.getReaderDuration(), 4000, 100);
    ASSERT_GE(reader.seek(2000), 0);
    while (reader.readPacket(packet.get()) == 0 && packet->stream_index != 0) av_packet_unref(packet.get());
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    EXPECT_NEAR(double(packet->pts), 2000000.0, 50000.0);
}

}  // namespace
}  // namespace av
