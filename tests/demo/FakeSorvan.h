/*
 * Stands in for the engine's player while a test drives the window. Overrides either append a
 * string to one shared call list, store their arguments in a public field, or return a fixed
 * answer. fakeEngine wraps one instance in the engine hooks, which write into the same list, so a
 * test can check the order of engine-level and player-level calls together. A test sets the
 * answers, acts on the window, then reads the records. The hooks keep a reference, so the fake
 * must outlive the window built on them.
 */
#pragma once

// A player that records what the window asks of it and answers what the test sets.
// User-interface thread only, like the window that drives it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "EngineHooks.h"
#include "Pranel.h"
#include "Sorvan.h"

namespace demotest {

class FakeSorvan : public av::Sorvan {
public:
    // Answers.
    int state = 0;
    // Moves only when a test assigns it: neither play nor seek advances it.
    int64_t time_ms = 0;
    int duration_ms = 0;
    int openResult = 0;
    // 0 lets startEncodeRecord switch recording on; any other value is returned as a failure and
    // leaves it off.
    int startEncodeRecordResult = 0;
    bool recording = false;
    bool opened = false;  // from open until close

    // What was asked, in order ("open:url", "stop", "setProp:name=value", ...).
    std::vector<std::string> calls;
    // Seeks, filters and snapshot paths have lists of their own and leave no entry in calls, so an
    // exact comparison of calls does not see them.
    std::vector<int64_t> seeks;
    std::vector<std::string> filters;
    std::vector<std::string> snaps;
    std::vector<OsdParam> overlays;
    std::string encodeStoreDir;
    std::string encodeStoreChannel;
    int encodeStoreFileDuration = 0;
    // Not owned. The fake stores the sinks but sends them no events or packets.
    av::MediaEventSink* eventSink = nullptr;
    av::MediaPacketSink* packetSink = nullptr;

    // Compares the whole entry: "open" does not match "open:clip.mp4".
    bool called(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    // Index of the first such call, -1 when none.
    int indexOf(const std::string& call) const {
        // Scans from the oldest entry, so a call left from an earlier step hides a later one;
        // clear calls before repeating an action. The -1 sorts below every real index, so rule it
        // out before comparing order.
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }

    // The url must not be null, since it is joined to a string. The second argument is not
    // recorded.
    int open(const char* url, const char*) override {
        calls.push_back(std::string("open:") + url);
        opened = true;  // a failed open leaves the player open too
        return openResult;
    }
    // Leaves state alone: a test that wants a stopped player must set that itself.
    void close() override {
        calls.push_back("close");
        opened = false;
    }
    bool isOpen() override { return opened; }
    const char* getUrl() override { return ""; }
    // Answers true without filling in the format, so the caller keeps whatever it passed.
    bool getFormat(av::MediaFormat&) override { return true; }
    int getDuration() override { return duration_ms; }
    int play() override {
        calls.push_back("play");
        return 0;
    }
    int pause() override {
        calls.push_back("pause");
        return 0;
    }
    void stop() override { calls.push_back("stop"); }
    int getState() override { return state; }
    void setWindowValue(int) override {}
    bool seekable() override { return true; }
    int seek(int64_t ms) override {
        seeks.push_back(ms);
        return 0;
    }
    int64_t getTime() override { return time_ms; }
    int setScale(float) override { return 0; }
    float getScale() override { return 1.0f; }
    float getVolume() override { return 1.0f; }
    int setVolume(float) override { return 0; }
    bool isMute() override { return false; }
    int setMute(bool) override { return 0; }
    bool isFullscreen() override { return false; }
    int setFullscreen(bool) override { return 0; }
    void setVideoWnd(void*) override {}
    void setRenderOption(int) override {}
    int setRatio(int width, int height) override {
        calls.push_back("setRatio:" + std::to_string(width) + "," + std::to_string(height));
        return 0;
    }
    void getRatio(int& width, int& height) override { width = height = 0; }
    int setImage(const char*) override { return 0; }
    int snap(const char* path) override {
        snaps.push_back(path);
        return 0;
    }
    int setVideoFilter(const char* filter) override {
        filters.push_back(filter);
        return 0;
    }
    // Copies the item at the time of the call, so the caller's may go away afterwards; param must
    // not be null. The index goes into calls and the item into overlays.
    void setOsd(int index, const OsdParam* param) override {
        calls.push_back("setOsd:" + std::to_string(index));
        overlays.push_back(*param);
    }
    int setOsdOption(int) override { return 0; }
    void clearOsd() override { calls.push_back("clearOsd"); }
    void setOsdParam(int, int) override {}
    void createOsd(int count) override { calls.push_back("createOsd:" + std::to_string(count)); }
    void destroyOsd() override {}
    void setPacketSink(av::MediaPacketSink* sink) override { packetSink = sink; }
    void setEventSink(av::MediaEventSink* sink) override { eventSink = sink; }
    int togglePlay() override {
        calls.push_back("togglePlay");
        return 0;
    }
    void toggleMute() override {}
    void toggleFullscreen() override {}
    int slower() override {
        calls.push_back("slower");
        return 0;
    }
    int faster() override {
        calls.push_back("faster");
        return 0;
    }
    int startRecord(const char*) override { return 0; }
    void stopRecord() override {}
    bool isRecording() override { return recording; }
    // A refused start is still listed in calls.
    int startEncodeRecord() override {
        calls.push_back("startEncodeRecord");
        if (startEncodeRecordResult == 0) recording = true;
        return startEncodeRecordResult;
    }
    void stopEncodeRecord() override {
        calls.push_back("stopEncodeRecord");
        recording = false;
    }
    void setEncodeBitrate(int) override {}
    void setEncodeStore(const char* dir, const char* channel, int fileDuration) override {
        encodeStoreDir = dir;
        encodeStoreChannel = channel;
        encodeStoreFileDuration = fileDuration;
    }
    int stepFrame() override {
        calls.push_back("stepFrame");
        return 0;
    }
    int stepKeyFrame() override {
        calls.push_back("stepKeyFrame");
        return 0;
    }
    // An unusable buffer gives 0xFFFFFFFF; otherwise the value is an empty string of length 0.
    unsigned getProp(const char*, char* buffer, int size) override {
        if (!buffer || size == 0) return 0xFFFFFFFF;
        buffer[0] = '\0';
        return 0;
    }
    bool setProp(const char* name, const char* value) override {
        calls.push_back(std::string("setProp:") + name + "=" + value);
        return true;
    }
    bool existProp(const char*) override { return false; }
};

// Engine hooks around one fake; the engine-level calls go into the fake's call list as
// "startup", "create", "destroy" and "cleanup".
inline pellix::EngineHooks fakeEngine(FakeSorvan& fake) {
    pellix::EngineHooks hooks;
    hooks.startup = [&fake] {
        fake.calls.push_back("startup");
        return true;
    };
    // Ignores the window handle and lends out the fake itself; ownership stays with the test.
    hooks.create = [&fake](void*) -> av::Sorvan* {
        fake.calls.push_back("create");
        return &fake;
    };
    // Only notes the call, so the records can still be read after the window has given up its
    // player.
    hooks.destroy = [&fake](av::Sorvan*) { fake.calls.push_back("destroy"); };
    hooks.cleanup = [&fake] { fake.calls.push_back("cleanup"); };
    return hooks;
}

}  // namespace demotest
