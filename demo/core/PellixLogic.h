#pragma once

// The demo's decisions that need no window: names of snapshot files, the rotation filters, the
// seek bar's arithmetic, the overlay item built from the overlay dialog, the URL history offered
// by the URL dialog and the main window's layout. Plain functions of their arguments: safe on
// any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "Pranel.h"

namespace pellix {

// Local calendar time of a snapshot.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime localTimeNow();

// The folders, under the current directory, that snapshots and recordings go into.
extern const char* const kSnapFolder;
extern const char* const kRecordFolder;

// "snap/2026_01_02_03_ 4_ 5_6.bmp": month, day and hour zero-padded, minute and second padded
// with a space; at most 63 characters.
std::string bmpSnapPath(const LocalTime& time);
// "2026-01-02T03_04_05.jpg", in the current directory.
std::string jpegSnapPath(const LocalTime& time);

// The filter for a picture turned by angle degrees (taken modulo 360); "" for upright or for an
// angle that is no quarter turn.
std::string rotateFilter(int angle);

// A player property that Pellix sets before every open.
struct OpenProperty {
    const char* name;
    const char* value;
};
// In the order they are set.
extern const std::vector<OpenProperty> kOpenProperties;

// The seek bar runs from 0 to 100.
constexpr int kSeekBarMax = 100;
// Bar position of a playing time; 0 when the duration is not positive. 64-bit products.
int seekBarPosition(int64_t time_ms, int64_t duration_ms);
// The time a bar position stands for.
int64_t seekTargetMs(int position, int64_t duration_ms);

// A colour as 0x00BBGGRR.
uint32_t colorRef(int red, int green, int blue);

// What the overlay dialog holds when it is accepted. Indexes are -1 when the user typed into a
// list instead of choosing from it.
struct OverlayValues {
    int typeIndex = 0;  // 0 text, 1 time stamp
    int x = 100;
    int y = 100;
    int width = 100;
    int height = 40;
    std::string text;  // UTF-8
    bool bold = false;
    bool italic = false;
    uint32_t textColor = 0x0000FF;
    int fontSizeIndex = 18;  // the list starts at size 12
    bool transparentBackground = true;
    uint32_t backgroundColor = 0x00FFFF;
    int backgroundAlpha = 0;
};

// The smallest font size offered; list index i stands for size i + kFirstFontSize.
constexpr int kFirstFontSize = 12;
constexpr int kLastFontSize = 79;
extern const char* const kTimeStampFormat;

// The overlay item for the values: every other byte zero; the text cut to the item's room at a
// character boundary, so no partial UTF-8 sequence reaches the renderer.
OsdParam buildOverlayItem(const OverlayValues& values);

// The longest prefix of text that fits in maxBytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// The list the URL dialog offers: url first, then each history entry that no item already in
// the list begins with (compared without regard to ASCII case).
std::vector<std::string> urlDialogItems(const std::string& url, const std::vector<std::string>& history);

// A rectangle as left, top, right and bottom edges (right and bottom exclusive).
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

constexpr int kButtonCount = 9;

struct Layout {
    Rect video;
    Rect seekBar;
    Rect buttons[kButtonCount];  // Play, Pause, Stop, Slow, Fast, Rotate, Osd, Record, Snap
};

// The main window's controls for a client area.
Layout computeLayout(const Rect& client);

}  // namespace pellix
