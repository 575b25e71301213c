#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "OsdItem.h"
#include "Pranel.h"
#include "WallClock.h"
#include "YuvPicture.h"

namespace pranel {

class FontLibrary;

// One renderer: a fixed number of item slots drawn in slot order.
//
// Threads: its own lock guards the slots, so items may be set from one thread
// while another draws; callers normally use a renderer from one thread at a
// time, so the lock is uncontended. Lock order: renderer, then FontLibrary.
class OsdRenderer {
public:
    static constexpr int kMaxItems = 64;

    // count: 1..kMaxItems (checked by the caller).
    OsdRenderer(int count, std::shared_ptr<FontLibrary> fonts, WallClock clock);

    int count() const { return count_; }

    // Copies `item` into slot `index` and builds its rendering.
    // 0; 22 for an index outside 0..count-1 or a null item.
    int setItem(int index, const OsdParam* item);

    // Empties every slot.
    void reset();

    // Draws every item in place. 0; 22 for an invalid picture. Writes nothing
    // when no slot holds an item.
    int render(const YuvPicture& picture);

private:
    const int count_;  // fixed: read without the lock
    const std::shared_ptr<FontLibrary> fonts_;
    const WallClock clock_;

    std::mutex mutex_;
    std::vector<std::unique_ptr<OsdItem>> slots_;  // guarded by mutex_
};

}  // namespace pranel
