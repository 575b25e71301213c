#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CVideoRender.h"
#include "Eventually.h"
#include "FrameTime.h"
#include "LogCapture.h"
#include "MediaRender.h"
#include "ResultCodes.h"

extern "C" {
#include <libavutil/frame.h>
}

using av::CVideoRender;
using av::TimePoint;

namespace {

using rendertest::eventually;

// Records what the render hands to its window.
class FakeWindow : public av::VideoWindow {
public:
    int open(void*) override {
        ++opens;
        opened = openResult == 0;
        return openResult;
    }
    void close() override {
        ++closes;
        opened = false;
    }
    bool isOpen() override { return opened; }
    void setState(int s) override { state = s; }
    bool draw(const AVFrame* frame) override {
        std::lock_guard<std::mutex> guard(lock);
        drawn.push_back(av::FrameTime::of(frame));
        changed.notify_all();
        return true;
    }
    void clear() override { ++clears; }
    void setWindowValue(int) override {}
    bool setRatio(int w, int h) override {
        ratioW = w;
        ratioH = h;
        return true;
    }
    void show(bool) override {}
    bool isFullscreen() override { return false; }
    bool setFullscreen(bool) override { return false; }
    bool setImage(const char*) override { return true; }

    std::vector<int64_t> drawnPts() {
        std::lock_guard<std::mutex> guard(lock);
        return drawn;
    }
    // Waits (generously) until count frames were drawn.
    bool waitDrawn(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return drawn.size() >= count; });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> drawn;
    std::atomic<int> state{0}, opens{0}, closes{0}, clears{0};
    int openResult = 0;
    bool opened = false;
    int ratioW = 0, ratioH = 0;
};

class FakeReferenceClock : public av::ReferenceClock {
public:
    bool getClock(int64_t* clock, int64_t* pts) override {
        *clock = point.clock;
        *pts = point.pts;
        return true;
    }
    TimePoint point;
};

// The render thread reads it while a test moves it on.
std::atomic<int64_t> g_now_us{0};
int64_t fakeClock() {
    return g_now_us;
}

std::shared_ptr<AVFrame> videoFrame(int64_t pts, bool key = false, int64_t duration = 40000) {
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->pts = pts;
    frame->best_effort_timestamp = pts;
    frame->key_frame = key ? 1 : 0;
    frame->pkt_duration = duration;
    return frame;
}

class CVideoRenderTest : public ::testing::Test {
protected:
    void SetUp() override { g_now_us = 10000000; }

    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    CVideoRender render{window, &fakeClock};
};

}  // namespace

TEST(CVideoRenderDelayTest, ComputeDelayTable) {
    struct Row {
        const char* what;
        TimePoint cur, ref, last;
        int64_t duration;
        int32_t expected;
    } rows[] = {
        {"due on the reference clock, shown 100 ms early, no last frame",
         {10040000, 5200000}, {10000000, 5000000}, {}, 40000, 30000},
        {"last frame exactly one interval ago", {10040000, 5200000}, {10000000, 5000000}, {10000000, 5160000}, 40000, 30000},
        {"last frame further back", {10040000, 5200000}, {10000000, 5000000}, {10000000, 5100000}, 40000, 60000},
        {"an average of 2 s or more is replaced by d2",
         {10000000, 9300000}, {10000000, 5000000}, {10000000, 9260000}, 40000, 40000},
        {"freshly anchored own clock shows at once", {10000010, 7000000}, {10000000, 7000000}, {}, 40000, -50005},
        {"no valid reference: the packet duration", {10040000, 5200000}, {0, 5000000}, {}, 33000, 33000},
        {"reference without timestamp: the packet duration",
         {10040000, 5200000}, {10000000, AV_NOPTS_VALUE}, {}, 40000, 40000},
        {"late frames come out negative", {10500000, 5200000}, {10000000, 5000000}, {}, 40000, -200000},
        // Distances beyond 32 bits saturate: far behind is shown at once, never a wrapped wait.
        {"a distance at the edge of 32 bits", {10000000, 5000000 + INT32_MIN + 50000}, {10000000, 5000000}, {}, 40000,
         INT32_MIN / 2},
        {"timestamps an hour back", {10040000, 5000000}, {10000000, 3605000000}, {10000000, 3605000000}, 40000,
         INT32_MIN},
        // Timestamps from outside at the ends of the range: the distances saturate too.
        {"the whole range ahead", {10000000, INT64_MAX}, {10000000, INT64_MIN + 1}, {10000000, INT64_MIN + 1}, 40000,
         INT32_MAX},
        {"the whole range back", {10000000, INT64_MIN + 1}, {10000000, INT64_MAX}, {10000000, INT64_MAX}, 40000,
         INT32_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CVideoRender::computeDelay(row.cur, row.ref, row.last, row.duration), row.expected);
    }
}

TEST_F(CVideoRenderTest, DelayFollowsTheReferenceClockOrElseTheAnchor) {
    FakeReferenceClock audio;
    render.setReferenceClock(&audio);
    audio.point = TimePoint(10000000, 5000000);
    g_now_us = 10040000;
    auto frame = videoFrame(5200000);
    EXPECT_EQ(render.computeDelay(frame.get()), 30000);
    frame->best_effort_timestamp = AV_NOPTS_VALUE;  // a frame retimed after decoding keeps its pts
    EXPECT_EQ(render.computeDelay(frame.get()), 30000);
    frame->pts = AV_NOPTS_VALUE;
    frame->best_effort_timestamp = 5200000;
    EXPECT_EQ(render.computeDelay(frame.get()), 30000);

    // An audio clock that has not played yet (0, 0) is no reference; nor is the unset anchor.
    audio.point = TimePoint();
    EXPECT_EQ(render.computeDelay(videoFrame(5200000, false, 33000).get()), 33000);
    render.setReferenceClock(nullptr);
    EXPECT_EQ(render.computeDelay(videoFrame(5200000, false, 20000).get()), 20000);
}

TEST_F(CVideoRenderTest, RenderRefusesNullAndStoppedAndStateReachesTheWindow) {
    EXPECT_EQ(render.render(nullptr), av::result::kInvalid);
    EXPECT_EQ(render.render(videoFrame(1000)), av::result::kTryAgain);
    EXPECT_EQ(render.queuedFrames(), 0);
    EXPECT_EQ(render.pause(), 0);
    EXPECT_EQ(render.getState(), av::kRenderPaused);
    EXPECT_EQ(window->state, av::kRenderPaused);
    EXPECT_EQ(render.render(videoFrame(1000)), av::result::kOk);
    EXPECT_EQ(render.play(), 0);
    EXPECT_EQ(window->state, av::kRenderPlaying);
    EXPECT_EQ(render.render(videoFrame(2000)), av::result::kOk);
    EXPECT_EQ(render.queuedFrames(), 2);

    const int clears = window->clears;
    render.stop();
    EXPECT_EQ(render.getState(), av::kRenderStopped);
    EXPECT_EQ(window->state, av::kRenderStopped);
    EXPECT_EQ(render.queuedFrames(), 0) << "stop flushes";
    EXPECT_EQ(window->clears, clears + 1);
    int64_t clock, pts;
    EXPECT_FALSE(render.getClock(&clock, &pts));
    EXPECT_TRUE(render.isOpen());
}

TEST_F(CVideoRenderTest, WindowOperationsAreForwarded) {
    EXPECT_EQ(render.setVideoWnd(nullptr), 0);
    EXPECT_EQ(window->opens, 1);
    EXPECT_EQ(render.setVideoWnd(reinterpret_cast<void*>(0x42)), 0);
    EXPECT_EQ(window->closes, 1) << "an open window is closed before it is opened again";
    window->openResult = av::result::kNoDevice;
    EXPECT_EQ(render.setVideoWnd(nullptr), av::result::kNoDevice);
    EXPECT_EQ(render.setRatio(16, 9), 0);
    int w = 0, h = 0;
    render.getRatio(&w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(window->ratioW, 16);
    EXPECT_EQ(render.getWindow(), window.get());
}

TEST_F(CVideoRenderTest, PlayingShowsFramesInOrderAndReportsTheLastShown) {
    render.setProp("video.nosync", "0");  // any value switches synchronisation off
    render.open();
    render.play();
    for (int i = 1; i <= 5; ++i) render.render(videoFrame(i * 40000));
    ASSERT_TRUE(window->waitDrawn(5));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{40000, 80000, 120000, 160000, 200000}));
    EXPECT_TRUE(eventually([&] {
        int64_t clock = 0, pts = 0;
        return render.getClock(&clock, &pts) && pts == 200000 && clock == 10000000;
    }));
    render.close();
}

TEST_F(CVideoRenderTest, ABackwardJumpStartsANewRunOfTheOwnClock) {
    render.setProp("video.nosync", "");
    render.play();
    render.open();
    render.render(videoFrame(3600000000));
    render.render(videoFrame(3600040000));
    render.render(videoFrame(40000));  // the source restarted its timestamps
    ASSERT_TRUE(window->waitDrawn(3));
    // Timed from the restart: a second later, less the 100 ms shown early, averaged with the
    // distance from the last frame shown. Against the old anchor it would be an hour late.
    EXPECT_EQ(render.computeDelay(videoFrame(1040000).get()), (900000 + 1000000) / 2);
    render.close();
}

// A seek flushes the render while it waits to show a frame: that frame belongs to the old
// position and is never drawn, not even late.
TEST_F(CVideoRenderTest, AFrameWaitingForItsTimeIsDroppedByAFlush) {
    // Played before the thread starts, so the play command runs before any frame: run later,
    // it would start the clock afresh in the middle of the frames below.
    render.play();
    render.open();
    render.render(videoFrame(1000000));
    // The wake-up left by play() lets this one through early, whatever its time.
    render.render(videoFrame(1200000));
    ASSERT_TRUE(window->waitDrawn(2));
    // Due 1.7 s after the last on a clock that stands still: the render waits for it.
    render.render(videoFrame(2900000));
    ASSERT_TRUE(eventually([&] { return render.queuedFrames() == 0; }));
    render.flush();
    render.render(videoFrame(6000000));
    ASSERT_TRUE(window->waitDrawn(3));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{1000000, 1200000, 6000000}));
    render.close();
}

TEST_F(CVideoRenderTest, LiveBacklogAbove80DropsToTheTwoNewest) {
    rendertest::LogCapture log;
    render.setProp("player.livemode", "1");
    render.setProp("video.nosync", "");
    render.play();
    for (int i = 0; i < 100; ++i) render.render(videoFrame(1000000 + i * 40000));
    render.open();  // the thread starts with 100 queued

    ASSERT_TRUE(window->waitDrawn(2));
    EXPECT_TRUE(eventually([&] { return render.queuedFrames() == 0; }));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{1000000 + 98 * 40000, 1000000 + 99 * 40000}))
        << "neither the frame taken nor the dropped ones are shown";
    EXPECT_GE(log.count("CVideoRender drop 97 frames.\n"), 1);
}

TEST_F(CVideoRenderTest, LiveBacklogOf81IsShownWhole) {
    render.setProp("player.livemode", "true");
    render.setProp("video.nosync", "1");
    render.play();
    for (int i = 0; i < 81; ++i) render.render(videoFrame(1000000 + i * 40000));
    render.open();
    ASSERT_TRUE(window->waitDrawn(81));
    EXPECT_EQ(window->drawnPts().size(), 81u);

    // Without live mode a long backlog is never dropped.
    render.setProp("player.livemode", "0");
    for (int i = 0; i < 120; ++i) render.render(videoFrame(5000000 + i * 40000));
    ASSERT_TRUE(window->waitDrawn(201));
    render.close();
}

TEST_F(CVideoRenderTest, PausedAndArmedShowsOnlyTheNextKeyFrame) {
    render.pause();
    render.open();
    render.armNextFrame();
    render.render(videoFrame(1000, false));
    render.render(videoFrame(2000, false));
    render.render(videoFrame(3000, true));
    ASSERT_TRUE(window->waitDrawn(1));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{3000}));

    // Arming has ended: the next key frame stays queued until a single step takes it.
    render.render(videoFrame(4000, true));
    render.drawNextFrame();
    render.render(videoFrame(5000, false));
    ASSERT_TRUE(window->waitDrawn(2));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{3000, 4000}));
    EXPECT_EQ(render.queuedFrames(), 1);
    render.close();
}

TEST_F(CVideoRenderTest, StepsWhilePausedTakeFramesAlreadyQueued) {
    render.pause();
    render.open();
    render.render(videoFrame(1000, false));
    render.render(videoFrame(2000, true));
    render.render(videoFrame(3000, false));
    // No further frame arrives (the source may be at its end): the steps must not wait for one.
    render.drawNextFrame();
    ASSERT_TRUE(window->waitDrawn(1));
    render.armNextFrame();
    ASSERT_TRUE(window->waitDrawn(2));
    EXPECT_EQ(window->drawnPts(), (std::vector<int64_t>{1000, 2000}));
    EXPECT_EQ(render.queuedFrames(), 1);
    render.close();
}

TEST_F(CVideoRenderTest, OpenTwiceThenDestroyLeavesExactlyOneThread) {
    // Other threads of the process (a sanitizer's, a library's) may come and go meanwhile, so
    // the render's own thread is followed by its id rather than by counting.
    unsigned renderThread = 0;
    {
        auto other = std::make_shared<FakeWindow>();
        CVideoRender second(other, &fakeClock);
        EXPECT_EQ(second.open(), 0);
        ASSERT_TRUE(eventually([&] { return second.getThreadId() != 0; }));  // set by the thread
        renderThread = second.getThreadId();
        EXPECT_EQ(second.open(), 0);
        EXPECT_EQ(second.getThreadId(), renderThread);  // the second open started no other
        EXPECT_TRUE(second.isRunning());
    }
    const std::string task = "/proc/self/task/" + std::to_string(renderThread);
    EXPECT_TRUE(eventually([&] { return access(task.c_str(), F_OK) != 0; }));

    // close ends the thread; a later open starts it again.
    render.open();
    EXPECT_TRUE(render.isRunning());
    render.close();
    EXPECT_FALSE(render.isRunning());
    render.open();
    EXPECT_TRUE(render.isRunning());
    render.close();
}

TEST_F(CVideoRenderTest, StopWakesAPausedThreadAndCloseEndsIt) {
    render.pause();
    render.open();
    render.render(videoFrame(1000));
    EXPECT_TRUE(eventually([&] { return render.isRunning(); }));
    render.stop();
    render.close();  // joins a thread that was waiting on the frame event
    EXPECT_FALSE(render.isRunning());
    EXPECT_TRUE(window->drawnPts().empty());
}

TEST_F(CVideoRenderTest, FrameWithoutTimestampIsShownAndResetsTheClock) {
    render.open();
    render.play();
    // Two frames: the play command, which starts the clock afresh, has run before the second.
    render.render(videoFrame(1000000));
    render.render(videoFrame(1040000));
    ASSERT_TRUE(window->waitDrawn(2));
    // Anchored on those frames, with the clock at rest: one 1.9 s later is due in about 0.9 s.
    EXPECT_GT(render.computeDelay(videoFrame(2940000).get()), 40000);

    render.render(videoFrame(AV_NOPTS_VALUE, false, 0));
    ASSERT_TRUE(window->waitDrawn(3));
    EXPECT_FALSE(render.getClock(nullptr, nullptr)) << "the frame shown last has no time";
    // The anchor went with it: the next frame is due after its own length.
    EXPECT_EQ(render.computeDelay(videoFrame(2900000).get()), 40000);

    render.render(videoFrame(2900000));
    ASSERT_TRUE(window->waitDrawn(4));
    EXPECT_TRUE(eventually([&] {
        int64_t clock = 0, pts = 0;
        return render.getClock(&clock, &pts) && pts == 2900000;
    }));
    render.close();
}

namespace {

// A window whose draw returns only when the test lets it: one frame is shown per step, so the
// test sets the pace of the render thread and the clock it reads.
class GatedWindow : public FakeWindow {
public:
    bool draw(const AVFrame* frame) override {
        FakeWindow::draw(frame);
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait(guard, [&] { return permits > 0 || open; });
        if (!open) --permits;
        return true;
    }
    void allowOne() {
        std::lock_guard<std::mutex> guard(gateLock);
        ++permits;
        gateChanged.notify_all();
    }
    void openForGood() {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
        gateChanged.notify_all();
    }

    std::mutex gateLock;
    std::condition_variable gateChanged;
    int permits = 0;
    bool open = false;
};

}  // namespace

// A live stream without audio whose first second arrives at once, then one frame per 40 ms: the
// render's own clock, anchored at the first frame, would keep that second queued for good. Once
// the queued media has stayed above "player.maxduration" for the policy's hold, the render drops
// to the newest frames and re-anchors, once; the queue then stays below the threshold.
TEST(CVideoRenderCatchUpTest, ABurstThenASteadyRateSettlesBelowTheThreshold) {
    struct Case {
        const char* what;
        const char* maxDuration;  // nullptr: not set
        bool audioClock;
        bool catchesUp;
    } cases[] = {
        {"default threshold, 600 ms", nullptr, false, true},
        {"threshold above the backlog", "2000", false, false},
        {"threshold below the backlog", "800", false, true},
        {"a value without a number is 600", "abc", false, true},
        {"a value below 1 is ignored", "0", false, true},
        {"an audio clock leads: its device catches up instead", nullptr, true, false},
    };
    constexpr int64_t kFrame_us = 40000;
    constexpr int kBurstFrames = 25;  // 960 ms queued behind the first frame
    constexpr int kSteps = 75;        // three seconds of steady frames
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rendertest::LogCapture log;
        g_now_us = 10000000;
        auto window = std::make_shared<GatedWindow>();
        CVideoRender render(window, &fakeClock);
        FakeReferenceClock audio;
        audio.point = TimePoint(10000000, 1000000);
        if (c.audioClock) render.setReferenceClock(&audio);
        render.setProp("player.livemode", "1");
        render.setProp("video.nosync", "");  // no waits: the gate alone sets the pace
        if (c.maxDuration) render.setProp("player.maxduration", c.maxDuration);
        render.play();
        int64_t pts = 1000000;
        for (int i = 0; i < kBurstFrames; ++i, pts += kFrame_us) render.render(videoFrame(pts));
        render.open();
        ASSERT_TRUE(window->waitDrawn(1));

        int settledAt = -1;
        for (int step = 1; step <= kSteps; ++step, pts += kFrame_us) {
            g_now_us += kFrame_us;
            render.render(videoFrame(pts));
            window->allowOne();
            ASSERT_TRUE(window->waitDrawn(static_cast<size_t>(step + 1)));
            const int64_t queued_us = int64_t{render.queuedFrames()} * kFrame_us;
            if (settledAt < 0 && queued_us < 600000) settledAt = step;
            if (settledAt >= 0) {
                EXPECT_LT(queued_us, 600000) << "step " << step;
            }
        }
        EXPECT_EQ(log.count("CVideoRender catch up"), c.catchesUp ? 1 : 0);
        EXPECT_EQ(log.count("CVideoRender catch up", CLog::kWarning), 0) << "the opening catch-up is information";
        if (c.catchesUp) {
            // Caught up within the hold plus a frame, and shown from the newest frames on.
            EXPECT_GE(settledAt, 0);
            EXPECT_LE(settledAt * kFrame_us, av::VideoCatchUpPolicy::kHold_us + kFrame_us);
            EXPECT_LE(render.queuedFrames(), CVideoRender::kLiveFramesKept);
            const std::vector<int64_t> drawn = window->drawnPts();
            EXPECT_GE(drawn.back() - drawn[drawn.size() - 2], kFrame_us);
        } else {
            EXPECT_EQ(settledAt, -1) << "the backlog stays";
            EXPECT_EQ(render.queuedFrames(), kBurstFrames - 1);
        }
        window->openForGood();
        render.close();
    }
}

TEST(VideoCatchUpPolicyTest, CatchesUpOnlyOnABacklogThatLasts) {
    using av::VideoCatchUpPolicy;
    constexpr int64_t kThreshold_us = 600000;
    constexpr int64_t kHold_us = VideoCatchUpPolicy::kHold_us;
    VideoCatchUpPolicy policy;
    // Above from t = 0: not yet at the hold, then at it.
    EXPECT_FALSE(policy.onFrame(0, 700000, kThreshold_us));
    EXPECT_FALSE(policy.onFrame(kHold_us - 1, 700000, kThreshold_us));
    EXPECT_TRUE(policy.onFrame(kHold_us, 700000, kThreshold_us));
    // The hold starts again after a catch-up.
    EXPECT_FALSE(policy.onFrame(kHold_us + 1, 700000, kThreshold_us));
    EXPECT_FALSE(policy.onFrame(2 * kHold_us, 700000, kThreshold_us));
    EXPECT_TRUE(policy.onFrame(2 * kHold_us + 1, 700000, kThreshold_us));
    // At the threshold is not above it; a dip restarts the hold; so does a new run.
    EXPECT_FALSE(policy.onFrame(3 * kHold_us, kThreshold_us, kThreshold_us));
    EXPECT_FALSE(policy.onFrame(3 * kHold_us + 1, 700000, kThreshold_us));
    EXPECT_FALSE(policy.onFrame(4 * kHold_us, 0, kThreshold_us));
    EXPECT_FALSE(policy.onFrame(4 * kHold_us + 1, 700000, kThreshold_us));
    policy.reset();
    EXPECT_FALSE(policy.onFrame(5 * kHold_us + 1, 700000, kThreshold_us));
    EXPECT_TRUE(policy.onFrame(6 * kHold_us + 1, 700000, kThreshold_us));
}

// The opening catch-up of a live stream is expected, a later one is news: only the run's first,
// for a backlog that rose within kOpening_us of its first frame, is the opening one.
TEST(VideoCatchUpPolicyTest, OnlyTheFirstCatchUpOfAnOpeningBacklogIsTheOpeningOne) {
    using av::VideoCatchUpPolicy;
    constexpr int64_t kThreshold_us = 600000;
    constexpr int64_t kHold_us = VideoCatchUpPolicy::kHold_us;
    constexpr int64_t kOpening_us = VideoCatchUpPolicy::kOpening_us;
    const struct {
        const char* what;
        int64_t backlogFrom_us;  // after the run's first frame at 0
        bool opening;
    } rows[] = {
        {"a backlog from the first frame", 0, true},
        {"a backlog at the end of the opening", kOpening_us, true},
        {"a backlog after the opening", kOpening_us + 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        VideoCatchUpPolicy policy;
        EXPECT_FALSE(policy.onFrame(0, 0, kThreshold_us));
        EXPECT_FALSE(policy.onFrame(row.backlogFrom_us, 700000, kThreshold_us));
        ASSERT_TRUE(policy.onFrame(row.backlogFrom_us + kHold_us, 700000, kThreshold_us));
        EXPECT_EQ(policy.openingCatchUp(), row.opening);
        // The next backlog of the same run is never the opening one; a new run has one again.
        EXPECT_FALSE(policy.onFrame(row.backlogFrom_us + kHold_us + 1, 700000, kThreshold_us));
        ASSERT_TRUE(policy.onFrame(row.backlogFrom_us + 2 * kHold_us + 1, 700000, kThreshold_us));
        EXPECT_FALSE(policy.openingCatchUp());
        policy.reset();
        EXPECT_FALSE(policy.onFrame(10 * kHold_us, 700000, kThreshold_us));
        ASSERT_TRUE(policy.onFrame(11 * kHold_us, 700000, kThreshold_us));
        EXPECT_TRUE(policy.openingCatchUp());
    }
}
