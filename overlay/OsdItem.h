#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Pranel.h"
#include "YuvBlend.h"

namespace pranel {

class FontLibrary;

// Font sizes are pixels per em; out-of-range requests are pulled into range.
constexpr int kDefaultFontSize = 24;  // for a size <= 0
constexpr int kMinFontSize = 6;       // smaller is unreadable on video
constexpr int kMaxFontSize = 256;     // keeps one item's glyph masks to a few MB

int effectiveFontSize(int requested);

// Space kept between the text and the edges of its box.
int boxPadding(int fontSize);

// Where an item's box and text go. A box dimension of 0 (or less) fits the
// text plus padding; a box smaller than that grows to hold it. The text sits
// at the left padding, centred vertically.
struct ItemLayout {
    int64_t boxX = 0;
    int64_t boxY = 0;
    int64_t boxWidth = 0;
    int64_t boxHeight = 0;
    int64_t textX = 0;
    int64_t textY = 0;
};
ItemLayout layoutItem(const OsdParam& param, int textWidth, int textHeight, int padding);

// `format` (at most `maxBytes`, zero-terminated or not) applied by strftime to
// the local time of `epochSeconds`; empty when it produces nothing.
std::string formatLocalTime(const char* format, size_t maxBytes, int64_t epochSeconds);

// One overlay item: a private copy of its record and its rendering, built once.
// A time-stamp item formats the clock on every draw and rebuilds its rendering
// only when the formatted text changes.
// Not locked: its renderer serialises use.
class OsdItem {
public:
    OsdItem(const OsdParam& param, std::shared_ptr<FontLibrary> fonts);

    bool isTimeStamp() const { return param_.type == OSD_TYPE_TIME; }
    // now_us: wall-clock microseconds since 1970, used by time stamps only.
    void draw(const YuvPicture& picture, int64_t now_us);

    // The text whose rendering is cached (after time formatting).
    const std::string& shownText() const { return shownText_; }

private:
    void build(std::string text);

    OsdParam param_;
    std::shared_ptr<FontLibrary> fonts_;
    YuvColor textColor_;
    YuvColor backgroundColor_;
    int fontSize_;
    bool hasBackground_;

    bool built_ = false;
    int64_t formattedSecond_ = 0;
    std::string shownText_;
    ItemLayout layout_;
    CoverageMask text_;
};

}  // namespace pranel
