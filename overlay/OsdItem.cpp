/*
 * Holds one overlay item, from its parameter record to pixels on a picture. Fixed text is
 * rasterised and laid out in the constructor, while a time stamp waits for its first draw because
 * its text depends on the clock. Later draws reuse the cached mask and layout, painting the
 * background box first and the text over it.
 */
#include "OsdItem.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "FontLibrary.h"
#include "Utf8.h"

namespace pranel {

namespace {
constexpr size_t kTextBytes = sizeof(OsdParam::text);
// strftime's output may be longer than its format ("%c"); beyond this it is dropped.
constexpr size_t kMaxTimeTextBytes = 16384;

// Rounds towards minus infinity, where plain division rounds towards zero: -1 us belongs to second
// -1, not 0.
int64_t floorSeconds(int64_t us) { return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000); }
}  // namespace

int effectiveFontSize(int requested) {
    if (requested <= 0) return kDefaultFontSize;
    return std::clamp(requested, kMinFontSize, kMaxFontSize);
}

int boxPadding(int fontSize) { return std::max(2, fontSize / 10); }

ItemLayout layoutItem(const OsdParam& param, int textWidth, int textHeight, int padding) {
    ItemLayout l;
    l.boxX = param.x;
    l.boxY = param.y;
    const bool hasText = textWidth > 0 && textHeight > 0;
    // Computed in 64 bits, so adding the padding cannot overflow an int.
    const int64_t needWidth = hasText ? int64_t{textWidth} + 2 * padding : 0;
    const int64_t needHeight = hasText ? int64_t{textHeight} + 2 * padding : 0;
    l.boxWidth = std::max<int64_t>(param.width, needWidth);
    l.boxHeight = std::max<int64_t>(param.height, needHeight);
    l.textX = l.boxX + padding;
    // A 40-pixel box around 30-pixel text leaves 5 pixels above it.
    l.textY = l.boxY + (l.boxHeight - textHeight) / 2;
    return l;
}

std::string formatLocalTime(const char* format, size_t maxBytes, int64_t epochSeconds) {
    const std::string fmt(format, strnlen(format, maxBytes));
    if (fmt.empty()) return {};
    const std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    // The buffer grows from 256 through 1024 and 4096 to 16384 bytes; if strftime still returns 0
    // there, the result is empty.
    std::vector<char> buffer(256);
    while (true) {
        const size_t n = std::strftime(buffer.data(), buffer.size(), fmt.c_str(), &local);
        if (n > 0) return std::string(buffer.data(), n);
        // 0 means "did not fit" or "formats to nothing"; a bounded retry tells them apart.
        if (buffer.size() >= kMaxTimeTextBytes) return {};
        buffer.resize(buffer.size() * 4);
    }
}

OsdItem::OsdItem(const OsdParam& param, std::shared_ptr<FontLibrary> fonts)
    : param_(param),
      fonts_(std::move(fonts)),
      textColor_(colorrefToYuv(param.textColor)),
      backgroundColor_(colorrefToYuv(param.bkColor)),
      fontSize_(effectiveFontSize(param.fontSize)),
      hasBackground_(param.transparent == 0 && param.alpha > 0) {
    if (!isTimeStamp()) build(std::string(param_.text, strnlen(param_.text, kTextBytes)));
}

void OsdItem::build(std::string text) {
    CoverageMask mask;
    // Without fonts the mask stays empty, and the box falls back to the width and height in the
    // record.
    if (fonts_) {
        mask = fonts_->renderText(decodeUtf8(text.data(), text.size()), fontSize_,
                                  param_.bold != 0, param_.italic != 0);
    }
    layout_ = layoutItem(param_, mask.width, mask.height, boxPadding(fontSize_));
    text_ = std::move(mask);
    shownText_ = std::move(text);
    built_ = true;
}

void OsdItem::draw(const YuvPicture& picture, int64_t now_us) {
    if (isTimeStamp()) {
        const int64_t second = floorSeconds(now_us);
        // Formats at most once per second. The built_ test is needed because formattedSecond_
        // starts at 0, which is itself a real second. The text comparison below then spares a
        // rebuild when the output is unchanged, as with "%H:%M" within a minute.
        if (!built_ || second != formattedSecond_) {
            formattedSecond_ = second;
            std::string text = formatLocalTime(param_.text, kTextBytes, second);
            if (!built_ || text != shownText_) build(std::move(text));
        }
    }
    if (hasBackground_) {
        fillBox(picture, layout_.boxX, layout_.boxY, layout_.boxWidth, layout_.boxHeight,
                backgroundColor_, param_.alpha);
    }
    drawMask(picture, text_, layout_.textX, layout_.textY, textColor_);
}

}  // namespace pranel
