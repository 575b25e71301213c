// The demo's window-free decisions: snapshot names, rotation filters, seek arithmetic, overlay
// items, the URL dialog's list and the layout.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PellixLogic.h"

namespace {

using pellix::LocalTime;

// The two formats differ: minute 5 and second 7 become " 5" and " 7" in the bitmap name but "05"
// and "07" in the JPEG name, which also has no milliseconds.
TEST(SnapNameTest, MinuteAndSecondArePaddedWithASpaceTheRestWithZeros) {
    const LocalTime time{2026, 3, 4, 9, 5, 7, 123};
    EXPECT_EQ(pellix::bmpSnapPath(time), "snap/2026_03_04_09_ 5_ 7_123.bmp");
    EXPECT_EQ(pellix::jpegSnapPath(time), "2026-03-04T09_05_07.jpg");

    // Milliseconds are not padded: 7 stays "7", not "007".
    const LocalTime afternoon{2026, 12, 31, 14, 45, 59, 7};
    EXPECT_EQ(pellix::bmpSnapPath(afternoon), "snap/2026_12_31_14_45_59_7.bmp");
}

// Whole turns drop out, so 450 acts as 90 and -90 as 270. An angle that is no quarter turn, such
// as 45, gives the empty filter, as 0 does.
TEST(RotateFilterTest, QuarterTurnsMapToTransposes) {
    const struct {
        int angle;
        const char* filter;
    } cases[] = {
        {0, ""},           {90, "transpose=1"}, {180, "transpose=2,transpose=2"}, {270, "transpose=2"},
        {360, ""},         {450, "transpose=1"}, {45, ""},                        {-90, "transpose=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(pellix::rotateFilter(c.angle), c.filter);
    }
}

TEST(SeekArithmeticTest, EightHourMediaSeeksInMilliseconds) {
    // 28,800,000 ms, so a bar position of 50 means 14,400,000 ms.
    const int64_t eightHours_ms = 8LL * 3600 * 1000;
    EXPECT_EQ(pellix::seekTargetMs(50, eightHours_ms), 14400000);
    EXPECT_EQ(pellix::seekTargetMs(100, eightHours_ms), eightHours_ms);
    EXPECT_EQ(pellix::seekBarPosition(14400000, eightHours_ms), 50);
    // time x 100 passes 2^31 long before the end: the product must not wrap.
    EXPECT_EQ(pellix::seekBarPosition(eightHours_ms - 1, eightHours_ms), 99);
}

// Zero and negative durations must be caught before the division; without a duration, position 70
// also seeks to 0.
TEST(SeekArithmeticTest, NoDurationKeepsTheBarAtZero) {
    EXPECT_EQ(pellix::seekBarPosition(5000, 0), 0);
    EXPECT_EQ(pellix::seekBarPosition(5000, -1), 0);
    EXPECT_EQ(pellix::seekTargetMs(70, 0), 0);
}

TEST(OverlayItemTest, DefaultValuesGiveAFilledTextItem) {
    pellix::OverlayValues values;
    values.text = "hello";
    const OsdParam item = pellix::buildOverlayItem(values);
    EXPECT_EQ(item.y, 100);
    EXPECT_EQ(item.x, 100);
    EXPECT_EQ(item.width, 100);
    EXPECT_EQ(item.height, 40);
    EXPECT_EQ(item.type, OSD_TYPE_TEXT);
    EXPECT_EQ(item.fontSize, 30);
    EXPECT_EQ(item.transparent, 1);
    EXPECT_EQ(item.textColor, 0x0000FFu);  // red
    EXPECT_EQ(item.bkColor, 0x00FFFFu);    // yellow
    EXPECT_STREQ(item.text, "hello");
    // Bytes outside the named settings must be zero too, not left uninitialised.
    for (unsigned char byte : item.reserved) EXPECT_EQ(byte, 0);
    for (unsigned char byte : item.pad0) EXPECT_EQ(byte, 0);
}

TEST(OverlayItemTest, TimeStampIgnoresTheTextAndTypedListsGiveNoIndex) {
    pellix::OverlayValues values;
    values.typeIndex = 1;
    values.text = "ignored";
    // Type index 1 selects the time stamp, whose text is a fixed time format whatever the user
    // entered.
    EXPECT_EQ(pellix::buildOverlayItem(values).type, OSD_TYPE_TIME);
    EXPECT_STREQ(pellix::buildOverlayItem(values).text, "%Y-%m-%d %H:%M:%S");

    // -1 stands for no list entry chosen. The type then becomes 0 and the font size 11, one below
    // the 12 that index 0 gives, while the entered text is kept.
    values.typeIndex = -1;
    values.fontSizeIndex = -1;
    const OsdParam typed = pellix::buildOverlayItem(values);
    EXPECT_EQ(typed.type, 0);
    EXPECT_EQ(typed.fontSize, 11);
    EXPECT_STREQ(typed.text, "ignored");
}

TEST(OverlayItemTest, LongTextIsCutToTheItemAtACharacterBoundary) {
    const std::string han = "字";  // three bytes in UTF-8
    std::string chinese;
    while (chinese.size() < 600) chinese += han;
    // The limit is 519 bytes and no character may be split. 173 three-byte characters fill 519
    // exactly. After one leading byte only 172 fit, 1 + 516 = 517, and after two, 518; one more
    // character would pass the limit.
    const struct {
        const char* name;
        std::string text;
        size_t expected;
    } cases[] = {
        {"ascii", std::string(600, 'a'), 519},
        {"three-byte characters", chinese, 519},
        {"one byte then three-byte characters", "a" + chinese, 517},
        {"two bytes then three-byte characters", "ab" + chinese, 518},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built in a lambda called on the spot so that item can be const.
        const OsdParam item = [&] {
            pellix::OverlayValues values;
            values.text = c.text;
            return pellix::buildOverlayItem(values);
        }();
        EXPECT_EQ(std::strlen(item.text), c.expected);
        // The length alone would not show altered bytes; the result must be an exact prefix of the
        // input.
        EXPECT_EQ(std::string(item.text), c.text.substr(0, c.expected));
    }
}

TEST(OverlayItemTest, ColoursAreBlueGreenRedFromTheHighByteDown) {
    EXPECT_EQ(pellix::colorRef(255, 0, 0), 0x000000FFu);
    EXPECT_EQ(pellix::colorRef(0, 255, 0), 0x0000FF00u);
    EXPECT_EQ(pellix::colorRef(0, 0, 255), 0x00FF0000u);
    // Three different components, so that any swapped pair shows up.
    EXPECT_EQ(pellix::colorRef(0x12, 0x34, 0x56), 0x00563412u);
}

TEST(OverlayItemTest, AlphaAndFlagsReachTheItem) {
    pellix::OverlayValues values;
    values.backgroundAlpha = 255;
    values.bold = true;
    values.italic = true;
    values.transparentBackground = false;
    // Index 0 is the first font size, 12.
    values.fontSizeIndex = 0;
    const OsdParam item = pellix::buildOverlayItem(values);
    EXPECT_EQ(item.alpha, 255);
    EXPECT_EQ(item.bold, 1);
    EXPECT_EQ(item.italic, 1);
    EXPECT_EQ(item.transparent, 0);
    EXPECT_EQ(item.fontSize, 12);
}

TEST(UrlDialogItemsTest, InitialAddressFirstThenHistoryNotAlreadyListed) {
    const std::vector<std::string> history = {
        "rtsp://a/1", "RTSP://A/1", "rtsp://a", "rtsp://b/2", "rtsp://b/2", "rtsp://b/2/x",
    };
    const std::vector<std::string> expected = {"rtsp://a/1/main", "rtsp://b/2", "rtsp://b/2/x"};
    // "rtsp://a/1" and "rtsp://a" begin an item already listed (case aside), so do duplicates.
    EXPECT_EQ(pellix::urlDialogItems("rtsp://a/1/main", history), expected);
}

TEST(LayoutTest, VideoSeekBarAndButtonsFollowTheClientArea) {
    // The top is 20 rather than 0, so a layout that ignored the area's origin would fail. Margins
    // are 4 at the sides and 2 above and below, which puts the inner bottom at 618. The seek bar
    // spans 548 to 578, and the video ends 4 above it at 544.
    const pellix::Layout layout = pellix::computeLayout(pellix::Rect{0, 20, 800, 620});
    EXPECT_EQ(layout.video.left, 4);
    EXPECT_EQ(layout.video.top, 22);
    EXPECT_EQ(layout.video.right, 796);
    EXPECT_EQ(layout.video.bottom, 618 - 74);
    EXPECT_EQ(layout.seekBar.top, 618 - 70);
    EXPECT_EQ(layout.seekBar.bottom, 618 - 40);
    EXPECT_EQ(layout.seekBar.left, 4);
    EXPECT_EQ(layout.seekBar.right, 796);
    for (int i = 0; i < pellix::kButtonCount; ++i) {
        SCOPED_TRACE(i);
        // Buttons are 36 wide at a step of 42, leaving gaps of 6: the second runs from 48 to 84.
        EXPECT_EQ(layout.buttons[i].left, 6 + 42 * i);
        EXPECT_EQ(layout.buttons[i].top, 618 - 40 + 2);
        EXPECT_EQ(layout.buttons[i].right - layout.buttons[i].left, 36);
        EXPECT_EQ(layout.buttons[i].bottom - layout.buttons[i].top, 36);
    }
}

}  // namespace
