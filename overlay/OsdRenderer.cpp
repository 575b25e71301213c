/*
 * Keeps the item slots and draws the filled ones in index order, so higher slots cover lower ones.
 * Setting, resetting and drawing all meet at one lock, which is held for the whole of a draw.
 */
#include "OsdRenderer.h"

#include "FontLibrary.h"
#include "ResultCodes.h"

namespace pranel {

OsdRenderer::OsdRenderer(int count, std::shared_ptr<FontLibrary> fonts, WallClock clock)
    : count_(count),
      fonts_(std::move(fonts)),
      clock_(std::move(clock)),
      slots_(static_cast<size_t>(count)) {}

int OsdRenderer::setItem(int index, const OsdParam* item) {
    if (!item || index < 0 || index >= count()) return av::result::kInvalid;
    // Rasterise before taking the lock, so a draw on another thread is not held up.
    auto built = std::make_unique<OsdItem>(*item, fonts_);
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[static_cast<size_t>(index)] = std::move(built);
    return av::result::kOk;
}

void OsdRenderer::reset() {
    // Allocated before the lock and declared ahead of it, so the old items are freed after
    // unlocking. The swap keeps the slot count unchanged.
    std::vector<std::unique_ptr<OsdItem>> old(static_cast<size_t>(count_));
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.swap(old);
}

int OsdRenderer::render(const YuvPicture& picture) {
    if (!picture.valid()) return av::result::kInvalid;
    std::lock_guard<std::mutex> lock(mutex_);
    // The clock is read at most once per picture, so all time stamps on it show the same instant.
    bool haveNow = false;
    int64_t now_us = 0;
    for (auto& item : slots_) {
        if (!item) continue;
        if (item->isTimeStamp() && !haveNow) {
            now_us = clock_ ? clock_() : 0;
            haveNow = true;
        }
        item->draw(picture, now_us);
    }
    return av::result::kOk;
}

}  // namespace pranel
