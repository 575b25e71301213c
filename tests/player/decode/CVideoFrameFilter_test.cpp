/*
 * Runs generated pictures through libavfilter chains and compares what comes out with what went
 * in: size, pixel format, single luma samples and times. Small helpers own the frames, pack a
 * picture's bytes for comparison and read one sample, so a test can state exactly which input
 * pixel must land where. The usual path is to open a chain from its text, filter one picture into
 * an empty frame and inspect that frame. The last two tests use the graph class directly, which
 * has to be built with a size and format before it filters.
 */
#include "CVideoFrameFilter.h"
#include "FilterGraph.h"
#include "MediaFixtures.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// The deleter works on its own copy of the pointer, since av_frame_free wants the address of a
// pointer it can set to null. A null frame is fine: unique_ptr does not call its deleter for null.
FramePtr own(AVFrame* frame) {
    return FramePtr(frame, [](AVFrame* f) { av_frame_free(&f); });
}

FramePtr picture(int width, int height, AVPixelFormat format, int index = 0) {
    return own(testsupport::makeVideoFrame(width, height, format, index));
}

// The frame has no buffers yet, so whatever picture it holds later was put there by the filter.
FramePtr emptyFrame() { return own(av_frame_alloc()); }

// Every byte of every plane, for checking that a picture was left as it was.
std::vector<uint8_t> snapshot(const AVFrame* frame) {
    // Alignment 1 packs the rows without padding, so the undefined bytes between width and
    // linesize stay out of the comparison. A 640x480 YUV420P picture gives 307200 luma and twice
    // 76800 chroma bytes, 460800 in all.
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                              frame->height, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize,
                            static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1);
    return bytes;
}

// Rows are linesize bytes apart, which can be more than the width. This holds for formats with
// 8-bit luma alone in plane 0, and the caller keeps x and y inside the picture.
uint8_t luma(const AVFrame* frame, int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; }

TEST(CVideoFrameFilterTest, TransposeTurnsThePictureAndLeavesTheInputIntact) {
    av::CVideoFrameFilter filter;
    // A new filter counts as open before it has a chain; it then passes pictures through.
    EXPECT_TRUE(filter.isOpen());
    EXPECT_EQ(filter.mediaType(), 0);
    ASSERT_EQ(filter.open("transpose=1"), av::result::kOk);

    auto in = picture(640, 480, AV_PIX_FMT_YUV420P, 3);
    // Copied before the call: the frame may share its buffers with the output, so a later copy
    // would already contain damage done by filtering in place.
    const std::vector<uint8_t> before = snapshot(in.get());
    auto out = emptyFrame();
    ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
    EXPECT_EQ(out->width, 480);
    EXPECT_EQ(out->height, 640);
    EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
    // Clockwise: the input's bottom-left corner becomes the top-left one.
    EXPECT_EQ(luma(out.get(), 0, 0), luma(in.get(), 0, 479));
    EXPECT_EQ(luma(out.get(), 479, 0), luma(in.get(), 0, 0));
    // Output (x, y) comes from input (y, 479 - x), here input (200, 379). A point inside the
    // picture catches a mapping that is right only at the corners.
    EXPECT_EQ(luma(out.get(), 100, 200), luma(in.get(), 200, 479 - 100));

    EXPECT_EQ(in->width, 640);
    EXPECT_EQ(in->height, 480);
    EXPECT_EQ(snapshot(in.get()), before);
}

TEST(CVideoFrameFilterTest, UnknownChainIsRefusedAndTheOldOneStays) {
    av::CVideoFrameFilter filter;
    ASSERT_EQ(filter.open("transpose=1"), av::result::kOk);
    // The three fail in different ways: a filter name that does not exist, a good filter followed
    // by empty entries, and a known filter with unusable sizes. The refusal has to come from open
    // itself, before a picture gives a size.
    for (const char* bad : {"nosuchfilter=1", "transpose=1,,", "scale=w=-7:h=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(filter.open(bad), av::result::kInvalid);
        EXPECT_EQ(filter.description(), "transpose=1");
    }
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    // The description alone could survive while the graph is lost, so a picture must still come
    // out turned, 64x48 as 48x64.
    ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
    EXPECT_EQ(out->width, 48);
    EXPECT_EQ(out->height, 64);
}

TEST(CVideoFrameFilterTest, NullFramesAreInvalid) {
    av::CVideoFrameFilter filter;
    // With a working chain in place, the two refusals can only be due to the null frames.
    ASSERT_EQ(filter.open("hflip"), av::result::kOk);
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    EXPECT_EQ(filter.filter(in.get(), nullptr), av::result::kInvalid);
    EXPECT_EQ(filter.filter(nullptr, out.get()), av::result::kInvalid);
}

TEST(CVideoFrameFilterTest, WithoutAChainOutSharesTheInput) {
    av::CVideoFrameFilter filter;
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
    // Equal data pointers mean that no pixels were copied: both frames refer to the same buffer.
    EXPECT_EQ(out->data[0], in->data[0]);
    EXPECT_EQ(out->width, 64);
}

TEST(CVideoFrameFilterTest, GraphFollowsSizeAndFormatChanges) {
    const struct {
        int width;
        int height;
        AVPixelFormat format;
    } pictures[] = {
        {640, 480, AV_PIX_FMT_YUV420P},
        {320, 240, AV_PIX_FMT_YUV420P},  // smaller picture
        {320, 240, AV_PIX_FMT_YUV422P},  // other pixel format
        {320, 240, AV_PIX_FMT_YUV422P},  // same again: the graph is kept
        {640, 480, AV_PIX_FMT_YUV420P},
    };
    // One filter serves the whole table. A graph is configured for one size and format, so a new
    // filter for each row would hide a missing rebuild.
    av::CVideoFrameFilter filter;
    ASSERT_EQ(filter.open("transpose=1"), av::result::kOk);
    int index = 0;
    for (const auto& p : pictures) {
        SCOPED_TRACE(testing::Message() << p.width << "x" << p.height << " " << av_get_pix_fmt_name(p.format));
        auto in = picture(p.width, p.height, p.format, index++);
        auto out = emptyFrame();
        ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
        // The chain swaps the sides, so 320x240 must come out as 240x320; a graph left from the
        // 640x480 row could not give that.
        EXPECT_EQ(out->width, p.height);
        EXPECT_EQ(out->height, p.width);
        EXPECT_EQ(out->format, p.format);
    }
}

TEST(CVideoFrameFilterTest, SecondOpenRebuildsWithTheNewChain) {
    av::CVideoFrameFilter filter;
    ASSERT_EQ(filter.open("transpose=1"), av::result::kOk);
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
    EXPECT_EQ(out->width, 48);

    // Opened again without close. The width of 64 instead of 48 below shows that the transposing
    // graph is gone.
    ASSERT_EQ(filter.open("hflip"), av::result::kOk);
    auto flipped = emptyFrame();
    ASSERT_EQ(filter.filter(in.get(), flipped.get()), 0);
    EXPECT_EQ(flipped->width, 64);
    EXPECT_EQ(flipped->height, 48);
    // Mirroring takes column x from column 63 - x, so the left edge shows the input's right edge.
    EXPECT_EQ(luma(flipped.get(), 0, 10), luma(in.get(), 63, 10));

    // close drops the graph but keeps the chain: the next picture builds it again.
    filter.close();
    auto again = emptyFrame();
    ASSERT_EQ(filter.filter(in.get(), again.get()), 0);
    EXPECT_EQ(luma(again.get(), 0, 10), luma(in.get(), 63, 10));
}

TEST(CVideoFrameFilterTest, ChainThatHoldsPicturesBackAnswersTryAgain) {
    av::CVideoFrameFilter filter;
    // Reverse keeps every picture until the end of the stream.
    ASSERT_EQ(filter.open("reverse"), av::result::kOk);
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    // This code is no failure: the picture was taken in, but there is none to hand out yet. A
    // caller has to tell it apart from other negative results.
    EXPECT_EQ(filter.filter(in.get(), out.get()), AVERROR(EAGAIN));
}

// Picture times are microseconds; chains that work with time must see real seconds and
// give microseconds back.
TEST(CVideoFrameFilterTest, TimesAreMicrosecondsThroughTheChain) {
    // TB is the length of one time unit in seconds, so with microseconds 0.5/TB is 500000 and
    // 40000 becomes 540000. If the graph took the same numbers for milliseconds, it would add just
    // 500. Doubling PTS does not depend on the unit.
    const struct {
        const char* chain;
        int64_t in;
        int64_t out;
    } cases[] = {
        {"hflip", 40000, 40000},
        {"setpts=PTS+0.5/TB", 40000, 540000},
        {"setpts=PTS+0.5/TB", 2000000, 2500000},
        {"setpts=2*PTS", 1000000, 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chain << " at " << c.in);
        av::CVideoFrameFilter filter;
        ASSERT_EQ(filter.open(c.chain), av::result::kOk);
        auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
        in->pts = c.in;
        auto out = emptyFrame();
        ASSERT_EQ(filter.filter(in.get(), out.get()), 0);
        EXPECT_EQ(out->pts, c.out);
        EXPECT_EQ(in->pts, c.in);
    }
}

// A chain that gives more pictures than it takes must not pile them up: each call hands
// out a picture of the time just put in.
TEST(CVideoFrameFilterTest, RateChangingChainKeepsPaceWithTheInput) {
    av::CVideoFrameFilter filter;
    ASSERT_EQ(filter.open("fps=100"), av::result::kOk);
    int delivered = 0;
    // Inputs are 40 ms apart and outputs 10 ms, so about four pictures come out for each one put
    // in. Taking one per call would leave three behind each time and fall 30 ms further back with
    // every call.
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        auto in = picture(64, 48, AV_PIX_FMT_YUV420P, i);
        in->pts = int64_t(i) * 40000;  // 25 pictures a second
        auto out = emptyFrame();
        const int rc = filter.filter(in.get(), out.get());
        // The rate filter may need the next picture before it can give one out, so single empty
        // answers are accepted; the count at the end allows at most five in 50.
        if (rc == AVERROR(EAGAIN)) {
            continue;
        }
        ASSERT_EQ(rc, 0);
        ++delivered;
        // The output may lag by at most one input step: for i = 10, it must lie between 360000 and
        // 400000.
        EXPECT_GE(out->pts, in->pts - 40000);
        EXPECT_LE(out->pts, in->pts);
    }
    EXPECT_GE(delivered, 45);
}

TEST(FilterGraphTest, UnbuiltGraphAnswersMinusOne) {
    av::FilterGraph graph;
    EXPECT_FALSE(graph.isBuilt());
    auto in = picture(64, 48, AV_PIX_FMT_YUV420P);
    auto out = emptyFrame();
    EXPECT_EQ(graph.filter(in.get(), out.get()), -1);
    // A failed init must leave the graph unbuilt, so that filter keeps refusing, and the same
    // object must still accept a good chain afterwards without a reset.
    EXPECT_LT(graph.init(64, 48, AV_PIX_FMT_YUV420P, "nosuchfilter"), 0);
    EXPECT_FALSE(graph.isBuilt());
    EXPECT_EQ(graph.filter(in.get(), out.get()), -1);
    ASSERT_EQ(graph.init(64, 48, AV_PIX_FMT_YUV420P, "vflip"), 0);
    EXPECT_TRUE(graph.isBuilt());
    graph.reset();
    EXPECT_FALSE(graph.isBuilt());
}

TEST(FilterGraphTest, SourceArguments) {
    // The pixel format goes into the text as its number; 0 is YUV420P.
    EXPECT_EQ(av::FilterGraph::sourceArgs(1920, 1080, 0), "video_size=1920x1080:pix_fmt=0:time_base=1/1000");
}

}  // namespace
