// Playback benchmark: plays one clip at normal speed through the whole engine (dummy SDL
// drivers unless the caller set others) and prints
//   - the time from open to the first frame drawn,
//   - CPU seconds spent per second of media played,
//   - frames shown and dropped,
//   - the largest audio-video offset the player measured at key frames.
//
// usage: bench_playback_bench [clip]
//   without a clip, a 10 s 1920x1080 30 fps H.264 + AAC clip is generated first.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CSorvan.h"
#include "MediaFixtures.h"
#include "SdlVideoWindow.h"
#include "SorvanFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Events : public av::MediaEventSink {
public:
    void onMediaEvent(av::Sorvan*, int type, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (type == av::MEDIA_EVENT_END) {
            ended_ = true;
        }
        if (type == av::MEDIA_EVENT_FAILED) {
            failed_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the end (or a failure); false on failure or time-out.
    bool waitEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return ended_ || failed_; });
        return ended_ && !failed_;
    }

    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool failed_ = false;
};

class Packets : public av::MediaPacketSink {
public:
    void onMediaFormat(const MFormat*) override {}
    void onMediaPacket(const MPacket* packet) override {
        if (packet->mediaIndex == 0) {
            ++video;
            lastVideoPts_us = std::max<int64_t>(lastVideoPts_us, packet->pts);
        } else {
            ++audio;
        }
    }
    void onMediaEnd() override {}

    std::atomic<int> video{0};
    std::atomic<int> audio{0};
    std::atomic<int64_t> lastVideoPts_us{0};
};

// After the reader's end the renders still show what they hold: waits until the last video
// packet read is on screen, or until nothing new has been drawn for a while. Answers when the
// last frame was drawn.
Clock::time_point waitForLastFrame(av::SdlVideoWindow& window, int64_t lastPts_us) {
    const auto idleLimit = std::chrono::seconds(2);
    int drawn = window.lastDraw().framesDrawn;
    Clock::time_point lastChange = Clock::now();
    while (Clock::now() - lastChange < idleLimit) {
        const av::SdlVideoWindow::DrawRecord record = window.lastDraw();
        if (record.framePts >= lastPts_us) {
            return Clock::now();
        }
        if (record.framesDrawn != drawn) {
            drawn = record.framesDrawn;
            lastChange = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lastChange;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    std::unique_ptr<testsupport::TempDir> dir;
    std::string clip;
    if (argc > 1) {
        clip = argv[1];
    } else {
        dir = std::make_unique<testsupport::TempDir>();
        clip = dir->file("bench-1080p30.mp4");
        testsupport::ClipSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.fps = 30;
        spec.gop = 60;
        spec.seconds = 10.0;
        spec.sampleRate = 48000;
        std::printf("generating %s (1920x1080 30 fps H.264 + AAC, 10 s) ...\n", clip.c_str());
        if (!testsupport::writeClip(clip, spec)) {
            std::fprintf(stderr, "cannot generate the clip\n");
            return 1;
        }
    }

    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");

    Events events;
    Packets packets;
    auto* player = static_cast<av::CSorvan*>(av::SorvanFactory::create(nullptr));
    player->setEventSink(&events);
    player->setPacketSink(&packets);
    auto* window = dynamic_cast<av::SdlVideoWindow*>(player->videoWindow());

    const double cpuStart = cpuSeconds();
    const Clock::time_point opened = Clock::now();
    player->open(clip.c_str(), nullptr);
    player->play();

    // Time to the first frame on screen: the window's draw record, polled. The reader may reach
    // the end long before the first frame is drawn; a clip without video has none to wait for.
    double firstFrameMs = -1.0;
    Clock::time_point playStart = opened;
    const Clock::time_point limit = opened + std::chrono::seconds(30);
    while (window != nullptr && Clock::now() < limit && !events.failed() &&
           !(events.ended() && packets.video == 0)) {
        if (window->lastDraw().framesDrawn > 0) {
            playStart = Clock::now();
            firstFrameMs = std::chrono::duration<double, std::milli>(playStart - opened).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    const bool ended = events.waitEnd(std::chrono::seconds(600));
    Clock::time_point playEnd = Clock::now();
    if (ended && window != nullptr && packets.video > 0) {
        playEnd = waitForLastFrame(*window, packets.lastVideoPts_us);
    }
    const double wall = std::chrono::duration<double>(playEnd - playStart).count();
    const double cpu = cpuSeconds() - cpuStart;

    av::MediaFormat format;
    player->getFormat(format);
    const av::SdlVideoWindow::DrawRecord record =
        window != nullptr ? window->lastDraw() : av::SdlVideoWindow::DrawRecord();
    const int videoPackets = packets.video;
    const double mediaSeconds = format.duration > 0 ? format.duration / 1000.0 : wall;
    const int maxOffset = player->maxAvOffsetMs();

    av::SorvanFactory::destroy(player);
    av::SorvanFactory::cleanup();

    if (!ended) {
        std::fprintf(stderr, "playback did not reach the end of %s\n", clip.c_str());
        return 1;
    }
    std::printf("clip                      %s\n", clip.c_str());
    std::printf("format                    video codec %d %dx%d, audio codec %d %d Hz %d ch, %.2f s\n",
                format.codec, format.width, format.height, format.audioCodec, format.sampleRate, format.channels,
                mediaSeconds);
    if (firstFrameMs >= 0) {
        std::printf("open to first frame       %.1f ms\n", firstFrameMs);
    } else {
        std::printf("open to first frame       none drawn\n");
    }
    std::printf("played in                 %.2f s wall (from the first frame to the last, else from open)\n",
                wall);
    std::printf("cpu per media second      %.3f s (open to end, all threads)\n", cpu / mediaSeconds);
    std::printf("frames shown              %d\n", record.framesDrawn);
    std::printf("frames dropped            %d (of %d video packets read)\n",
                std::max(0, videoPackets - record.framesDrawn), videoPackets);
    std::printf("largest a/v offset        %d ms (at key frames)\n", maxOffset);
    return 0;
}
