/*
 * Exercises the overlay library through its C functions, and in one test through OsdRegistry,
 * whose clock the test controls. A renderer is an integer handle: it is created with a slot count,
 * items are put into slots, and a render call draws them into the caller's Y, U and V planes.
 * Calls answer 0 for success, 2 for an unknown handle and 22 for a bad argument, while a refused
 * create gives -1. Results are read from a TestPicture, from plain buffers, or from a read-only
 * page where a write would crash.
 */
#include "Pranel.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "OsdRegistry.h"
#include "overlay_helpers.h"

using overlaytest::makeItem;
using overlaytest::TestPicture;

namespace {

// A handle that is destroyed on scope exit.
struct Renderer {
    explicit Renderer(int count = 8) : handle(osd_Create(count)) {}
    ~Renderer() {
        // A failed create leaves a negative handle, and there is nothing to destroy. The
        // destructor also runs when an ASSERT returns from the test early.
        if (handle >= 0) osd_Destroy(handle);
    }
    int handle;
};

// Yellow box and red text differ from the picture's fill in luma and chroma, so drawing shows in
// both. Empty text with a set size gives a plain rectangle.
OsdParam boxedText(const char* text, int x, int y) {
    OsdParam p = makeItem(OSD_TYPE_TEXT, text, x, y);
    p.fontSize = 16;
    p.transparent = 0;
    p.alpha = 255;
    p.bkColor = 0x00FFFF;
    p.textColor = 0x0000FF;
    return p;
}

}  // namespace

TEST(Pranel, CreateChecksTheCountAndNeverReusesHandles) {
    for (int bad : {0, -1, 65, INT_MIN, INT_MAX}) EXPECT_EQ(osd_Create(bad), -1) << bad;
    const int a = osd_Create(1);
    const int b = osd_Create(64);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    EXPECT_EQ(osd_Destroy(a), 0);
    // The handle just destroyed must not come back: c has to exceed b, the highest given so far. A
    // caller still holding the old number then gets an error, not another renderer.
    const int c = osd_Create(8);
    EXPECT_GT(c, b);
    EXPECT_EQ(osd_Destroy(b), 0);
    EXPECT_EQ(osd_Destroy(c), 0);
}

TEST(Pranel, BadHandlesAnswerNotFoundAndBadIndexesInvalid) {
    int stale = osd_Create(2);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(osd_Destroy(stale), 0);
    Renderer live(2);
    ASSERT_GE(live.handle, 0);

    const OsdParam item = makeItem(OSD_TYPE_TEXT, "x");
    TestPicture pic(16, 16);
    // Index, item and picture are valid here, so the answer 2 can come only from the handle.
    for (int handle : {-1, stale, live.handle + 1000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(osd_Destroy(handle), 2);
        EXPECT_EQ(osd_Reset(handle), 2);
        EXPECT_EQ(osd_SetOverlay(handle, 0, &item), 2);
        EXPECT_EQ(pic.render(handle), 2);
    }
    EXPECT_EQ(osd_SetOverlay(live.handle, -1, &item), 22);
    EXPECT_EQ(osd_SetOverlay(live.handle, 2, &item), 22);
    EXPECT_EQ(osd_SetOverlay(live.handle, INT_MIN, &item), 22);
    EXPECT_EQ(osd_SetOverlay(live.handle, 0, nullptr), 22);
    EXPECT_EQ(osd_SetOverlay(live.handle, 1, &item), 0);
    EXPECT_EQ(osd_Reset(live.handle), 0);
}

TEST(Pranel, RenderRefusesBadPictures) {
    Renderer r;
    const OsdParam item = makeItem(OSD_TYPE_TEXT, "x");
    ASSERT_EQ(osd_SetOverlay(r.handle, 0, &item), 0);
    uint8_t y[64] = {}, u[16] = {}, v[16] = {};
    struct Case {
        const char* name;
        int w, h;
        uint8_t *py, *pu, *pv;
        int ys, us, vs;
    };
    // Each row breaks one rule and keeps the rest valid. A width of 7 needs (7 + 1) / 2 = 4 chroma
    // samples, so a stride of 3 is one short. INT_MIN has no positive counterpart in int, so
    // negating it would overflow.
    const Case cases[] = {
        {"zero width", 0, 8, y, u, v, 8, 4, 4},
        {"negative height", 8, -8, y, u, v, 8, 4, 4},
        {"null luma", 8, 8, nullptr, u, v, 8, 4, 4},
        {"null chroma", 8, 8, y, nullptr, v, 8, 4, 4},
        {"luma stride too small", 8, 8, y, u, v, 7, 4, 4},
        {"chroma stride too small", 7, 8, y, u, v, 8, 3, 4},
        {"INT_MIN stride", 8, 8, y, u, v, INT_MIN, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(osd_RenderYUV(r.handle, c.w, c.h, c.py, c.ys, c.pu, c.us, c.pv, c.vs), 22)
            << c.name;
    }
    EXPECT_EQ(osd_RenderYUV(r.handle, 8, 8, y, 8, u, 4, v, 4), 0);
}

TEST(Pranel, NothingIsWrittenWithoutVisibleItems) {
    const long page = sysconf(_SC_PAGESIZE);
    const int w = 64, h = 32;
    // One page has to hold all three planes: 64 * 32 = 2048 bytes of luma plus two chroma planes
    // of 32 * 16 = 512 make 3072.
    void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mem);
    std::memset(base, 77, static_cast<size_t>(page));
    // From here on a write to the page faults, even one that stores the value already there, which
    // a pixel comparison would miss. The fill therefore comes first.
    ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
    uint8_t* y = base;
    uint8_t* u = base + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);

    Renderer r;
    // A fresh renderer, one after reset, and one whose items are all off the picture.
    EXPECT_EQ(osd_RenderYUV(r.handle, w, h, y, w, u, w / 2, v, w / 2), 0);
    const OsdParam item = boxedText("hello", 0, 0);
    ASSERT_EQ(osd_SetOverlay(r.handle, 0, &item), 0);
    ASSERT_EQ(osd_Reset(r.handle), 0);
    EXPECT_EQ(osd_RenderYUV(r.handle, w, h, y, w, u, w / 2, v, w / 2), 0);
    // Positions w and h are the first beyond the right and bottom edges. At INT_MAX, adding the
    // box size in int would overflow, yet the item must simply count as off the picture.
    for (const auto& [x, yy] : {std::pair{-2000, 0}, std::pair{0, -2000}, std::pair{w, 0},
                                std::pair{0, h}, std::pair{INT_MAX, INT_MAX}}) {
        const OsdParam off = boxedText("hello", x, yy);
        ASSERT_EQ(osd_SetOverlay(r.handle, 1, &off), 0);
        EXPECT_EQ(osd_RenderYUV(r.handle, w, h, y, w, u, w / 2, v, w / 2), 0);
    }
    munmap(mem, static_cast<size_t>(page));
}

TEST(Pranel, ItemsAreClippedAtEveryEdge) {
    struct PictureShape {
        int w, h, extra;
        bool bottomUp;
    };
    const PictureShape pictures[] = {{37, 23, 5, false}, {64, 48, 0, false}, {33, 17, 3, true},
                                     {1, 1, 0, false},  {3, 2, 1, false}};
    for (const PictureShape& s : pictures) {
        // Text boxes are at least 20 pixels each way at size 16, so all of these
        // overlap the picture except the last group.
        struct Place {
            int x, y;
            bool visible;
        };
        // The small negative offsets are below the 20 pixel minimum, so part of the box remains:
        // at x = -11 at least 9 columns are left. In the 1 by 1 picture an item at 1, 1 lies
        // outside, hence that row's condition.
        const Place places[] = {
            {-5, -5, true},         {s.w - 3, s.h - 3, true}, {-11, s.h / 2, true},
            {s.w / 2, -13, true},   {1, 1, s.w > 1 && s.h > 1},             {s.w - 1, 0, true},
            {0, s.h - 1, true},     {-1, -1, true},
            {-3000, 0, false},      {s.w, 0, false},          {0, s.h, false},
            {INT_MIN, INT_MIN, false}, {INT_MAX, INT_MAX, false}, {INT_MAX - 5, 0, false},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " stride+" << s.extra
                                            << (s.bottomUp ? " bottom-up" : "") << " item at "
                                            << p.x << "," << p.y);
            Renderer r;
            OsdParam item = boxedText("Edge gj", p.x, p.y);
            item.width = 3;   // smaller than the text: grows
            item.height = 0;  // fits
            ASSERT_EQ(osd_SetOverlay(r.handle, 0, &item), 0);
            OsdParam time = makeItem(OSD_TYPE_TIME, "%H:%M:%S", p.x, p.y);
            time.italic = 1;
            ASSERT_EQ(osd_SetOverlay(r.handle, 7, &time), 0);
            TestPicture pic(s.w, s.h, s.extra, s.bottomUp);
            ASSERT_EQ(pic.render(r.handle), 0);
            EXPECT_TRUE(pic.paddingIntact());
            if (p.visible) {
                EXPECT_GT(pic.changedLuma(), 0);
                // Even a sliver must reach the chroma planes: at x = 63 in the 64 wide picture,
                // the box covers only the right half of chroma column 31.
                EXPECT_GT(pic.changedChroma(), 0);
            } else {
                EXPECT_EQ(pic.changedLuma() + pic.changedChroma(), 0);
            }
        }
    }
}

TEST(Pranel, ItemsAreCopiedAndDrawnInSlotOrder) {
    Renderer r;
    OsdParam under = boxedText("", 0, 0);
    under.width = 8;
    under.height = 8;
    under.bkColor = 0x00FFFF;  // yellow, Y 210
    OsdParam over = under;
    over.bkColor = 0x000000;  // black, Y 16

    ASSERT_EQ(osd_SetOverlay(r.handle, 0, &under), 0);
    ASSERT_EQ(osd_SetOverlay(r.handle, 1, &over), 0);
    over.bkColor = 0xFFFFFF;  // changing the caller's record changes nothing
    TestPicture first(16, 16);
    first.render(r.handle);
    // Yellow, 210, would show here if slot 0 were drawn last, and white, 235, if the caller's
    // later change had reached the stored item.
    EXPECT_EQ(first.lumaAt(0, 0), 16);

    // Slot 0 replaced: later slots still draw on top.
    under.bkColor = 0xFF0000;
    ASSERT_EQ(osd_SetOverlay(r.handle, 0, &under), 0);
    TestPicture second(16, 16);
    second.render(r.handle);
    // Slot 0 was set last but is drawn first: order follows the slot number, not the time of the
    // call.
    EXPECT_EQ(second.lumaAt(0, 0), 16);
}

TEST(Pranel, InitAndQuitAreOptionalAndBalanced) {
    EXPECT_EQ(osd_Quit(), 0);  // without Init: nothing to undo
    EXPECT_EQ(osd_Init(), 0);
    EXPECT_EQ(osd_Init(), 0);
    Renderer r;
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(osd_Quit(), 0);
    EXPECT_EQ(osd_Quit(), 0);
    // Two Init calls meet three Quits here; the extra one has nothing to undo and must answer 0 as
    // well.
    EXPECT_EQ(osd_Quit(), 0);
    // The renderer outlives the last Quit with its fonts.
    const OsdParam item = makeItem(OSD_TYPE_TEXT, "still here", 0, 0);
    ASSERT_EQ(osd_SetOverlay(r.handle, 0, &item), 0);
    TestPicture pic(120, 40);
    ASSERT_EQ(pic.render(r.handle), 0);
    EXPECT_GT(pic.changedLuma(), 0);
}

TEST(Pranel, TimeStampChangesWithTheInjectedClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::atomic<int64_t> now_us{int64_t{1700000000} * 1000000 + 250000};
    // The clock lambda refers to now_us, so that variable is declared first and outlives the
    // registry.
    pranel::OsdRegistry registry([&] { return now_us.load(); });
    const int h = registry.create(8);
    ASSERT_GE(h, 0);
    const OsdParam item = makeItem(OSD_TYPE_TIME, "%Y-%m-%d %H:%M:%S", 2, 2);
    ASSERT_EQ(registry.setOverlay(h, 3, &item), 0);

    auto frame = [&] {
        TestPicture pic(320, 40);
        auto p = pic.picture();
        EXPECT_EQ(registry.render(h, p.width, p.height, p.y, p.yStride, p.u, p.uStride, p.v,
                                  p.vStride), 0);
        return pic.pixels();
    };
    const auto a = frame();
    now_us += 700000;  // same second
    EXPECT_EQ(frame(), a);
    // 0.95 s + 0.1 s crosses the second, and the text moves from 22:13:20 to 22:13:21.
    now_us += 100000;  // next second
    const auto b = frame();
    EXPECT_NE(b, a);
    // An hour later it reads 23:13:21. Minutes and seconds match b, so only the hour can make the
    // frames differ.
    now_us += 3600LL * 1000000;
    EXPECT_NE(frame(), b);
    EXPECT_EQ(registry.destroy(h), 0);
}

TEST(Pranel, RenderersWorkOnSeparateThreads) {
    // Each thread owns one renderer, sets items and draws repeatedly; the last
    // frame must equal the one drawn with no other thread running.
    auto work = [](const char* text, int frames, std::vector<uint8_t>* out) {
        Renderer r;
        ASSERT_GE(r.handle, 0);
        for (int i = 0; i < frames; ++i) {
            const OsdParam item = boxedText(text, 3, 4);
            // Reset leaves just the one item set next, in slot i % 8. The last of 60 frames uses
            // slot 59 % 8 = 3 while the reference used slot 0, so the picture must not depend on
            // the slot.
            ASSERT_EQ(osd_Reset(r.handle), 0);
            ASSERT_EQ(osd_SetOverlay(r.handle, i % 8, &item), 0);
            TestPicture pic(160, 48);
            ASSERT_EQ(pic.render(r.handle), 0);
            *out = pic.pixels();
        }
    };
    std::vector<uint8_t> refA, refB, gotA, gotB;
    work("first renderer", 1, &refA);
    work("\u7B2C\u4E8C second", 1, &refB);
    // If both texts gave equal pixels, a mix-up between the threads would go unnoticed.
    ASSERT_NE(refA, refB);
    std::thread a(work, "first renderer", 60, &gotA);
    std::thread b(work, "\u7B2C\u4E8C second", 60, &gotB);
    a.join();
    b.join();
    EXPECT_EQ(gotA, refA);
    EXPECT_EQ(gotB, refB);
}

TEST(Pranel, OneRendererSetFromOneThreadWhileAnotherDraws) {
    Renderer r;
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop) {
            // The picture belongs to the drawing thread; only the renderer is shared. Which items
            // a frame shows depends on timing, so no pixel values are compared.
            TestPicture pic(96, 32);
            ASSERT_EQ(pic.render(r.handle), 0);
            ASSERT_TRUE(pic.paddingIntact());
        }
    });
    for (int i = 0; i < 50; ++i) {
        const OsdParam item = boxedText(i % 2 ? "odd" : "even text", i % 7, i % 5);
        EXPECT_EQ(osd_SetOverlay(r.handle, i % 3, &item), 0);
        if (i % 10 == 9) {
            EXPECT_EQ(osd_Reset(r.handle), 0);
        }
    }
    // The join must come before r goes out of scope, or the renderer would be destroyed under a
    // running draw. Destroying a thread that is still joinable would also end the program.
    stop = true;
    drawer.join();
}

TEST(Pranel, ResetFromOneThreadWhileAnotherSetsItems) {
    // setItem checks its index against the slot count while reset swaps the
    // slots: the count must not be read from the slots being swapped.
    Renderer r(4);
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop) ASSERT_EQ(osd_Reset(r.handle), 0);
    });
    const OsdParam item = makeItem(OSD_TYPE_TEXT, "", 0, 0);
    for (int i = 0; i < 2000; ++i) {
        // With four slots, 3 is the last valid index and 4 the first invalid one, whatever moment
        // a reset has reached. A count taken from slots emptied by the swap would turn this 0 into
        // 22.
        EXPECT_EQ(osd_SetOverlay(r.handle, 3, &item), 0);
        EXPECT_EQ(osd_SetOverlay(r.handle, 4, &item), 22);
    }
    stop = true;
    resetter.join();
}
