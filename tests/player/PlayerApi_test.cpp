/*
 * Drives the C player interface through its opaque handles, with a scripted media source in place
 * of real input. The fixture installs a factory whose sources share one Script, so a test fills in
 * the script, opens a handle and waits for the events and packets the callbacks bring back. Those
 * callbacks may run on other threads while the test looks at what they recorded. Recorders are
 * passed as raw user pointers and must outlive their use by the player. The tests check handle
 * lookup, start-up and cleanup, playback, and destruction while calls or callbacks are still
 * running.
 */
#include "PlayerApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL_thread.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "MediaEvent.h"
#include "ScriptedSource.h"
#include "SorvanFactory.h"

namespace {

using playertest::Script;
using playertest::ScriptedFactory;
using playertest::ScopedSourceFactory;

// Every event is kept with its handle, so tests can wait by type and afterwards check which handle
// was reported.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<void*, int>> events;

    static void callback(void* handle, int type, void* user) {
        EventLog* log = static_cast<EventLog*>(user);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.emplace_back(handle, type);
        log->changed.notify_all();
    }

    // The search covers the whole list and consumes nothing, so an event that came before the call
    // counts at once and a second wait for the same type succeeds immediately. False means the
    // limit ran out.
    bool waitFor(int type) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, playertest::kWaitLimit, [&] {
            for (const auto& event : events) {
                if (event.second == type) {
                    return true;
                }
            }
            return false;
        });
    }
};

class PlayerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory holds a second reference to the same script, so settings a test makes later
        // still reach the sources.
        script = std::make_shared<Script>();
        scopedFactory = std::make_unique<ScopedSourceFactory>(std::make_shared<ScriptedFactory>(script));
    }

    void TearDown() override {
        // Handles a test left behind are forgotten here, while the factory that made their sources
        // is still installed.
        player_cleanup();
        scopedFactory.reset();
    }

    std::shared_ptr<Script> script;
    std::unique_ptr<ScopedSourceFactory> scopedFactory;
};

// Every handle function against a handle the table does not know.
void expectUnknown(void* handle) {
    // Real storage for the outputs, so that a -1 from getFormat or getRatio can come only from the
    // handle.
    MFormat format;
    std::memset(&format, 0, sizeof(format));
    int width = 0;
    int height = 0;
    struct Row {
        const char* name;
        std::function<int64_t()> call;
        int64_t expected;
    };
    // Refusal is not -1 everywhere: open answers 2, duration, time and volume answer 0, and the
    // URL must be an empty string rather than null, since strlen reads it.
    const Row rows[] = {
        {"open", [&] { return player_open(handle, "scripted://x", nullptr); }, 2},
        {"isOpen", [&] { return player_isOpen(handle); }, -1},
        {"play", [&] { return player_play(handle); }, -1},
        {"pause", [&] { return player_pause(handle); }, -1},
        {"stop", [&] { return player_stop(handle); }, -1},
        {"getState", [&] { return player_getState(handle); }, -1},
        {"getFormat", [&] { return player_getFormat(handle, &format); }, -1},
        {"getDuration", [&] { return player_getDuration(handle); }, 0},
        {"seekable", [&] { return player_seekable(handle); }, -1},
        {"seek", [&] { return player_seek(handle, 10); }, -1},
        {"getTime", [&] { return player_getTime(handle); }, 0},
        {"getVolume", [&] { return static_cast<int64_t>(player_getVolume(handle)); }, 0},
        {"setVolume", [&] { return player_setVolume(handle, 0.5f); }, -1},
        {"isMute", [&] { return player_isMute(handle); }, -1},
        {"setMute", [&] { return player_setMute(handle, 1); }, -1},
        {"isFullscreen", [&] { return player_isFullscreen(handle); }, -1},
        {"setFullscreen", [&] { return player_setFullscreen(handle, 1); }, -1},
        {"setRatio", [&] { return player_setRatio(handle, 4, 3); }, -1},
        {"getRatio", [&] { return player_getRatio(handle, &width, &height); }, -1},
        {"setVideoWnd", [&] { return player_setVideoWnd(handle, nullptr); }, -1},
        {"setImage", [&] { return player_setImage(handle, "x.bmp"); }, -1},
        {"snap", [&] { return player_snap(handle, "x.bmp"); }, -1},
        {"setProp", [&] { return player_setProp(handle, "a.b", "c"); }, -1},
        {"startRecord", [&] { return player_startRecord(handle, "x.mp4"); }, -1},
        {"isRecording", [&] { return player_isRecording(handle); }, -1},
        {"setEventCallback", [&] { return player_setEventCallback(handle, nullptr, nullptr); }, -1},
        {"getUrl", [&] { return static_cast<int64_t>(std::strlen(player_getUrl(handle))); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.expected);
    }
    // The functions without a result must simply do nothing.
    player_close(handle);
    player_stopRecord(handle);
    player_setPacketSink(handle, nullptr, nullptr);
    player_setFrameSink(handle, nullptr, nullptr);
    player_destroy(handle);
}

TEST_F(PlayerApiTest, UnknownHandlesAnswerTheirFixedValues) {
    int local = 0;
    {
        SCOPED_TRACE("before any start-up");
        expectUnknown(&local);
    }
    player_startup();
    av::SorvanFactory::enableLog("");
    {
        SCOPED_TRACE("never created");
        expectUnknown(&local);
    }
    void* handle = player_create(nullptr);
    ASSERT_NE(handle, nullptr);
    // 0 means known but not open, which sets it apart from the -1 of an unknown handle.
    EXPECT_EQ(player_isOpen(handle), 0);
    player_destroy(handle);
    {
        SCOPED_TRACE("destroyed");
        expectUnknown(handle);
    }
}

// The handle is valid throughout, so each -1 below comes from a null pointer. No destroy is
// needed: TearDown's cleanup takes the handle.
TEST_F(PlayerApiTest, NullOutputPointersAreRefusedBeforeTheLookup) {
    void* handle = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    int value = 0;
    EXPECT_EQ(player_getFormat(handle, nullptr), -1);
    EXPECT_EQ(player_getRatio(handle, nullptr, &value), -1);
    EXPECT_EQ(player_getRatio(handle, &value, nullptr), -1);
    EXPECT_EQ(player_getRatio(handle, &value, &value), 0);
}

TEST_F(PlayerApiTest, StartupAndCleanupCycles) {
    // Create without start-up starts the library; a later start-up changes nothing.
    void* first = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    ASSERT_NE(first, nullptr);
    player_startup();
    EXPECT_EQ(player_isOpen(first), 0);

    player_cleanup();
    EXPECT_EQ(player_isOpen(first), -1) << "cleanup forgets every handle";

    // Two rounds show that player_create starts the library again after each cleanup, and that the
    // old handle is forgotten each time.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        void* handle = player_create(nullptr);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(player_isOpen(handle), 0);
        player_cleanup();
        EXPECT_EQ(player_isOpen(handle), -1);
    }
}

// Regression: the first player_create calls of several threads at once. Each must find the
// engine started (a player copies the application properties that start-up loads).
TEST_F(PlayerApiTest, FirstCreatesRaceTheStartUp) {
    constexpr int kThreads = 6;
    // Sized before the threads start, so each writes its own element without a lock and nothing
    // moves.
    std::vector<void*> handles(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&handles, i] {
            handles[i] = player_create(nullptr);
            // SDL frees its per-thread data (the error text of its start) only for its own threads.
            SDL_TLSCleanup();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    av::SorvanFactory::enableLog("");
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(handles[i], nullptr);
        EXPECT_EQ(player_isOpen(handles[i]), 0);
        // Comparing only with earlier handles covers each of the 15 pairs once.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(handles[i], handles[j]);
        }
    }
}

TEST_F(PlayerApiTest, PlaysThroughHandlesAndCallbacks) {
    script->format.codec = AV_CODEC_ID_H264;
    script->format.width = 640;
    script->format.height = 360;
    script->format.framerate = 25;
    script->format.audioCodec = AV_CODEC_ID_AAC;
    script->format.channels = 2;
    script->format.sampleRate = 44100;
    script->live = true;
    // Gives packets at 40000, 80000 and 120000 us, the first a key frame. After the third, read
    // answers the default AVERROR_EOF, which leads to the END event awaited below.
    script->addVideoPackets(3);

    void* handle = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    EventLog log;
    // Callback and sink are in place before the open, so no early event or packet is missed and
    // the count of 3 is exact.
    ASSERT_EQ(player_setEventCallback(handle, &EventLog::callback, &log), 0);
    struct Packets {
        std::atomic<int> count{0};
        std::atomic<void*> handle{nullptr};
        static void callback(void* h, const MPacket*, void* user) {
            Packets* packets = static_cast<Packets*>(user);
            packets->handle = h;
            ++packets->count;
        }
    } packets;
    player_setPacketSink(handle, &Packets::callback, &packets);

    ASSERT_EQ(player_open(handle, "scripted://flat", nullptr), 0);
    ASSERT_TRUE(log.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    EXPECT_STREQ(player_getUrl(handle), "scripted://flat");

    MFormat format;
    // Fills each byte with 0x7A, so a 32-bit field that is not written reads 0x7A7A7A7A. The
    // script's frame rate of 25 therefore must not show up in framerate.
    std::memset(&format, 0x7A, sizeof(format));
    ASSERT_EQ(player_getFormat(handle, &format), 0);
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 640);
    EXPECT_EQ(format.height, 360);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.framerate, 0x7A7A7A7A) << "only the six words are written";
    EXPECT_EQ(format.vpropSize, 0x7A7A7A7A);
    EXPECT_EQ(format.bitrate, 0x7A7A7A7A);

    ASSERT_EQ(player_play(handle), 0);
    ASSERT_TRUE(log.waitFor(av::MEDIA_EVENT_END));
    EXPECT_EQ(player_getState(handle), 2);
    EXPECT_EQ(packets.count.load(), 3);
    EXPECT_EQ(packets.handle.load(), handle);

    {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const auto& event : log.events) {
            EXPECT_EQ(event.first, handle) << "events carry the handle";
        }
    }

    struct MuteRow {
        int value;
        int muted;
    };
    // Values above zero mute and the rest do not; reading back gives 1 or 0, so 2 returns as 1 and
    // -1 as 0.
    const MuteRow muteRows[] = {{2, 1}, {0, 0}, {1, 1}, {-1, 0}};
    for (const MuteRow& row : muteRows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(player_setMute(handle, row.value), 0);
        EXPECT_EQ(player_isMute(handle), row.muted);
    }

    // setProp answers 1 when it takes the property and 0 for a null name, unlike the calls here
    // that report success as 0.
    EXPECT_EQ(player_setProp(handle, "custom.flag", "1"), 1);
    EXPECT_EQ(player_setProp(handle, nullptr, "1"), 0);
    EXPECT_EQ(player_startRecord(handle, "/nonexistent-dir/x.mp4"), 0);
    EXPECT_EQ(player_isRecording(handle), 0) << "only the encoded recorder counts";
    player_stopRecord(handle);
    EXPECT_EQ(player_stop(handle), 0);
    ASSERT_TRUE(log.waitFor(av::MEDIA_EVENT_STOPPED));

    // A null callback stops the events.
    ASSERT_EQ(player_setEventCallback(handle, nullptr, nullptr), 0);
    const size_t seen = log.events.size();
    player_close(handle);
    // A closed handle stays known and answers 0; destroy or cleanup is what turns the answer into
    // -1.
    EXPECT_EQ(player_isOpen(handle), 0);
    EXPECT_EQ(log.events.size(), seen);
    player_destroy(handle);
}

// Were the event delivered under a lock that the two queries cannot take again, the callback would
// hang before logging and the wait below would fail.
TEST_F(PlayerApiTest, ACallbackMayQueryItsOwnHandle) {
    script->format.codec = AV_CODEC_ID_H264;
    script->format.width = 320;
    script->format.height = 240;
    void* handle = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    struct Probe {
        EventLog log;
        std::atomic<int> width{0};
        // -2 is neither the expected 0 nor the unknown-handle -1, so a query that never ran is
        // told apart.
        std::atomic<int> state{-2};
        static void callback(void* h, int type, void* user) {
            Probe* probe = static_cast<Probe*>(user);
            if (type == av::MEDIA_EVENT_FORMAT_READY) {
                MFormat format;
                std::memset(&format, 0, sizeof(format));
                player_getFormat(h, &format);  // re-enters the player's and the handle's locks
                probe->width = format.width;
                probe->state = player_getState(h);
            }
            // Logged last, because the test reads width and state as soon as it sees the event.
            EventLog::callback(h, type, &probe->log);
        }
    } probe;
    ASSERT_EQ(player_setEventCallback(handle, &Probe::callback, &probe), 0);
    ASSERT_EQ(player_open(handle, "scripted://reentry", nullptr), 0);
    ASSERT_TRUE(probe.log.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    EXPECT_EQ(probe.width.load(), 320);
    EXPECT_EQ(probe.state.load(), 0);
    player_destroy(handle);
}

// Regression: destroy while another thread's call still runs on the same handle. The call
// keeps the player alive; the player is closed and freed once it returns.
TEST_F(PlayerApiTest, DestroyWhileALongCallRuns) {
    void* handle = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    EventLog log;
    player_setEventCallback(handle, &EventLog::callback, &log);
    ASSERT_EQ(player_open(handle, "scripted://slow-close", nullptr), 0);
    ASSERT_TRUE(log.waitFor(av::MEDIA_EVENT_FORMAT_READY));

    // From here the source's close waits in Script::enterClose, which holds player_close inside
    // the other thread.
    script->blockClose();
    std::thread closer([handle] { player_close(handle); });
    // Destroy has to overlap the close, so wait until it is inside the source. The result is
    // checked only at the end: returning early would destroy a thread that is still joinable,
    // which terminates the program.
    const bool closing = script->waitCloseEntered();
    player_destroy(handle);
    // The handle is gone although the close still hangs. Destroy cannot have waited for that call,
    // because releaseClose comes only afterwards.
    EXPECT_EQ(player_isOpen(handle), -1);
    script->releaseClose();
    closer.join();
    EXPECT_TRUE(closing) << "the close never reached the source";
}

// Regression: destroy while other threads call the handle and the player's callbacks, which
// call the handle themselves, are in flight. Under the sanitizers this catches a holder freed
// under a call; in any build, a callback that still arrives once player_destroy has returned.
TEST_F(PlayerApiTest, DestroyRacesCallsAndCallbacks) {
    script->format.codec = AV_CODEC_ID_H264;
    script->format.width = 320;
    script->format.height = 240;
    script->live = true;
    script->addVideoPackets(2000);
    // After the 2000 packets read keeps answering -11 instead of AVERROR_EOF, so the source stalls
    // rather than ends.
    script->endResult = -11;

    struct Race {
        EventLog log;
        std::atomic<bool> destroyed{false};
        std::atomic<int> late{0};
        std::atomic<int> packets{0};
        std::mutex mutex;
        std::condition_variable firstPacket;

        // Called first in both callbacks. destroyed is set only once player_destroy has returned,
        // so finding it set means the callback came too late.
        void noteCall() {
            if (destroyed) {
                ++late;
            }
        }
        static void onEvent(void* h, int type, void* user) {
            Race* race = static_cast<Race*>(user);
            race->noteCall();
            player_getState(h);
            EventLog::callback(h, type, &race->log);
        }
        static void onPacket(void* h, const MPacket*, void* user) {
            Race* race = static_cast<Race*>(user);
            race->noteCall();
            player_getTime(h);
            // Counting under the mutex keeps the notify from slipping between the waiter's check
            // and its sleep. The first packet alone notifies, since the waiter needs just one.
            std::lock_guard<std::mutex> lock(race->mutex);
            if (race->packets++ == 0) {
                race->firstPacket.notify_all();
            }
        }
    } race;

    void* handle = player_create(nullptr);
    av::SorvanFactory::enableLog("");
    ASSERT_EQ(player_setEventCallback(handle, &Race::onEvent, &race), 0);
    player_setPacketSink(handle, &Race::onPacket, &race);
    ASSERT_EQ(player_open(handle, "scripted://race", nullptr), 0);
    ASSERT_EQ(player_play(handle), 0);

    // Each caller runs until the handle is gone.
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([handle, &race] {
            MFormat format;
            int width = 0;
            int height = 0;
            // Only the -1 after destroy ends this loop, so the main thread must reach
            // player_destroy on every path.
            while (player_isOpen(handle) != -1) {
                player_getFormat(handle, &format);
                player_getRatio(handle, &width, &height);
                player_setVolume(handle, 0.5f);
                player_getTime(handle);
                player_setEventCallback(handle, &Race::onEvent, &race);
            }
        });
    }
    // Kept for later instead of asserted: leaving here would skip the destroy that stops the
    // callers.
    bool flowing = false;
    {
        std::unique_lock<std::mutex> lock(race.mutex);
        flowing = race.firstPacket.wait_for(lock, playertest::kWaitLimit, [&] { return race.packets > 0; });
    }
    player_destroy(handle);
    // Must follow the destroy: callbacks that run while it is still in progress are allowed.
    race.destroyed = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(flowing) << "no packet reached the callback";
    EXPECT_EQ(race.late.load(), 0) << "a callback ran after player_destroy returned";
    EXPECT_EQ(player_isOpen(handle), -1);
}

}  // namespace
