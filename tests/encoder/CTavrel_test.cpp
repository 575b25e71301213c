/*
 * Drives one encoder object directly, with no handle table in between, and checks closing, opening
 * and the H.264 settings through return codes and the values read back afterwards. An answer of 0
 * means success and 22 means refused arguments. The renderer is created with the object, so it
 * exists before open() is called.
 */
#include "CTavrel.h"

#include <gtest/gtest.h>

#include "EncoderTest.h"

using av::CTavrel;
using namespace encodertest;

TEST(CTavrel, CloseDestroysTheRendererOnce) {
    const int other = osd_Create(1);  // a renderer that must outlive the handle's
    int renderer = -1;
    {
        CTavrel encoder;
        renderer = encoder.renderer();
        ASSERT_GE(renderer, 0);
        EXPECT_EQ(encoder.close(), 0);
        EXPECT_EQ(encoder.renderer(), -1);
        // A live renderer answers 0 to a reset, as the check on the other one shows, so 2 here
        // proves that close() itself destroyed it, before the destructor runs.
        EXPECT_EQ(osd_Reset(renderer), 2);  // gone
        EXPECT_EQ(encoder.close(), 0);
    }
    EXPECT_EQ(osd_Reset(other), 0);
    osd_Destroy(other);
}

TEST(CTavrel, OpenRefusesOddSizesAndNegativeRatesAndKeepsEarlierSettings) {
    CTavrel encoder;
    EXPECT_EQ(encoder.open(641, 480, 0, 25, 0, 0, 0), 22);
    EXPECT_EQ(encoder.open(640, 0, 0, 25, 0, 0, 0), 22);
    EXPECT_EQ(encoder.open(640, 480, 0, -1, 0, 0, 0), 22);
    // Set between the refused opens and the accepted one, so the values read below show that
    // open() does not put bitrate and gop back to defaults.
    encoder.setVideoBitrate(800000);
    encoder.setGop(50);
    EXPECT_EQ(encoder.open(640, 480, 0, 30, 2, 48000, 16), 0);
    EXPECT_EQ(encoder.format().videoCodec, 27);
    EXPECT_EQ(encoder.format().audioCodec, 65543);
    EXPECT_EQ(encoder.format().bitrate, 800000);
    EXPECT_EQ(encoder.format().gop, 50);
    EXPECT_EQ(encoder.format().fps, 30);
    EXPECT_EQ(encoder.format().channels, 2);
}

TEST(CTavrel, H264ParamsKeepThePresetAndTuneWhenEmpty) {
    CTavrel encoder;
    ASSERT_EQ(encoder.open(320, 240, 0, 25, 0, 0, 0), 0);
    ME_H264Params params = engineParams();
    EXPECT_EQ(encoder.setH264Params(&params), 0);
    params.preset = "";
    // A null tune leaves the earlier one in force, while profile and threads from the same call
    // are taken over.
    params.tune = nullptr;
    params.profile = 100;
    params.threads = 2;
    EXPECT_EQ(encoder.setH264Params(&params), 0);
    EXPECT_EQ(encoder.h264().preset(), "veryfast");
    EXPECT_EQ(encoder.h264().tune(), "film,zerolatency");
    EXPECT_EQ(encoder.h264().threads(), 2);
    EXPECT_EQ(encoder.format().profile, 100);
    EXPECT_EQ(encoder.setH264Params(nullptr), 0);
    EXPECT_EQ(encoder.format().profile, 100);
}
