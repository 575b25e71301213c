#pragma once

// A store on a temporary directory and database with every seam replaced: a clock the test
// moves, a disk probe the test fills, and fake writers. Plus a sink that keeps every event
// and synthetic H.264 and audio packets.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "CDorvane.h"
#include "CRecordDirManager.h"
#include "FakeWriter.h"
#include "MediaFixtures.h"
#include "RecordingSettings.h"
#include "StoreFakes.h"

namespace storetest {

// Keeps every event; `hook` (when set) runs inside each call, on the store's thread.
class EventLog : public av::DorvaneSink {
public:
    void onEvent(const av::StoreEvent& event) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
        }
        std::function<void(const av::StoreEvent&)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = m_hook;
        }
        if (hook)
            hook(event);
    }
    void setHook(std::function<void(const av::StoreEvent&)> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hook = std::move(hook);
    }
    std::vector<av::StoreEvent> all()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<av::StoreEvent> ofType(int type)
    {
        std::vector<av::StoreEvent> out;
        for (const auto& e : all())
            if (e.type == type)
                out.push_back(e);
        return out;
    }
    int count(int type) { return static_cast<int>(ofType(type).size()); }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }

private:
    std::mutex m_lock;
    std::vector<av::StoreEvent> m_events;
    std::function<void(const av::StoreEvent&)> m_hook;
};

// x264's SPS (320x240, baseline) and PPS, each behind its start code.
inline std::vector<uint8_t> spsUnit()
{
    return {0,    0,    0,    1,    0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10,
            0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0xa4, 0x80};
}
inline std::vector<uint8_t> ppsUnit() { return {0, 0, 0, 1, 0x68, 0xcb, 0x83, 0xcb, 0x20}; }

// An Annex B key frame with SPS, PPS and an IDR slice, a P slice, and a bare IDR slice.
inline std::vector<uint8_t> keyFrameWithSets()
{
    std::vector<uint8_t> frame = spsUnit();
    const std::vector<uint8_t> pps = ppsUnit();
    frame.insert(frame.end(), pps.begin(), pps.end());
    frame.insert(frame.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33});
    return frame;
}
inline std::vector<uint8_t> bareKeyFrame() { return {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x44}; }
inline std::vector<uint8_t> deltaFrame() { return {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03}; }
inline std::vector<uint8_t> audioFrame() { return {0x21, 0x10, 0x05, 0x40, 0x01}; }

inline MPacket packet(const std::vector<uint8_t>& bytes, int mediaIndex, int64_t pts_us, bool key)
{
    MPacket p;
    std::memset(&p, 0, sizeof(p));
    p.mediaIndex = mediaIndex;
    p.data = bytes.data();
    p.size = static_cast<int>(bytes.size());
    p.pts = pts_us;
    p.flags = key ? 1 : 0;
    return p;
}

// H.264 + AAC, without parameter sets (they come in the key frames).
inline MFormat videoFormat(int width = 320, int height = 240)
{
    MFormat f;
    std::memset(&f, 0, sizeof(f));
    f.codec = AV_CODEC_ID_H264;
    f.width = width;
    f.height = height;
    f.framerate = 25;
    f.audioCodec = AV_CODEC_ID_AAC;
    f.channels = 2;
    f.sampleRate = 44100;
    return f;
}

// The size of a file on disk; -1 when it cannot be read.
inline int64_t sizeOnDisk(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

inline MFormat audioOnlyFormat()
{
    MFormat f = videoFormat();
    f.codec = 0;
    f.width = f.height = 0;
    return f;
}

// A store on real disks with real writers and a clock the test moves, recording into dir/rec
// with an EventLog as the host's sink. Check open() with ASSERT_TRUE.
struct DiskStore {
    static constexpr int64_t kStart_s = 1700000000;

    explicit DiskStore(const testsupport::TempDir& where) : dir(where), store(seams()) {}

    bool open(int fileFormat, int fileDuration_s)
    {
        store.setSink(&events);
        if (!store.open(dir.file("Dorvane.s3db").c_str()) || !store.setRecordDir(dir.file("rec").c_str(), 0.999f))
            return false;
        store.setFileFormat(fileFormat);
        store.setFileDuration(fileDuration_s);
        return true;
    }

    const testsupport::TempDir& dir;
    std::shared_ptr<FakeStoreClock> clock = std::make_shared<FakeStoreClock>(kStart_s);
    EventLog events;
    av::CDorvane store;

private:
    av::StoreSeams seams() const
    {
        av::StoreSeams seams;
        seams.clock = clock;
        return seams;
    }
};

class StoreTest : public ::testing::Test {
protected:
    static constexpr int64_t kStart_s = 1700000000;

    void SetUp() override
    {
        av::recordingSettings::resetToDefaults();
        recordDir = dir.file("rec");
        otherDir = dir.file("rec2");
        probe->setSpace(recordDir, 100000, 50000);
        probe->setSpace(otherDir, 100000, 50000);
        av::StoreSeams seams;
        seams.clock = clock;
        seams.probe = probe;
        seams.writers = writers;
        store = std::make_unique<av::CDorvane>(seams);
        store->setSink(&events);
        ASSERT_TRUE(store->open(dir.file("Dorvane.s3db").c_str()));
        ASSERT_TRUE(store->addRecordDir(recordDir.c_str(), 0.9f));
        // The watch's first pass has run; from now on passes run only when a test calls them.
        ASSERT_TRUE(eventually([&] { return !clock->waits().empty(); }));
    }

    // One pass of the free-space watch, on the test's thread.
    void checkDirs() { std::static_pointer_cast<CRecordDirManager>(store->dirManager())->checkDirs(); }

    void TearDown() override
    {
        store->close();
        store->setSink(nullptr);
        store.reset();
        av::recordingSettings::resetToDefaults();
    }

    av::CDorvaneChannel* channel(const char* name)
    {
        return static_cast<av::CDorvaneChannel*>(store->openChannel(name));
    }

    // Every row, oldest first.
    std::vector<av::StoreRecord> rows()
    {
        std::vector<av::StoreRecord> out(1000);
        const int n = store->findRecord(nullptr, 0, out.data(), static_cast<int>(out.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }

    // Waits until the sink has seen `n` events of the type.
    bool waitEvents(int type, int n)
    {
        return eventually([&] { return events.count(type) >= n; });
    }

    testsupport::TempDir dir;
    std::string recordDir;
    std::string otherDir;
    std::shared_ptr<FakeStoreClock> clock = std::make_shared<FakeStoreClock>(kStart_s);
    std::shared_ptr<FakeDiskSpaceProbe> probe = std::make_shared<FakeDiskSpaceProbe>();
    std::shared_ptr<FakeWriterMaker> writers = std::make_shared<FakeWriterMaker>();
    EventLog events;
    std::unique_ptr<av::CDorvane> store;
};

}  // namespace storetest
