/*
 * Maps integer handles to renderers and shares one font library among them. Calls that use a
 * renderer look it up under the lock, then work on it through their own shared pointer with the
 * lock released. The registry itself keeps only a weak reference to the fonts, plus a strong one
 * between the first init and its matching quit.
 */
#include "OsdRegistry.h"

#include <climits>

#include "FontLibrary.h"
#include "OsdRenderer.h"
#include "ResultCodes.h"
#include "YuvPicture.h"

namespace pranel {

OsdRegistry::OsdRegistry(WallClock clock) : clock_(std::move(clock)) {}

OsdRegistry::~OsdRegistry() = default;

OsdRegistry& OsdRegistry::global() {
    static OsdRegistry* registry = new OsdRegistry();
    return *registry;
}

// The caller must hold mutex_. A failed creation leaves the weak pointer empty, so the next call
// tries again.
std::shared_ptr<FontLibrary> OsdRegistry::fontsLocked() {
    std::shared_ptr<FontLibrary> fonts = fonts_.lock();
    if (!fonts) {
        fonts = FontLibrary::create();
        fonts_ = fonts;
    }
    return fonts;
}

int OsdRegistry::init() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when the fonts could not be made, so each init still pairs with one quit; a
    // later init retries while initHold_ is null.
    ++initCount_;
    if (!initHold_) initHold_ = fontsLocked();
    return av::result::kOk;
}

int OsdRegistry::quit() {
    // Declared before the lock because locals are destroyed in reverse order.
    std::shared_ptr<FontLibrary> released;  // freed after the lock is dropped
    std::lock_guard<std::mutex> lock(mutex_);
    if (initCount_ > 0 && --initCount_ == 0) released.swap(initHold_);
    return av::result::kOk;
}

int OsdRegistry::create(int count) {
    if (count < 1 || count > OsdRenderer::kMaxItems) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    // Refuses before the counter could overflow, so INT_MAX itself is never handed out.
    if (nextHandle_ == INT_MAX) return -1;
    std::shared_ptr<FontLibrary> fonts = fontsLocked();
    if (!fonts) return -1;
    // Taken only after the checks and the font lookup pass, so those failures use up no handle.
    const int handle = nextHandle_++;
    renderers_.emplace(handle, std::make_shared<OsdRenderer>(count, std::move(fonts), clock_));
    return handle;
}

int OsdRegistry::destroy(int handle) {
    std::shared_ptr<OsdRenderer> removed;  // destroyed after the lock is dropped
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = renderers_.find(handle);
    if (it == renderers_.end()) return av::result::kNotFound;
    removed = std::move(it->second);
    renderers_.erase(it);
    return av::result::kOk;
}

std::shared_ptr<OsdRenderer> OsdRegistry::find(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = renderers_.find(handle);
    return it == renderers_.end() ? nullptr : it->second;
}

int OsdRegistry::setOverlay(int handle, int index, const OsdParam* item) {
    std::shared_ptr<OsdRenderer> renderer = find(handle);
    if (!renderer) return av::result::kNotFound;
    return renderer->setItem(index, item);
}

int OsdRegistry::reset(int handle) {
    std::shared_ptr<OsdRenderer> renderer = find(handle);
    if (!renderer) return av::result::kNotFound;
    renderer->reset();
    return av::result::kOk;
}

int OsdRegistry::render(int handle, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                        int uStride, uint8_t* v, int vStride) {
    std::shared_ptr<OsdRenderer> renderer = find(handle);
    if (!renderer) return av::result::kNotFound;
    return renderer->render(YuvPicture{width, height, y, yStride, u, uStride, v, vStride});
}

}  // namespace pranel
