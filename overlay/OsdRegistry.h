#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "Pranel.h"
#include "WallClock.h"

namespace pranel {

class FontLibrary;
class OsdRenderer;

// The handle table behind osd_*: renderers by handle, and the shared fonts.
//
// Handles count up from 0 and are never reused, so a stale handle fails
// instead of reaching a newer renderer. The fonts live while osd_Init holds
// them or any renderer exists; they are made on first need, so osd_Init is
// optional.
//
// Threads: one lock guards the table and is never held while a renderer is
// used; a renderer found here is kept alive by its shared pointer even if
// another thread destroys its handle meanwhile.
class OsdRegistry {
public:
    explicit OsdRegistry(WallClock clock = systemWallClock());
    ~OsdRegistry();

    OsdRegistry(const OsdRegistry&) = delete;
    OsdRegistry& operator=(const OsdRegistry&) = delete;

    int init();    // 0
    int quit();    // 0; extra calls do nothing
    int create(int count);  // handle >= 0, or -1
    int destroy(int handle);  // 0 or 2
    std::shared_ptr<OsdRenderer> find(int handle);  // nullptr when unknown

    int setOverlay(int handle, int index, const OsdParam* item);  // 0, 2, 22
    int reset(int handle);  // 0, 2
    int render(int handle, int width, int height, uint8_t* y, int yStride, uint8_t* u,
               int uStride, uint8_t* v, int vStride);  // 0, 2, 22

    // The process-wide table behind the C functions. Never destroyed, so
    // renderers that hosts destroy from their own exit-time destructors find
    // it still there.
    static OsdRegistry& global();

private:
    std::shared_ptr<FontLibrary> fontsLocked();

    const WallClock clock_;
    std::mutex mutex_;  // guards everything below
    int initCount_ = 0;
    std::shared_ptr<FontLibrary> initHold_;
    std::weak_ptr<FontLibrary> fonts_;
    std::map<int, std::shared_ptr<OsdRenderer>> renderers_;
    int nextHandle_ = 0;
};

}  // namespace pranel
