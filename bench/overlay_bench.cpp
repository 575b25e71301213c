// Cost of drawing overlay items into a 1080p planar 4:2:0 frame, in microseconds
// per frame, through the same osd_* calls the player and the encoder make.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "OsdRegistry.h"
#include "Pranel.h"

namespace {

// Measures drawing by calling it many times on one frame and dividing the elapsed time by the
// number of calls. Most cases go through a handle made by osd_Create, while the changing-clock
// case builds its own registry so that it can supply the time. Each case creates its handle, sets
// its item in slot 0, and destroys the handle after reporting. osd_Init comes before all of them
// and osd_Quit after.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 3000;

// Planes are packed without row padding: 2073600 luma bytes and 518400 for each chroma plane,
// which has half the width and half the height. Chroma 128 is neutral, so the picture is plain
// grey.
struct Frame {
    std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight, 90);
    std::vector<uint8_t> u = std::vector<uint8_t>(kWidth * kHeight / 4, 128);
    std::vector<uint8_t> v = std::vector<uint8_t>(kWidth * kHeight / 4, 128);
};

// The background flag sets two fields together: true gives transparent 0 with alpha 160, false
// gives transparent 1 with alpha 0.
OsdParam item(int type, const char* text, bool background) {
    OsdParam p;
    std::memset(&p, 0, sizeof p);
    p.type = type;
    p.x = 100;
    p.y = 100;
    p.width = 100;
    p.height = 40;
    p.fontSize = 30;
    p.textColor = 0x0000FF;
    p.transparent = background ? 0 : 1;
    p.alpha = background ? 160 : 0;
    p.bkColor = 0x00FFFF;
    std::strncpy(p.text, text, sizeof p.text - 1);
    return p;
}

double microsecondsPerCall(int calls, const std::function<void()>& call) {
    // A tenth extra runs untimed: 3000 calls are preceded by 300 that the average leaves out.
    for (int i = 0; i < calls / 10; ++i) call();  // warm caches
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / calls;
}

void report(const char* what, double us) { std::printf("%-58s %9.1f us\n", what, us); }

void benchRenderer(const char* what, const OsdParam& p) {
    Frame f;
    const int h = osd_Create(8);
    osd_SetOverlay(h, 0, &p);
    report(what, microsecondsPerCall(kFrames, [&] {
               // The frame isn't reset between calls, so each one draws over the last result.
               // Chroma strides are 960, half the luma stride.
               osd_RenderYUV(h, kWidth, kHeight, f.y.data(), kWidth, f.u.data(), kWidth / 2,
                             f.v.data(), kWidth / 2);
           }));
    osd_Destroy(h);
}

}  // namespace

int main() {
    std::printf("overlay: 1920x1080 yuv420p, %d frames per figure\n", kFrames);
    osd_Init();

    benchRenderer("30 px text item, transparent background, per frame",
                  item(OSD_TYPE_TEXT, "Camera 01 - Front gate", false));
    benchRenderer("30 px text item, blended background, per frame",
                  item(OSD_TYPE_TEXT, "Camera 01 - Front gate", true));
    benchRenderer("30 px time-stamp item (wall clock), per frame",
                  item(OSD_TYPE_TIME, "%Y-%m-%d %H:%M:%S", false));

    // Worst case: the clock moves a second every frame, so every frame
    // re-rasterises the time stamp.
    {
        // The braces make the product 64-bit; 1700000000 * 1000000 would overflow an int. The
        // registry's clock captures this variable by reference, so it's declared first and
        // outlives the registry.
        int64_t now_us = int64_t{1700000000} * 1000000;
        pranel::OsdRegistry registry([&] { return now_us; });
        Frame f;
        const int h = registry.create(8);
        const OsdParam p = item(OSD_TYPE_TIME, "%Y-%m-%d %H:%M:%S", false);
        registry.setOverlay(h, 0, &p);
        report("30 px time-stamp item, text changing every frame",
               microsecondsPerCall(kFrames / 3, [&] {
                   // Stepping before the render gives each call a new second, warm-up included:
                   // 100 untimed calls, then 1000 timed ones.
                   now_us += 1000000;
                   registry.render(h, kWidth, kHeight, f.y.data(), kWidth, f.u.data(),
                                   kWidth / 2, f.v.data(), kWidth / 2);
               }));
        registry.destroy(h);
    }

    // Setting an item rasterises its text once.
    {
        const int h = osd_Create(8);
        const OsdParam p = item(OSD_TYPE_TEXT, "Camera 01 - Front gate", false);
        // Every call sets the same slot again, so the figure is for replacing an item, with no
        // rendering in it.
        report("osd_SetOverlay of a 30 px text item",
               microsecondsPerCall(kFrames / 3, [&] { osd_SetOverlay(h, 0, &p); }));
        osd_Destroy(h);
    }

    osd_Quit();
    return 0;
}
