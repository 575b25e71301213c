#pragma once

// Fakes of the recording store, its channels and the encoder library for the encoded
// recorder's tests. Every call is written, in order, into one shared call log, so a test can
// check the order across the three. Thread-safe: the record thread writes packets and feeds
// the encoder while the test thread looks.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dorvane.h"
#include "EncoderLibrary.h"

namespace recordertest {

class CallLog {
public:
    void add(const std::string& call);
    std::vector<std::string> calls() const;
    // Calls that begin with prefix.
    std::vector<std::string> matching(const std::string& prefix) const;
    int count(const std::string& prefix) const { return static_cast<int>(matching(prefix).size()); }
    // Calls that are exactly `call`.
    int countExact(const std::string& call) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// What startRecord was given, copied out of the flat record.
struct StartedFormat {
    MFormat flat{};
    std::string vprop;
};

class FakeChannel : public av::DorvaneChannel {
public:
    FakeChannel(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}

    const char* getName() override { return name_.c_str(); }
    bool startRecord(const MFormat* format) override;
    void stopRecord() override { log_.add("channel.stopRecord " + name_); }
    int writeVideo(const uint8_t*, int, int64_t) override { return 0; }
    int writeAudio(const uint8_t*, int, int64_t) override { return 0; }
    void setFileFormat(int format) override { log_.add("channel.setFileFormat " + std::to_string(format)); }
    void setFileDuration(int seconds) override { log_.add("channel.setFileDuration " + std::to_string(seconds)); }
    void setAlias(const char*) override {}
    bool setFileNamePattern(const char* pattern) override;
    bool setDirPattern(const char* pattern) override;
    void setPlaceholder(char, const char*) override {}
    int writePacket(const MPacket* packet) override;
    void setRecordType(int) override {}
    void setRecorder(const char*) override {}
    void setPreferredDir(const char* dir) override;

    std::vector<StartedFormat> starts() const;
    // pts of every packet written.
    std::vector<int64_t> packetPts() const;

private:
    CallLog& log_;
    const std::string name_;
    mutable std::mutex mutex_;
    std::vector<StartedFormat> starts_;
    std::vector<int64_t> packetPts_;
};

class FakeStore : public av::Dorvane {
public:
    explicit FakeStore(CallLog& log) : log_(log) {}

    bool open(const char* dbPath) override;
    void close() override;
    bool isOpen() override { return open_; }
    av::DorvaneChannel* openChannel(const char* name) override;
    void closeChannel(av::DorvaneChannel* channel) override;
    bool hasChannel(const char*) override { return false; }
    void setFileFormat(int format) override { log_.add("setFileFormat " + std::to_string(format)); }
    void setFileDuration(int seconds) override { log_.add("setFileDuration " + std::to_string(seconds)); }
    int findRecord(const av::RecordFilter*, int, av::StoreRecord*, int) override { return 0; }
    int countRecord(const av::RecordFilter*) override { return 0; }
    bool getRecord(int, av::StoreRecord*) override { return false; }
    bool writeEvent(const char*, int, const char*, const char*) override { return false; }
    int findEvent(const char*, int64_t, int64_t, int, av::StoreEventRecord*, int) override { return 0; }
    void setSink(av::DorvaneSink*) override {}
    bool setRecordDir(const char* path, float percent) override;
    bool deleteRecord(int) override { return false; }
    void setAacTranscode(bool) override {}
    void setSpacePolicy(int policy) override { log_.add("setSpacePolicy " + std::to_string(policy)); }
    bool deleteRecordByFileName(const char*) override { return false; }
    void setDeviceSubDir(bool on) override { log_.add(std::string("setDeviceSubDir ") + (on ? "1" : "0")); }
    void setFileNamePattern(const char* pattern) override;
    bool findRecordByFileName(const char*, av::StoreRecord*) override { return false; }
    void setIntParam(int value) override { log_.add("setIntParam " + std::to_string(value)); }
    bool clearRecords(const char*) override { return false; }
    bool addRecordDir(const char*, float) override { return false; }
    bool removeRecordDir(const char*) override { return false; }
    const char* getRecordDir() override { return ""; }
    void setMinFreeSpace(int64_t) override {}
    bool getDiskSpace(int64_t*, int64_t*, double*) override { return false; }

    // Settings of the fake.
    bool refuseChannels = false;

    // Channels opened and not yet closed.
    int openChannels() const;
    // The last channel opened (still owned by the store while open).
    FakeChannel* lastChannel() const;
    void setOpen(bool open) { open_ = open; }

private:
    CallLog& log_;
    bool open_ = false;
    mutable std::mutex mutex_;
    std::map<av::DorvaneChannel*, std::unique_ptr<FakeChannel>> channels_;
    FakeChannel* last_ = nullptr;
    // Closed channels are kept, so a test can still read what they received.
    std::vector<std::unique_ptr<FakeChannel>> closed_;
};

// An encoder whose handles count up from 1; input calls the packet callback once per picture
// with a packet carrying the picture's pts (key flag on every 30th input).
class FakeEncoder : public av::EncoderLibrary {
public:
    explicit FakeEncoder(CallLog& log) : log_(log) {}

    int open(int width, int height, int pixelFormat, int fps, int channels, int sampleRate,
             int sampleBits) override;
    void close(int handle) override { log_.add("ME_Close " + std::to_string(handle)); }
    int setVideoBitrate(int handle, int bitrate) override;
    int setGop(int handle, int gop) override;
    int setH264Params(int handle, const ME_H264Params& params) override;
    std::string getH264Prop(int handle) override;
    int setPacketCallback(int handle, ME_PacketCallback callback, void* user) override;
    int input(int handle, MFrame& frame) override;
    int stop(int handle) override {
        log_.add("ME_Stop " + std::to_string(handle));
        return 0;
    }

    // Settings of the fake.
    std::string prop = std::string("\0\0\0\1\x67\x4d\0\0\1\x68", 10);

    // Holds every input until release(); waitBlocked waits until one is held.
    void block();
    bool waitBlocked();
    void release();

    // The records input was given (planes not kept).
    std::vector<MFrame> inputs() const;
    bool waitInputs(size_t count) const;

private:
    CallLog& log_;
    int nextHandle_ = 1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ME_PacketCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool blocking_ = false;
    bool held_ = false;
    std::vector<MFrame> inputs_;
};

}  // namespace recordertest
