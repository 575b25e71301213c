/*
 * Converts solid-colour pictures with the scaling filter and checks the geometry, timestamp and
 * mean plane values of the result. init stores the wanted output and open checks that it is
 * usable, but the scaler itself is created by the first filter call that has valid frames. close
 * drops it again.
 */
#include "CScaleFrameFilter.h"

#include <gtest/gtest.h>

#include "EncoderTest.h"

using av::CScaleFrameFilter;
using namespace encodertest;

TEST(CScaleFrameFilter, NeedsAnOutputFormat) {
    CScaleFrameFilter scaler;
    EXPECT_EQ(scaler.open(""), 22);
    // A format of AV_PIX_FMT_NONE is refused, and open keeps failing just as it did before init.
    EXPECT_FALSE(scaler.init(AV_PIX_FMT_NONE, 640, 480));
    EXPECT_EQ(scaler.open(""), 22);
    EXPECT_TRUE(scaler.init(AV_PIX_FMT_YUV420P, 640, 480));
    EXPECT_EQ(scaler.open(""), 0);
    EXPECT_EQ(scaler.mediaType(), AVMEDIA_TYPE_VIDEO);

    ffmpeg::AVFramePtr in = solidPicture(32, 32, AV_PIX_FMT_RGB24, 100, 128, 128);
    ffmpeg::AVFramePtr out = ffmpeg::Util::newFrame();
    EXPECT_EQ(scaler.filter(nullptr, out.get()), 22);
    EXPECT_EQ(scaler.filter(in.get(), nullptr), 22);
    // Neither open nor the rejected filter calls create the scaler, so isOpen is still false here.
    EXPECT_FALSE(scaler.isOpen());
}

TEST(CScaleFrameFilter, ConvertsAnyPictureToTheConfiguredFormatAndSize) {
    CScaleFrameFilter scaler;
    ASSERT_TRUE(scaler.init(AV_PIX_FMT_YUV420P, 640, 480));
    // One scaler serves all four input formats without a new init, so it must adapt when the
    // source format changes.
    for (AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P}) {
        SCOPED_TRACE(format);
        ffmpeg::AVFramePtr in = solidPicture(320, 240, format, 100, 90, 170);
        in->pts = 4242;
        ffmpeg::AVFramePtr out = ffmpeg::Util::newFrame();
        ASSERT_EQ(scaler.filter(in.get(), out.get()), 0);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(out->width, 640);
        EXPECT_EQ(out->height, 480);
        EXPECT_EQ(out->pts, 4242);
        // The picture is uniform, so scaling cannot alter its means; the margin of 3 covers
        // rounding in the RGB conversions.
        EXPECT_NEAR(planeMean(*out, 0), 100, 3);
        EXPECT_NEAR(planeMean(*out, 1), 90, 3);
        EXPECT_NEAR(planeMean(*out, 2), 170, 3);
    }
    EXPECT_TRUE(scaler.isOpen());
    scaler.close();
    EXPECT_FALSE(scaler.isOpen());
}

TEST(CScaleFrameFilter, ZeroSizeKeepsTheInputsSize) {
    CScaleFrameFilter scaler;
    ASSERT_TRUE(scaler.init(AV_PIX_FMT_YUV420P, 0, 0));
    ffmpeg::AVFramePtr in = solidPicture(96, 64, AV_PIX_FMT_RGB24, 100, 128, 128);
    ffmpeg::AVFramePtr out = ffmpeg::Util::newFrame();
    ASSERT_EQ(scaler.filter(in.get(), out.get()), 0);
    EXPECT_EQ(out->width, 96);
    EXPECT_EQ(out->height, 64);
}
