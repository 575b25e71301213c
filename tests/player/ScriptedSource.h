#pragma once

// Test doubles around the player: a media source that plays a script, the factory that makes
// it (installed through av::SorvanCore::setMediaSourceFactory), and sinks that record what
// the player reports, with waits that end on the awaited event (generous time-outs).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include "MediaSource.h"
#include "MediaSourceFactory.h"
#include "Sorvan.h"

namespace playertest {

// Long enough for a loaded machine; waits end as soon as what they wait for happens.
constexpr std::chrono::seconds kWaitLimit(60);

struct ScriptItem {
    int result = 0;        // 0: a packet; else what read answers (-11, AVERROR_EOF, ...)
    int streamIndex = 0;
    int64_t pts_us = 0;
    int64_t dts_us = AV_NOPTS_VALUE;  // AV_NOPTS_VALUE: the presentation time
    int flags = 0;
    std::vector<uint8_t> data{0, 0, 0, 1, 0x09, 0xf0};
};

// What every source made by one ScriptedFactory plays, and what they saw. Thread-safe.
class Script {
public:
    // Settings, made before the player opens.
    int openResult = 0;
    bool live = false;
    int durationMs = 0;
    av::MediaFormat format;
    std::vector<ScriptItem> items;
    // When the items are used up: AVERROR_EOF, or -11 for a source that stalls forever.
    int endResult = AVERROR_EOF;
    // A seek moves the reading to the first item at or after its target.
    bool seekMoves = false;
    // What seek answers; a refused seek leaves the reading where it was.
    int seekResult = 0;
    // Where the source hangs until it is interrupted (a network peer that never answers).
    enum class Stall { Nowhere, Open, Read, Seek };
    Stall stall = Stall::Nowhere;

    // Adds n video packets 40 ms apart from first_us (key every 25th).
    void addVideoPackets(int n, int64_t first_us = 40000, int64_t step_us = 40000);

    // Blocks the next close() until release() (a slow source).
    void blockClose();
    void releaseClose();

    // Observations.
    std::string lastUrl();
    std::string lastParams();
    int64_t lastSeek();
    int reads() const { return reads_; }
    // Waits until read has been called `count` times in all.
    bool waitReads(int count);
    int interrupts() const { return interrupts_; }
    int opens() const { return opens_; }
    bool waitCloseEntered();
    // Waits until the source hangs where `stall` says.
    bool waitStalled();

    // Used by ScriptedSource.
    int nextRead(AVPacket& packet);
    void noteOpen(const std::string& url, const std::string& params);
    void noteSeek(int64_t target);
    void noteInterrupt();
    void enterClose();
    void resetCursor();
    // Hangs when `where` is the stall point, until interrupted; true when it hung.
    bool stallAt(Stall where);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t cursor_ = 0;
    std::string url_;
    std::string params_;
    int64_t seek_ = -1;
    bool closeBlocked_ = false;
    bool closeEntered_ = false;
    bool stalled_ = false;
    bool interrupted_ = false;
    std::atomic<int> reads_{0};
    std::atomic<int> interrupts_{0};
    std::atomic<int> opens_{0};
};

class ScriptedSource : public av::MediaSource {
public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    int open(const std::string& url, const std::string& params) override;
    void close() override;
    bool isOpen() override { return open_; }
    bool getFormat(av::MediaFormat& format) override;
    int getDuration() override { return script_->durationMs; }
    int play() override { return 0; }
    int pause() override { return 0; }
    void stop() override {}
    int getState() override { return 0; }
    bool isSeekable() override { return script_->durationMs > 0; }
    int seek(int64_t offset) override;
    int64_t getTime() override { return 0; }
    int setScale(float) override { return 40; }
    double getScale() override { return 1.0; }
    int read(AVPacket& packet) override;
    void interrupt() override { script_->noteInterrupt(); }
    bool isLive() override { return script_->live; }
    bool control(int command, int value) override { return command == 7 && value == 8; }

private:
    std::shared_ptr<Script> script_;
    bool open_ = false;
};

class ScriptedFactory : public av::MediaSourceFactory {
public:
    explicit ScriptedFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    av::MediaSource* create(const std::string& url, const std::string& params) override;
    void destroy(av::MediaSource* source) override;

    bool refuse = false;  // create answers null
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};

private:
    std::shared_ptr<Script> script_;
};

// Installs a factory for the lifetime of the object.
class ScopedSourceFactory {
public:
    explicit ScopedSourceFactory(std::shared_ptr<av::MediaSourceFactory> factory);
    ~ScopedSourceFactory();
};

// Records event types in order.
class EventRecorder : public av::MediaEventSink {
public:
    void onMediaEvent(av::Sorvan* player, int type, int64_t value) override;

    std::vector<int> events();
    // Waits until `type` has been seen `count` times in all.
    bool waitFor(int type, int count = 1);
    int count(int type);
    void clear();
    av::Sorvan* lastPlayer() { return lastPlayer_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> events_;
    av::Sorvan* lastPlayer_ = nullptr;
};

struct PacketNote {
    int mediaIndex;
    int64_t pts;
    int flags;
    int size;
};

class PacketRecorder : public av::MediaPacketSink {
public:
    void onMediaFormat(const MFormat* format) override;
    void onMediaPacket(const MPacket* packet) override;
    void onMediaEnd() override {}

    std::vector<PacketNote> packets();
    bool waitForPackets(size_t count);
    MFormat lastFormat();
    int formats();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PacketNote> packets_;
    MFormat format_{};
    int formats_ = 0;
};

}  // namespace playertest
