/*
 * Supplies the demo's window-independent calculations as functions that share nothing but
 * constants. Snapshot names are formatted from a LocalTime the caller passes in, so one clock
 * reading can serve a whole name. Seek positions and playing times convert both ways through the
 * same 0 to 100 scale. Overlay values become a zero-filled OsdParam, with the text cut by cutUtf8
 * before it is copied.
 */
#include "PellixLogic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "DateTime.h"

namespace pellix {

const char* const kSnapFolder = "snap";
const char* const kRecordFolder = "record";
const char* const kTimeStampFormat = "%Y-%m-%d %H:%M:%S";

const std::vector<OpenProperty> kOpenProperties = {
    // Half a second of stream analysis opens a camera promptly whatever its bit rate; a byte
    // bound would cut the analysis before it has the frames it needs (FFmpeg then warns).
    {"source.analyzeduration", "500000"},
    {"player.maxduration", "500"},
    {"source.rtsp_transport", "tcp"},
    {"source.timeout", "5000000"},
};

namespace {

// Room of a snapshot name, terminator included.
constexpr size_t kSnapNameSize = 64;

// Layout: the margins of the client area, the band below the video for the seek bar and the
// buttons, and the button grid.
constexpr int kMarginX = 4;
constexpr int kMarginY = 2;
// Counted up from the bottom margin: the video ends at 74 and the seek bar spans 70 to 40, which
// leaves a gap of 4 under the picture and puts the bar directly on the 40-high button band.
constexpr int kBelowVideo = 74;
constexpr int kSeekBarTopAboveBottom = 70;
constexpr int kSeekBarBottomAboveBottom = 40;
constexpr int kButtonBand = 40;
constexpr int kButtonSize = 36;
constexpr int kButtonStep = 42;
constexpr int kFirstButtonIndent = 2;

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 0x7F must
        // go through unsigned char first.
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

}  // namespace

LocalTime localTimeNow() {
    const comn::DateTime now = comn::DateTime::now();
    LocalTime time;
    time.year = now.getYear();
    time.month = now.getMonth();
    time.day = now.getDay();
    time.hour = now.getHour();
    time.minute = now.getMinute();
    time.second = now.getSecond();
    time.millisecond = now.getMilliseconds();
    return time;
}

std::string bmpSnapPath(const LocalTime& t) {
    char name[kSnapNameSize];
    std::snprintf(name, sizeof(name), "%s/%04d_%02d_%02d_%02d_%2d_%2d_%d.bmp", kSnapFolder, t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return name;
}

std::string jpegSnapPath(const LocalTime& t) {
    char name[kSnapNameSize];
    std::snprintf(name, sizeof(name), "%04d-%02d-%02dT%02d_%02d_%02d.jpg", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return name;
}

std::string rotateFilter(int angle) {
    // The remainder of a negative angle is negative in C++, hence the added turn: -90 gives -90,
    // then 270, and so selects the single counter-clockwise transpose.
    switch (((angle % 360) + 360) % 360) {
    case 90:
        return "transpose=1";
    case 180:
        return "transpose=2,transpose=2";
    case 270:
        return "transpose=2";
    default:
        return "";
    }
}

int seekBarPosition(int64_t time_ms, int64_t duration_ms) {
    if (duration_ms <= 0) return 0;
    // Multiplying before dividing keeps the fraction: 30000 of 120000 ms gives 25. The clamp holds
    // the bar at its ends when the time is negative or past the duration.
    return static_cast<int>(std::clamp<int64_t>(time_ms * kSeekBarMax / duration_ms, 0, kSeekBarMax));
}

int64_t seekTargetMs(int position, int64_t duration_ms) {
    return static_cast<int64_t>(position) * duration_ms / kSeekBarMax;
}

uint32_t colorRef(int red, int green, int blue) {
    return static_cast<uint32_t>(red & 0xFF) | (static_cast<uint32_t>(green & 0xFF) << 8) |
           (static_cast<uint32_t>(blue & 0xFF) << 16);
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out, and it exists because text is longer than maxBytes.
    // For the bytes 61 C3 A9 and a limit of 2, A9 is a continuation byte, so end drops to 1 and
    // only 61 remains.
    size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the sequence that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

OsdParam buildOverlayItem(const OverlayValues& v) {
    OsdParam item;
    std::memset(&item, 0, sizeof(item));
    item.y = v.y;
    item.x = v.x;
    item.width = v.width;
    item.height = v.height;
    item.alpha = static_cast<uint8_t>(std::clamp(v.backgroundAlpha, 0, 255));
    item.bkColor = v.backgroundColor;
    item.transparent = v.transparentBackground ? 1 : 0;
    item.fontSize = v.fontSizeIndex + kFirstFontSize;
    item.italic = v.italic ? 1 : 0;
    item.bold = v.bold ? 1 : 0;
    item.textColor = v.textColor;
    item.type = v.typeIndex + 1;
    // One byte of item.text is held back; the memset above has already zeroed it, so the copied
    // text stays terminated.
    const std::string text = v.typeIndex == 1 ? std::string(kTimeStampFormat) : cutUtf8(v.text, sizeof(item.text) - 1);
    std::memcpy(item.text, text.data(), text.size());
    return item;
}

std::vector<std::string> urlDialogItems(const std::string& url, const std::vector<std::string>& history) {
    std::vector<std::string> items{url};
    for (const std::string& entry : history) {
        const bool listed = std::any_of(items.begin(), items.end(),
                                        [&](const std::string& item) { return startsWithNoCase(item, entry); });
        if (!listed) items.push_back(entry);
    }
    return items;
}

Layout computeLayout(const Rect& client) {
    const Rect r{client.left + kMarginX, client.top + kMarginY, client.right - kMarginX, client.bottom - kMarginY};
    Layout layout;
    layout.video = Rect{r.left, r.top, r.right, r.bottom - kBelowVideo};
    layout.seekBar = Rect{r.left, r.bottom - kSeekBarTopAboveBottom, r.right, r.bottom - kSeekBarBottomAboveBottom};
    const int bandTop = r.bottom - kButtonBand;
    // Centres the buttons in their band: a client 480 high has bandTop 438, so they run from 440
    // to 476.
    const int y = bandTop + (kButtonBand - kButtonSize) / 2;
    for (int i = 0; i < kButtonCount; ++i) {
        const int x = r.left + kFirstButtonIndent + i * kButtonStep;
        layout.buttons[i] = Rect{x, y, x + kButtonSize, y + kButtonSize};
    }
    return layout;
}

}  // namespace pellix
