/*
 * Joins generated clips with MediaMerger and judges the result by what FFmpeg reads and decodes
 * from the output. merge() only starts the copy, which runs on after the call returns and reports
 * key frames and its end to a listener. The tests therefore set a listener before a merge that is
 * to succeed, wait on it where the copy must reach a certain point, call closeMerger, and only
 * then probe the output. Expected counts follow from the clip lengths at 25 frames a second and
 * from the key frame distance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/mathematics.h>
}

#include "MediaFixtures.h"
#include "MediaMerger.h"
#include "MediaWriterFactory.h"
#include "FileProbe.h"

namespace {

using av::MediaMerger;
using av::MediaMergerFactory;

// What FFmpeg reads back of a merged file's video.
struct VideoReport {
    // True only when the file opened and also has a video stream.
    bool opened = false;
    bool hasAudio = false;
    int videoPackets = 0;
    int keyPackets = 0;
    int decodedFrames = 0;
    int decodeErrors = 0;
    bool dtsIncreasing = true;  // strictly
    bool dtsNonDecreasing = true;
};

// Without a video stream the counts stay 0 and both DTS flags stay true, so check opened before
// trusting the rest.
VideoReport readBack(const std::string& path)
{
    VideoReport report;
    const storetest::ProbedFile file = storetest::probeFile(path);
    const storetest::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    report.opened = file.opened && video;
    report.hasAudio = file.find(AVMEDIA_TYPE_AUDIO) != nullptr;
    if (!video) return report;
    report.videoPackets = static_cast<int>(video->packets.size());
    report.decodedFrames = video->decodedFrames;
    report.decodeErrors = video->decodeErrors;
    int64_t lastDts = INT64_MIN;
    for (const auto& packet : video->packets) {
        if (packet.key) ++report.keyPackets;
        // A packet without a DTS is passed over and leaves lastDts alone, so its neighbours are
        // compared with each other. DTS 0, 3600, 3600 clears only dtsIncreasing; 3600, 0 clears
        // both flags.
        if (packet.dts == AV_NOPTS_VALUE) continue;
        if (packet.dts <= lastDts) report.dtsIncreasing = false;
        if (packet.dts < lastDts) report.dtsNonDecreasing = false;
        lastDts = packet.dts;
    }
    return report;
}

// Counts merge events under one mutex, since they can arrive while the test thread waits or reads.
// The counts are never reset: a listener that serves several merges adds them up.
class RecordingListener : public av::MediaMergerListener {
public:
    void onMergeEvent(MediaMerger*, int code, int64_t value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (code == av::MEDIA_MERGE_KEY_FRAME) {
            ++m_keyFrames;
            // An equal time counts as a failure too. The start value -1 lets a first key frame at
            // time 0 pass. A second merge on the same listener would be compared with the last
            // time of the first, so ask keyTimesIncreasing only after a single merge.
            if (value <= m_lastKeyTime) m_keyTimesIncreasing = false;
            m_lastKeyTime = value;
        } else if (code == av::MEDIA_MERGE_END) {
            ++m_ends;
        }
        // Wakes the waiters for every event; their condition decides whether it was the one they
        // need.
        m_changed.notify_all();
    }

    // The condition runs with m_mutex held, so it must read the members directly: calling
    // keyFrames() or ends() from it would lock the same non-recursive mutex twice. The answer is
    // false if the condition still does not hold after 60 seconds, which keeps a lost event from
    // hanging the test.
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), condition);
    }
    bool waitForEnd() { return waitFor([this] { return m_ends > 0; }); }
    bool waitForKeyFrame() { return waitFor([this] { return m_keyFrames > 0; }); }
    // The count is a total since the listener was made, so a caller that reuses it must add what
    // it has already seen.
    bool waitForKeyFrames(int count) { return waitFor([=] { return m_keyFrames >= count; }); }
    bool waitForEnds(int count) { return waitFor([=] { return m_ends >= count; }); }

    int keyFrames() { std::lock_guard<std::mutex> lock(m_mutex); return m_keyFrames; }
    int ends() { std::lock_guard<std::mutex> lock(m_mutex); return m_ends; }
    bool keyTimesIncreasing() { std::lock_guard<std::mutex> lock(m_mutex); return m_keyTimesIncreasing; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_keyFrames = 0;
    int m_ends = 0;
    int64_t m_lastKeyTime = -1;
    bool m_keyTimesIncreasing = true;
};

// Hands the merger back to the factory that created it, also when a failed ASSERT leaves the test
// early.
struct MergerDeleter {
    void operator()(MediaMerger* merger) const { MediaMergerFactory::destroy(merger); }
};
using MergerPtr = std::unique_ptr<MediaMerger, MergerDeleter>;

// The type is MP4 for every test, also for those whose output name ends in .ts or .mkv.
MergerPtr makeMerger()
{
    return MergerPtr(MediaMergerFactory::create(av::MEDIA_FILE_MP4));
}

// Three clips for one merge, with the frame and key frame totals that the joined file must show.
// The totals are written out by hand, so they must change together with the lengths or the gop
// below.
struct Clips {
    testsupport::TempDir dir;
    std::string title, main, tailer;
    int videoFrames = 0;
    int keyFrames = 0;

    explicit Clips(const char* extension)
    {
        testsupport::ClipSpec spec;
        // A key frame every 10 frames: 25 frames have them at 0, 10 and 20, which makes 3, and 50
        // frames at 0, 10, 20, 30 and 40, which makes 5.
        spec.gop = 10;
        spec.seconds = 1.0;  // 25 frames, 3 key frames
        title = dir.file(std::string("title") + extension);
        // EXPECT, because gtest's fatal assertions cannot be used in a constructor; after a failed
        // write the constructor runs on.
        EXPECT_TRUE(testsupport::writeClip(title, spec));
        spec.bframes = true;  // reordered pictures in the middle clip
        spec.dataStream = true;  // a third stream that the copy skips
        spec.seconds = 2.0;   // 50 frames, 5 key frames
        main = dir.file(std::string("main") + extension);
        EXPECT_TRUE(testsupport::writeClip(main, spec));
        // spec is shared by the three clips, so what was switched on for the middle one has to be
        // switched off again.
        spec.bframes = false;
        spec.dataStream = false;
        spec.seconds = 1.0;
        tailer = dir.file(std::string("tailer") + extension);
        EXPECT_TRUE(testsupport::writeClip(tailer, spec));
        videoFrames = 25 + 50 + 25;
        keyFrames = 3 + 5 + 3;
    }
};

// The parameter is the file extension with its dot, used for the inputs and the output alike.
class MediaMergerOutputTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MediaMergerOutputTest, TitleMainAndTailerJoinIntoOneDecodableFile)
{
    // A std::string, so that the comparison with ".mp4" below compares text and not pointers.
    const std::string extension = GetParam();
    Clips clips(extension.c_str());
    const std::string output = clips.dir.file("merged" + extension);
    RecordingListener listener;
    MergerPtr merger = makeMerger();
    // Set before merge(), or key frames copied in between would be missing from the count.
    merger->setMergeListener(&listener);
    // The main clip is the first argument although the title comes first in the output.
    ASSERT_TRUE(merger->merge(clips.main.c_str(), clips.title.c_str(), clips.tailer.c_str(), output.c_str()));
    EXPECT_TRUE(merger->isMerging());
    ASSERT_TRUE(listener.waitForEnd());
    // The end event alone is not taken as the end of the merge: isMerging is expected to be false,
    // and the output is read, only after this call.
    merger->closeMerger();
    EXPECT_FALSE(merger->isMerging());

    EXPECT_EQ(listener.ends(), 1);
    // Key frames of all three clips are reported, 3 + 5 + 3 = 11. Their times must keep rising
    // over the joins, so they cannot start again at 0 with each clip.
    EXPECT_EQ(listener.keyFrames(), clips.keyFrames);
    EXPECT_TRUE(listener.keyTimesIncreasing());

    const VideoReport report = readBack(output);
    ASSERT_TRUE(report.opened);
    EXPECT_TRUE(report.hasAudio);
    EXPECT_EQ(report.videoPackets, clips.videoFrames);
    EXPECT_EQ(report.keyPackets, clips.keyFrames);
    if (extension == ".mp4") {
        EXPECT_TRUE(report.dtsIncreasing);
    } else {
        // TS carries no DTS where it equals the PTS; the demuxer then guesses one frame of
        // reorder delay, which can meet the next packet's real DTS.
        EXPECT_TRUE(report.dtsNonDecreasing);
    }
    // As many pictures as packets: none is lost at a join, nor are the reordered ones of the
    // middle clip.
    EXPECT_EQ(report.decodedFrames, clips.videoFrames);
    EXPECT_EQ(report.decodeErrors, 0);
}

// The name generator skips the dot, because gtest allows only letters, digits and underscores in a
// test name.
INSTANTIATE_TEST_SUITE_P(Containers, MediaMergerOutputTest, ::testing::Values(".mp4", ".ts"),
                         [](const auto& info) { return std::string(info.param + 1); });

// A title that cannot be opened does not stop the merge, unlike a missing main clip, which makes
// merge() fail. The null tailer is left out as well, so only the 50 frames of the main clip
// remain.
TEST(MediaMergerTest, AMissingTitleIsLeftOut)
{
    Clips clips(".mp4");
    const std::string output = clips.dir.file("merged.mp4");
    RecordingListener listener;
    MergerPtr merger = makeMerger();
    merger->setMergeListener(&listener);
    ASSERT_TRUE(merger->merge(clips.main.c_str(), clips.dir.file("missing.mp4").c_str(), nullptr, output.c_str()));
    ASSERT_TRUE(listener.waitForEnd());
    merger->closeMerger();
    const VideoReport report = readBack(output);
    EXPECT_EQ(report.videoPackets, 50);
    EXPECT_EQ(report.decodeErrors, 0);
}

// Merges and waits for the end; answers what FFmpeg reads back.
storetest::ProbedFile mergeAndProbe(const std::string& main, const std::string& title, const std::string& tailer,
                                    const std::string& output)
{
    RecordingListener listener;
    MergerPtr merger = makeMerger();
    merger->setMergeListener(&listener);
    // EXPECT, since a function that returns a value cannot use ASSERT. If the merge did not start,
    // the wait below runs its full 60 seconds before it fails too.
    EXPECT_TRUE(merger->merge(main.c_str(), title.c_str(), tailer.c_str(), output.c_str()));
    EXPECT_TRUE(listener.waitForEnd());
    merger->closeMerger();
    return storetest::probeFile(output);
}

// Brings times of streams with different time bases to one unit, for example 3600 ticks of 1/90000
// s to 40000 us.
int64_t toMicroseconds(int64_t ts, AVRational timeBase)
{
    return av_rescale_q(ts, timeBase, AVRational{1, 1000000});
}

class MediaMergerJoinTest : public ::testing::TestWithParam<const char*> {};

// A title without audio, whose last pictures are reordered, before a main clip with audio:
// the main clip's audio starts with its own video (not at the title's start), and no picture
// of the main clip is shown at the time of one of the title's.
TEST_P(MediaMergerJoinTest, EachClipStartsAfterEverythingBeforeItInBothStreams)
{
    const std::string extension = GetParam();
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.gop = 10;
    spec.seconds = 1.0;
    // With B-frames the last packet of the title is not its last picture shown. A join that took
    // the last packet's time as the title's end could place the main clip's first picture on top
    // of one of these.
    spec.bframes = true;
    spec.audio = false;
    const std::string title = dir.file("title" + extension);
    ASSERT_TRUE(testsupport::writeClip(title, spec));
    spec.bframes = false;
    spec.audio = true;
    spec.seconds = 2.0;
    const std::string main = dir.file("main" + extension);
    ASSERT_TRUE(testsupport::writeClip(main, spec));

    // The empty tailer stands for none, as a std::string cannot carry a null pointer.
    const storetest::ProbedFile file = mergeAndProbe(main, title, "", dir.file("merged" + extension));
    ASSERT_TRUE(file.opened);
    const storetest::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = file.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->packets.size(), 75u);
    EXPECT_EQ(video->decodedFrames, 75);
    EXPECT_EQ(video->decodeErrors, 0);

    // Packets come in decoding order, so the presentation times are sorted first; two pictures at
    // one time then stand next to each other.
    std::vector<int64_t> shown;
    for (const storetest::ProbedPacket& packet : video->packets) shown.push_back(packet.pts);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "two pictures at one time";

    // The main clip's first picture is the 26th shown; its audio begins with it.
    const int64_t mainStart_us = toMicroseconds(shown[25], video->timeBase);
    // The title has no audio, so the first audio packet is the main clip's. Audio placed at the
    // title's start would be about a second off.
    EXPECT_NEAR(double(audio->firstPts_us() - mainStart_us), 0.0, 50000.0);
    // The title's 25 frames of 40 ms fill one second. The tolerance is a little more than one
    // frame.
    EXPECT_NEAR(double(mainStart_us - video->firstPts_us()), 1000000.0, 50000.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaMergerJoinTest, ::testing::Values(".mp4", ".ts"),
                         [](const auto& info) { return std::string(info.param + 1); });

// A program-stream recording as the store writes it: its audio starts `lead_us` before its
// video, and that audio comes after the first key frame. Answers the audio frames written.
size_t writeLeadingAudioPs(const std::string& path, int64_t lead_us)
{
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    // As long as the clip itself, so only the first of the 25 frames is a key frame.
    spec.gop = 25;
    const auto video = testsupport::encodeH264(spec);
    std::vector<testsupport::EncodedPacket> audio;
    for (auto& a : testsupport::encodeAudio(spec)) {
        // Packets before 0 are dropped, or the audio would start earlier than lead_us before the
        // video.
        if (a.pts_us >= 0) audio.push_back(std::move(a));
    }
    MFormat format{};
    format.codec = AV_CODEC_ID_H264;
    format.width = spec.width;
    format.height = spec.height;
    format.framerate = spec.fps;
    format.clockRate = 90000;
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = spec.channels;
    format.sampleRate = spec.sampleRate;
    format.audioRate = spec.sampleRate;
    format.audioProfile = 1;
    // No close is called on the writer; destroy runs when this function returns, and the caller
    // uses the file only after that.
    std::unique_ptr<av::MediaWriter, void (*)(av::MediaWriter*)> writer(
        av::MediaWriterFactory::create(av::MEDIA_FILE_PS), av::MediaWriterFactory::destroy);
    EXPECT_TRUE(writer->openFile(path.c_str(), &format));
    const int64_t videoStart_us = 10000000 + lead_us;  // a source clock far from 0
    // The first key frame goes in before any audio although its time is later. Video times are 90
    // kHz ticks, which is us * 9 / 100: with a lead of 200000 the start 10200000 us becomes
    // 918000.
    EXPECT_TRUE(writer->writeVideoFrame(video[0].data.data(), int(video[0].data.size()), (videoStart_us + video[0].pts_us) * 9 / 100, 1));
    size_t v = 1;
    for (const auto& a : audio) {
        const int64_t at_us = 10000000 + a.pts_us;
        // Writes the video that is due by the time of this audio frame, judged by decoding time,
        // so both streams are interleaved as in a recording. v starts at 1 because frame 0 is
        // already written.
        for (; v < video.size() && videoStart_us + video[v].dts_us <= at_us; ++v) {
            writer->writeVideoFrame(video[v].data.data(), int(video[v].data.size()),
                                    (videoStart_us + video[v].pts_us) * 9 / 100, video[v].key ? 1 : 0);
        }
        // Audio times count samples, not 90 kHz ticks: at 44100 Hz, 10000000 us becomes 441000.
        writer->writeAudioFrame(a.data.data(), int(a.data.size()), av_rescale(at_us, spec.sampleRate, 1000000), 0);
    }
    // Video that is due after the last audio frame.
    for (; v < video.size(); ++v) {
        writer->writeVideoFrame(video[v].data.data(), int(video[v].data.size()), (videoStart_us + video[v].pts_us) * 9 / 100,
                                video[v].key ? 1 : 0);
    }
    return audio.size();
}

// Recordings whose audio starts 0.2 s before their video, merged into TS: each clip keeps its
// audio 0.2 s ahead of its video, the audio runs on without a gap at the joins and the video
// without going back.
TEST(MediaMergerTest, EachClipKeepsItsAudioVideoOffsetAndTimesRunOnAtTheJoins)
{
    testsupport::TempDir dir;
    constexpr int64_t kLead_us = 200000;
    const size_t audioFrames = writeLeadingAudioPs(dir.file("clip.ps"), kLead_us);
    const storetest::ProbedFile file =
        mergeAndProbe(dir.file("clip.ps"), dir.file("clip.ps"), dir.file("clip.ps"), dir.file("merged.ts"));
    ASSERT_TRUE(file.opened);
    const storetest::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = file.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // The loops below find each clip by packet number, so both counts must be exact before they
    // run.
    ASSERT_EQ(video->packets.size(), 75u);
    ASSERT_EQ(audio->packets.size(), 3 * audioFrames);
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(audio->decodeErrors, 0);

    // A frame holds 1024 samples, at 44100 Hz about 23219 us. The limit of one and a half frames
    // below is then 34828 us, so one missing frame at a join already fails.
    const int64_t audioFrame_us = 1024 * int64_t(1000000) / audio->sampleRate;
    for (size_t clip = 0; clip < 3; ++clip) {
        SCOPED_TRACE(clip);
        // The clips have no B-frames and 25 pictures each, so packets 0, 25 and 50 are the first
        // pictures of the three clips.
        const int64_t videoStart = toMicroseconds(video->packets[25 * clip].pts, video->timeBase);
        const int64_t audioStart = toMicroseconds(audio->packets[audioFrames * clip].pts, audio->timeBase);
        EXPECT_NEAR(double(videoStart - audioStart), double(kLead_us), 2000.0);
    }
    for (size_t i = 1; i < audio->packets.size(); ++i) {
        const int64_t step = toMicroseconds(audio->packets[i].pts - audio->packets[i - 1].pts, audio->timeBase);
        EXPECT_GT(step, 0) << "audio " << i;
        EXPECT_LT(step, audioFrame_us * 3 / 2) << "audio " << i;
    }
    for (size_t i = 1; i < video->packets.size(); ++i) {
        const int64_t step = toMicroseconds(video->packets[i].dts - video->packets[i - 1].dts, video->timeBase);
        EXPECT_GT(step, 0) << "video " << i;
        // The audio runs on at a join and the next clip's video follows it 0.2 s later, so the
        // video may pause there for the lead plus two frames of 40 ms, 280000 us in all.
        EXPECT_LE(step, kLead_us + 80000) << "video " << i;
    }
}

// A title whose audio codec differs from the main input's would put bytes into the output's
// audio stream that its decoder cannot read: the title is left out, as one that cannot be
// opened is.
TEST(MediaMergerTest, AClipThatDoesNotFitTheMainStreamsIsLeftOut)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.gop = 10;
    spec.seconds = 1.0;
    spec.audioCodec = testsupport::ClipSpec::Audio::Alaw;
    spec.sampleRate = 8000;
    spec.channels = 1;
    const std::string title = dir.file("title.mkv");
    ASSERT_TRUE(testsupport::writeClip(title, spec));
    // A fresh spec brings back the default audio codec, rate and channel count after the A-law
    // title.
    spec = testsupport::ClipSpec{};
    spec.gop = 10;
    spec.seconds = 2.0;
    const std::string main = dir.file("main.mkv");
    ASSERT_TRUE(testsupport::writeClip(main, spec));
    spec.seconds = 1.0;
    spec.sampleRate = 48000;  // AAC too, at another rate: it would play at the wrong speed
    const std::string tailer = dir.file("tailer.mkv");
    ASSERT_TRUE(testsupport::writeClip(tailer, spec));

    const storetest::ProbedFile file = mergeAndProbe(main, title, tailer, dir.file("merged.mkv"));
    ASSERT_TRUE(file.opened);
    const storetest::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    const storetest::ProbedStream* audio = file.find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // Only the main clip's 2 seconds are left: the whole title and tailer are dropped, their video
    // included, though only their audio does not fit.
    EXPECT_EQ(video->packets.size(), 50u);
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->decodeErrors, 0);
    // 2 seconds at 44100 Hz are about 86 frames of 1024 samples. The tailer's second at 48000 Hz
    // would add about 47, far outside the tolerance of 3.
    EXPECT_NEAR(double(audio->packets.size()), 2.0 * 44100 / 1024, 3.0);
}

// A main input that is empty, null or missing is refused without starting anything, and the same
// merger can still run a merge afterwards.
TEST(MediaMergerTest, RefusesWhatItCannotMerge)
{
    Clips clips(".mp4");
    MergerPtr merger = makeMerger();
    EXPECT_FALSE(merger->merge("", nullptr, nullptr, clips.dir.file("a.mp4").c_str()));
    EXPECT_FALSE(merger->merge(nullptr, nullptr, nullptr, clips.dir.file("a.mp4").c_str()));
    EXPECT_FALSE(merger->merge(clips.dir.file("missing.mp4").c_str(), nullptr, nullptr, clips.dir.file("a.mp4").c_str()));
    EXPECT_FALSE(merger->isMerging());

    RecordingListener listener;
    merger->setMergeListener(&listener);
    ASSERT_TRUE(merger->merge(clips.main.c_str(), nullptr, nullptr, clips.dir.file("b.mp4").c_str()));
    // A running merge keeps its readers and writer.
    EXPECT_FALSE(merger->merge(clips.title.c_str(), nullptr, nullptr, clips.dir.file("c.mp4").c_str()));
    ASSERT_TRUE(listener.waitForEnd());
    merger->closeMerger();
    // The refused call named the 25-frame title, so 50 frames show that the running merge went on
    // with its own input.
    EXPECT_EQ(readBack(clips.dir.file("b.mp4")).videoPackets, 50);
}

TEST(MediaMergerTest, CloseWhileCopyingLeavesAReadableFile)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.gop = 5;
    // 500 frames, long enough that the copy should still be running when its first key frame is
    // reported.
    spec.seconds = 20.0;
    const std::string input = dir.file("long.mp4");
    ASSERT_TRUE(testsupport::writeClip(input, spec));
    const std::string output = dir.file("cut.mp4");

    RecordingListener listener;
    MergerPtr merger = makeMerger();
    merger->setMergeListener(&listener);
    ASSERT_TRUE(merger->merge(input.c_str(), nullptr, nullptr, output.c_str()));
    ASSERT_TRUE(listener.waitForKeyFrame());
    merger->closeMerger();
    // No wait comes before this check: the end event must have been delivered by the time
    // closeMerger returns.
    EXPECT_EQ(listener.ends(), 1);

    const VideoReport report = readBack(output);
    ASSERT_TRUE(report.opened);
    // How far the copy got depends on timing, so only a lower bound holds; whatever was copied
    // must decode completely.
    EXPECT_GE(report.videoPackets, 1);
    EXPECT_EQ(report.decodedFrames, report.videoPackets);
    EXPECT_EQ(report.decodeErrors, 0);
}

// A host waits for the end event to learn that a merge is over, so it must come exactly once
// for every merge that started, however soon it is closed, and never for one that did not.
TEST(MediaMergerTest, EveryMergeThatStartedEndsWithExactlyOneEndEvent)
{
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.gop = 5;
    spec.seconds = 4.0;
    const std::string input = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(input, spec));

    enum class CloseAt { AtOnce, AfterAKeyFrame, AfterTheEnd };
    const struct {
        const char* name;
        CloseAt when;
        int repeats;  // closing at once races the copy's start: tried many times
    } rows[] = {
        {"at once", CloseAt::AtOnce, 30},
        {"after a key frame", CloseAt::AfterAKeyFrame, 3},
        {"after the end", CloseAt::AfterTheEnd, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One listener and one merger serve all repeats of a row, so the merger is also tested for
        // reuse and the end count grows by one per round.
        RecordingListener listener;
        MergerPtr merger = makeMerger();
        merger->setMergeListener(&listener);
        for (int i = 0; i < row.repeats; ++i) {
            SCOPED_TRACE(i);
            const std::string output = dir.file("out" + std::to_string(i) + ".mp4");
            // Key frames of earlier rounds are still in the count; without this base the wait
            // below would return at once from the second round on.
            const int keyFramesBefore = listener.keyFrames();
            ASSERT_TRUE(merger->merge(input.c_str(), nullptr, nullptr, output.c_str()));
            if (row.when == CloseAt::AfterAKeyFrame) {
                ASSERT_TRUE(listener.waitForKeyFrames(keyFramesBefore + 1));
            }
            if (row.when == CloseAt::AfterTheEnd) {
                ASSERT_TRUE(listener.waitForEnds(i + 1));
            }
            merger->closeMerger();
            EXPECT_EQ(listener.ends(), i + 1) << "one end event per merge, delivered when closeMerger returns";
            merger->closeMerger();
            EXPECT_FALSE(merger->merge(dir.file("missing.mp4").c_str(), nullptr, nullptr, output.c_str()));
            EXPECT_EQ(listener.ends(), i + 1) << "none for a second close or a merge that did not start";
        }
        // Destroying a merger that is already closed must not send another end event.
        merger.reset();
        EXPECT_EQ(listener.ends(), row.repeats);
    }
}

}  // namespace
