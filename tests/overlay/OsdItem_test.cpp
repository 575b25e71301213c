/*
 * Checks how one overlay item turns an OsdParam into pixels of a YUV picture. The OsdItemPolicy
 * tests pass plain numbers and strings to the helpers for font size, box layout and time text, so
 * they need no fonts. The OsdItemTest fixture supplies a font library; its tests either draw an
 * item into a TestPicture at a time in microseconds and read back planes and shown text, or
 * inspect the glyph masks directly. Colours carry red in the low byte: 0x0000FF is red, 0x00FFFF
 * yellow.
 */
#include "OsdItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "FontLibrary.h"
#include "overlay_helpers.h"

using overlaytest::makeItem;
using overlaytest::TestPicture;
using pranel::OsdItem;

namespace {

class OsdItemTest : public testing::Test {
protected:
    // tzset makes the C library take up the new TZ value before any time is formatted. A null
    // library is a fatal failure here, and GoogleTest then skips the test body, so no test uses
    // fonts_ while it is null.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        fonts_ = pranel::FontLibrary::create();
        ASSERT_NE(fonts_, nullptr);
    }
    std::shared_ptr<pranel::FontLibrary> fonts_;
};

}  // namespace

TEST(OsdItemPolicy, FontSizeIsClampedWithADefault) {
    // Zero and negative requests fall back to 24, not to the lower bound: -5 gives 24 while 1
    // gives 6. Positive requests are held between 6 and 256.
    const std::pair<int, int> cases[] = {{0, 24}, {-5, 24}, {1, 6},     {6, 6},
                                         {11, 11}, {30, 30}, {79, 79}, {256, 256},
                                         {257, 256}, {INT_MAX, 256}, {INT_MIN, 24}};
    for (const auto& [requested, expected] : cases) {
        EXPECT_EQ(pranel::effectiveFontSize(requested), expected) << requested;
    }
}

// A box grows to the text plus padding on both sides: 50 + 2*3 = 56 wide, 30 + 2*3 = 36 high.
// Width and height are judged separately, and a larger request is kept. Text is centred
// vertically: in a box 40 high it starts at 20 + (40 - 30) / 2 = 25, and with no text at 20 + 40 /
// 2 = 40.
TEST(OsdItemPolicy, BoxFitsOrGrowsAroundTheText) {
    struct Case {
        const char* name;
        int width, height;     // requested box
        int textW, textH;      // rendered text
        int64_t boxW, boxH, textX, textY;
    };
    // Item at x=10, y=20, padding 3.
    const Case cases[] = {
        {"zero box fits the text", 0, 0, 50, 30, 56, 36, 13, 23},
        {"larger box is kept, text centred vertically", 100, 40, 50, 30, 100, 40, 13, 25},
        {"smaller box grows", 20, 10, 50, 30, 56, 36, 13, 23},
        {"negative box counts as zero", -8, -8, 50, 30, 56, 36, 13, 23},
        {"no text keeps the box as given", 100, 40, 0, 0, 100, 40, 13, 40},
        {"no text and no box is nothing", 0, 0, 0, 0, 0, 0, 13, 20},
        {"one dimension grows, the other stays", 200, 0, 50, 30, 200, 36, 13, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsdParam p = makeItem(OSD_TYPE_TEXT, "", 10, 20);
        p.width = c.width;
        p.height = c.height;
        const pranel::ItemLayout l = pranel::layoutItem(p, c.textW, c.textH, 3);
        EXPECT_EQ(l.boxX, 10);
        EXPECT_EQ(l.boxY, 20);
        EXPECT_EQ(l.boxWidth, c.boxW);
        EXPECT_EQ(l.boxHeight, c.boxH);
        EXPECT_EQ(l.textX, c.textX);
        EXPECT_EQ(l.textY, c.textY);
    }
}

TEST(OsdItemPolicy, FormatsLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    const char* fmt = "%Y-%m-%d %H:%M:%S";
    EXPECT_EQ(pranel::formatLocalTime(fmt, 520, 1000000000), "2001-09-09 01:46:40");
    EXPECT_EQ(pranel::formatLocalTime("", 520, 0), "");
    EXPECT_EQ(pranel::formatLocalTime("plain", 520, 0), "plain");
    // The format field need not be terminated: only its bytes are read.
    const char unterminated[4] = {'%', 'Y', '%', 'm'};
    // Length 2 ends the format after %Y. Reading the other two bytes as well would give 197001.
    EXPECT_EQ(pranel::formatLocalTime(unterminated, 2, 0), "1970");
    // Output far longer than the format still comes out whole.
    std::string many;
    // In the C locale %c gives 24 characters, as in "Thu Jan  1 00:00:00 1970", so 200 bytes of
    // format must become 2400 bytes of text.
    for (int i = 0; i < 100; ++i) many += "%c";
    EXPECT_EQ(pranel::formatLocalTime(many.c_str(), 520, 0).size(), 100 * 24u);
}

TEST_F(OsdItemTest, RedTextHasHighVAndLowU) {
    OsdParam p = makeItem(OSD_TYPE_TEXT, "HHHH", 4, 4);
    p.textColor = 0x0000FF;
    p.fontSize = 30;
    TestPicture pic(160, 60, 0, false, 128, 128, 128);
    OsdItem item(p, fonts_);
    item.draw(pic.picture(), 0);
    ASSERT_GT(pic.changedLuma(), 100);
    int highV = 0;
    // Chroma is half size each way, so 80 by 30 samples cover the 160 by 60 picture.
    for (int cy = 0; cy < 30; ++cy) {
        for (int cx = 0; cx < 80; ++cx) {
            EXPECT_LE(pic.uAt(cx, cy), 128);
            EXPECT_GE(pic.vAt(cx, cy), 128);
            // Solid parts of the stems reach the pure colour.
            if (pic.vAt(cx, cy) >= 235 && pic.uAt(cx, cy) <= 95) ++highV;
        }
    }
    // Pure red is about U 90 and V 240 in limited-range BT.601; the limits of 95 and 235 leave
    // some room for rounding.
    EXPECT_GT(highV, 5);
}

// Empty text leaves just the box, at x 2 to 21 and y 2 to 11, which makes 20 * 10 = 200 changed
// pixels. It starts on even coordinates, so chroma sample (1, 1) lies wholly inside it and shows
// unmixed yellow.
TEST_F(OsdItemTest, OpaqueYellowBackgroundIsExact) {
    OsdParam p = makeItem(OSD_TYPE_TEXT, "", 2, 2);
    p.width = 20;
    p.height = 10;
    p.transparent = 0;
    p.alpha = 255;
    p.bkColor = 0x00FFFF;
    TestPicture pic(32, 16);
    OsdItem(p, fonts_).draw(pic.picture(), 0);
    EXPECT_EQ(pic.lumaAt(2, 2), 210);
    EXPECT_EQ(pic.uAt(1, 1), 16);
    EXPECT_EQ(pic.vAt(1, 1), 146);
    EXPECT_EQ(pic.lumaAt(21, 11), 210);
    EXPECT_EQ(pic.lumaAt(22, 11), 50);
    EXPECT_EQ(pic.lumaAt(1, 2), 50);
    EXPECT_EQ(pic.changedLuma(), 200);
}

TEST_F(OsdItemTest, BackgroundIsSkippedWhenTransparentOrAlphaZero) {
    // Either setting alone turns the background off: the first pair is transparent at full alpha,
    // the second opaque with alpha 0.
    for (const auto& [transparent, alpha] : {std::pair{1, 255}, std::pair{0, 0}}) {
        OsdParam p = makeItem(OSD_TYPE_TEXT, "", 0, 0);
        p.width = 10;
        p.height = 10;
        p.transparent = transparent;
        p.alpha = static_cast<uint8_t>(alpha);
        p.bkColor = 0x00FFFF;
        TestPicture pic(16, 16);
        OsdItem(p, fonts_).draw(pic.picture(), 0);
        EXPECT_EQ(pic.changedLuma() + pic.changedChroma(), 0);
    }
}

TEST_F(OsdItemTest, TextStaysInsideItsGrownBox) {
    // A background smaller than the text grows: every text pixel lies on it.
    OsdParam p = makeItem(OSD_TYPE_TEXT, "Wide text gjpqy", 5, 5);
    p.width = 10;
    p.height = 5;
    p.fontSize = 20;
    p.transparent = 0;
    p.alpha = 255;
    p.bkColor = 0x000000;  // Y 16
    p.textColor = 0xFFFFFF;
    TestPicture pic(300, 60, 0, false, 128);
    OsdItem(p, fonts_).draw(pic.picture(), 0);
    int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 300; ++x) {
            // A blended glyph edge may also happen to be 128. Skipping it does no harm, because
            // the bounds come from the black border around the text.
            if (pic.lumaAt(x, y) == 128) continue;
            minX = std::min(minX, x); maxX = std::max(maxX, x);
            minY = std::min(minY, y); maxY = std::max(maxY, y);
        }
    }
    EXPECT_EQ(minX, 5);
    EXPECT_EQ(minY, 5);
    EXPECT_GT(maxX, 100);  // the box grew to the text
    EXPECT_GT(maxY, 20);
    // The box's border rows and columns are pure background: text has padding.
    for (int x = minX; x <= maxX; ++x) {
        EXPECT_EQ(pic.lumaAt(x, minY), 16);
        EXPECT_EQ(pic.lumaAt(x, maxY), 16);
    }
    for (int y = minY; y <= maxY; ++y) {
        EXPECT_EQ(pic.lumaAt(minX, y), 16);
        EXPECT_EQ(pic.lumaAt(maxX, y), 16);
    }
}

TEST_F(OsdItemTest, ChineseTextRenders) {
    if (!overlaytest::someFontCovers(0x4E2D)) GTEST_SKIP() << "no installed font covers U+4E2D";
    const pranel::CoverageMask mask = fonts_->renderText(U"\u4E2D\u6587", 30, false, false);
    ASSERT_FALSE(mask.empty());
    int covered = 0;
    for (uint8_t a : mask.alpha) covered += a > 128;
    EXPECT_GT(covered, 50);
    // Two ideographs are about two ems wide, not two missing-glyph boxes of a Latin font.
    EXPECT_GE(mask.width, 50);

    // Mixed text draws every character: more coverage than either part alone.
    auto total = [](const pranel::CoverageMask& m) {
        long sum = 0;
        for (uint8_t a : m.alpha) sum += a;
        return sum;
    };
    const long latin = total(fonts_->renderText(U"ab", 30, false, false));
    const long cjk = total(mask);
    // A mask that lost one script would hold about as much ink as the other part alone, so its sum
    // could not exceed both.
    const long mixed = total(fonts_->renderText(U"ab\u4E2D\u6587", 30, false, false));
    EXPECT_GT(mixed, latin);
    EXPECT_GT(mixed, cjk);
}

TEST_F(OsdItemTest, BoldAndItalicChangeTheGlyphs) {
    auto total = [](const pranel::CoverageMask& m) {
        long sum = 0;
        for (uint8_t a : m.alpha) sum += a;
        return sum;
    };
    for (const char32_t* text : {U"Overlay", U"\u4E2D\u6587"}) {
        const auto regular = fonts_->renderText(text, 30, false, false);
        if (regular.empty()) continue;  // no font for it
        const auto bold = fonts_->renderText(text, 30, true, false);
        const auto italic = fonts_->renderText(text, 30, false, true);
        // Integer form of a 10 percent margin: if regular sums to 1000, bold must exceed 1100.
        EXPECT_GT(total(bold), total(regular) * 11 / 10);
        EXPECT_NE(italic.alpha, regular.alpha);
    }
}

TEST_F(OsdItemTest, TimeStampFollowsTheClockAndRebuildsOnlyOnChange) {
    OsdParam p = makeItem(OSD_TYPE_TIME, "%H:%M:%S", 2, 2);
    OsdItem item(p, fonts_);
    const int64_t t0 = int64_t{1000000000} * 1000000;  // 2001-09-09 01:46:40 UTC

    TestPicture a(200, 40);
    item.draw(a.picture(), t0 + 100000);
    EXPECT_EQ(item.shownText(), "01:46:40");
    TestPicture b(200, 40);
    // At 0.999999 s past t0 the text is still 01:46:40, so the frame must match pixel for pixel.
    // One microsecond more reaches 01:46:41.
    item.draw(b.picture(), t0 + 999999);
    EXPECT_EQ(b.pixels(), a.pixels());
    TestPicture c(200, 40);
    item.draw(c.picture(), t0 + 1000000);
    EXPECT_EQ(item.shownText(), "01:46:41");
    EXPECT_NE(c.pixels(), a.pixels());
    EXPECT_GT(c.changedLuma(), 50);

    // A format whose text does not change with the second keeps its rendering.
    OsdParam dayOnly = makeItem(OSD_TYPE_TIME, "%Y-%m-%d", 0, 0);
    OsdItem day(dayOnly, fonts_);
    TestPicture d(200, 40);
    day.draw(d.picture(), t0);
    TestPicture e(200, 40);
    day.draw(e.picture(), t0 + 5000000);
    EXPECT_EQ(day.shownText(), "2001-09-09");
    EXPECT_EQ(d.pixels(), e.pixels());
}

TEST_F(OsdItemTest, OtherTypesAreDrawnAsTextAndTimeFormatsAreNot) {
    // Had %H been expanded for one of these types, time 0 would show 00 instead.
    for (int type : {0, 1, 3, -1}) {
        OsdItem item(makeItem(type, "%H", 0, 0), fonts_);
        TestPicture pic(60, 40);
        item.draw(pic.picture(), 0);
        EXPECT_EQ(item.shownText(), "%H") << type;
        EXPECT_GT(pic.changedLuma(), 0) << type;
    }
}

TEST_F(OsdItemTest, UnterminatedTextIsReadOnlyToItsField) {
    OsdParam p = makeItem(OSD_TYPE_TEXT, "", 0, 0);
    std::memset(p.text, 'A', sizeof p.text);  // no terminating zero
    OsdItem item(p, fonts_);
    // Reading beyond the field would make the string longer than the field, or add other
    // characters.
    EXPECT_EQ(item.shownText(), std::string(sizeof p.text, 'A'));
    TestPicture pic(64, 64);
    item.draw(pic.picture(), 0);
    EXPECT_GT(pic.changedLuma(), 0);
    EXPECT_TRUE(pic.paddingIntact());
}

// The byte FF cannot occur in UTF-8. If it were dropped, both pictures would be the same, so the
// extra changed pixels show that something was drawn in its place.
TEST_F(OsdItemTest, InvalidUtf8StillDraws) {
    OsdItem valid(makeItem(OSD_TYPE_TEXT, "a", 0, 0), fonts_);
    OsdItem invalid(makeItem(OSD_TYPE_TEXT, "a\xFF", 0, 0), fonts_);
    TestPicture p1(60, 40), p2(60, 40);
    valid.draw(p1.picture(), 0);
    invalid.draw(p2.picture(), 0);
    EXPECT_GT(p2.changedLuma(), p1.changedLuma());  // U+FFFD is visible
}
