/*
 * Checks how source timestamps become times within one output file, in microseconds. The first
 * test is a table: each row starts a fresh timeline and feeds it video and audio steps in arrival
 * order, since a placement can depend on the packets before it. The later tests call the timeline
 * directly for decoding times earlier than the picture, for transcoded audio and for the duration.
 * Each timeline gets startFile first, and then the first picture, or the first audio frame of a
 * file without video, becomes time 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FileTimeline.h"

namespace av {
namespace {

constexpr int64_t kS = 1000000;

// One packet and its expected result. For refused audio the two out fields are placeholders and
// are not compared.
struct Step {
    bool video;
    int64_t pts;    // source times
    int64_t dts;    // video only
    bool placed;    // audio: whether the file takes it
    int64_t outPts;  // file times
    int64_t outDts;
};

// These helpers set dts equal to pts, so the table covers pictures without reordering.
Step video(int64_t ts, int64_t out) { return {true, ts, ts, true, out, out}; }
Step audio(int64_t ts, int64_t out) { return {false, ts, ts, true, out, out}; }
Step refused(int64_t ts) { return {false, ts, ts, false, 0, 0}; }

TEST(FileTimeline, PlacesEachPacketOnTheFilesTimeLine)
{
    struct Row {
        const char* name;
        bool hasVideo;
        std::vector<Step> steps;
    };
    // In the restart row pictures are 40000 apart, so source 5 s goes to 40000 + 40000 = 80000 and
    // new audio at 5.023 s to 103000, while late audio at 10.023 s still maps to 23000. In the
    // last row audio jumps first: 3 s lands one 23000 step later, at 46000, and video at 3.04 s
    // follows at 86000.
    const Row rows[] = {
        {"the first picture is time 0", true,
         {video(10 * kS, 0), audio(10 * kS + 20000, 20000), video(10 * kS + 40000, 40000)}},
        {"audio before any picture waits for it", true, {refused(10 * kS), video(10 * kS, 0)}},
        {"late audio belongs before the first picture, back to two seconds", true,
         {video(10 * kS, 0), audio(9800000, -200000), audio(9823000, -177000), video(10 * kS + 40000, 40000)}},
        {"audio older than that is refused", true, {video(10 * kS, 0), refused(7900000), audio(8100000, -1900000)}},
        {"an audio-only file starts at its first frame", false, {audio(5 * kS, 0), audio(5 * kS + 23000, 23000)}},
        {"a clock that starts again further back goes on one frame after; late audio of the old "
         "clock keeps its place, audio of the new one follows the video",
         true,
         {video(10 * kS, 0), audio(10 * kS, 0), video(10 * kS + 40000, 40000), video(5 * kS, 80000),
          audio(10 * kS + 23000, 23000), audio(5 * kS + 23000, 103000), video(5 * kS + 40000, 120000)}},
        {"a picture on the previous one's time is on a new clock", true,
         {video(10 * kS, 0), video(10 * kS + 40000, 40000), video(10 * kS + 40000, 80000)}},
        {"a paused source keeps its gap", true,
         {video(0, 0), video(40000, 40000), video(21 * kS + 40000, 21 * kS + 40000),
          audio(21 * kS + 40000, 21 * kS + 40000)}},
        {"more than twelve hours ahead is a new clock", true,
         {video(0, 0), video(40000, 40000), video(13 * 3600 * kS, 80000), audio(13 * 3600 * kS, 80000)}},
        {"audio that jumps first takes the video along when it follows", true,
         {video(10 * kS, 0), audio(10 * kS, 0), audio(10 * kS + 23000, 23000), audio(3 * kS, 46000),
          video(10 * kS + 40000, 40000), video(3 * kS + 40000, 86000)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTimeline timeline;
        timeline.startFile(row.hasVideo);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            SCOPED_TRACE(i);
            if (s.video) {
                const FileTimeline::Video placed = timeline.placeVideo(s.pts, s.dts, false);
                EXPECT_EQ(placed.pts, s.outPts);
                EXPECT_EQ(placed.dts, s.outDts);
            } else {
                int64_t out = 0;
                // ASSERT leaves the whole test on a wrong verdict, because the steps after it
                // build on this one.
                ASSERT_EQ(timeline.placeAudio(s.pts, out), s.placed);
                if (s.placed) {
                    EXPECT_EQ(out, s.outPts);
                }
            }
        }
    }
}

TEST(FileTimeline, DerivedDecodingTimesLeaveTheFirstPictureAtZero)
{
    FileTimeline timeline;
    timeline.startFile(true);
    // Zero is tied to the pts, so the dts goes 80000 below it; tying it to the dts would show the
    // first picture late.
    FileTimeline::Video first = timeline.placeVideo(10 * kS, 10 * kS - 80000, true);
    EXPECT_EQ(first.pts, 0);
    EXPECT_EQ(first.dts, -80000);
    FileTimeline::Video next = timeline.placeVideo(10 * kS + 120000, 10 * kS - 40000, true);
    EXPECT_EQ(next.pts, 120000);
    EXPECT_EQ(next.dts, -40000);
    // The duration is the step between decoding times, -40000 - (-80000) = 40000, not the 120000
    // between the two pts.
    EXPECT_EQ(next.duration, 40000);
}

TEST(FileTimeline, TranscodedAudioCountsFromTheFirstFrameLessThePriming)
{
    FileTimeline timeline;
    timeline.startFile(true);
    timeline.placeVideo(10 * kS, 10 * kS, false);
    int64_t out = 0;
    ASSERT_TRUE(timeline.placeAudio(10 * kS + 20000, out));
    // The first argument counts from 0 on the encoder's side. The first source frame sits at
    // 20000, so position 256000 below gives 20000 + 256000 - 128000 = 148000.
    EXPECT_EQ(timeline.placeTranscoded(0, 128000), 20000 - 128000);
    EXPECT_EQ(timeline.placeTranscoded(128000, 128000), 20000);
    // A restarted clock later moves no transcoded packet: the encoder counts on.
    timeline.placeVideo(2 * kS, 2 * kS, false);
    EXPECT_EQ(timeline.placeTranscoded(256000, 128000), 148000);
}

TEST(FileTimeline, DurationIsTheSpanOfThePicturesShown)
{
    FileTimeline timeline;
    timeline.startFile(true);
    EXPECT_EQ(timeline.duration_s(), 0);
    timeline.placeVideo(10 * kS, 10 * kS, false);
    timeline.placeVideo(11 * kS, 11 * kS, false);
    EXPECT_EQ(timeline.duration_s(), 1);
    timeline.placeVideo(1 * kS, 1 * kS, false);  // a new clock, one 1 s frame on
    EXPECT_EQ(timeline.duration_s(), 2);
    // The last picture sits at 2 s in the file and this one is 3.6 s later, so the span is 5.6 s
    // and whole seconds give 5.
    timeline.placeVideo(4 * kS + 600000, 4 * kS + 600000, false);  // a pause is kept
    EXPECT_EQ(timeline.duration_s(), 5);
}

}  // namespace
}  // namespace av
