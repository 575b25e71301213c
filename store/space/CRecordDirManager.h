#pragma once

// The record directories and their free-space watch.
//
// Each directory is, at its last measurement, one of three: with room; full, when its free
// share is at or below its threshold or its free space at or below the store-wide minimum;
// unusable, when it cannot be measured at all (gone, a file in its place, its disk unplugged).
// The figures of an unusable directory are zero, never those of an earlier measurement, and
// only measured figures count as a space shortage: nothing is deleted to make room on a disk
// that could not be measured.
//
// A directory stays in use until it has no room; then the next one in the list takes over,
// wrapping round. Choosing a directory for a new file makes a listed directory that is
// missing again (someone removed it), so recording goes on there. The watch makes nothing:
// it measures every directory once a minute (every 5 s while none has room, and at once when a
// channel finds none with room while the last pass found some), reports a directory once when it becomes full or unusable, and reports "no
// room" on every pass that finds none with room and at least one measured full.
//
// Threading: one lock guards the list, the sink pointer, the minimum and the current index;
// disk measurement happens under it. The watch thread calls the sink with the lock released
// and with copies of the entry, so the sink may call back into the manager. Lock order: the
// manager's lock may be held while the probe runs, never while the sink or the clock does.

#include <atomic>
#include <memory>
#include <vector>

#include "CriticalSection.h"
#include "DiskSpaceProbe.h"
#include "Event.h"
#include "RecordDirManager.h"
#include "StoreClock.h"
#include "Thread.h"

class CRecordDirManager : public RecordDirManager, public comn::Thread {
public:
    // Free space at or below this many MB is full, whatever the ratio; the minimum never goes lower.
    static constexpr int64_t kMinFreeFloor_MB = 100;
    // Highest threshold a directory may have, so a directory can never be full by definition.
    static constexpr float kMaxMinRatio = 0.99f;
    // Watch intervals: normally, and while every directory is full (to free space quickly).
    static constexpr int64_t kCheckInterval_ms = 60000;
    static constexpr int64_t kAllFullInterval_ms = 5000;

    // Null probe or clock: the system's. The watch thread takes the store-wide stack size.
    explicit CRecordDirManager(std::shared_ptr<av::DiskSpaceProbe> probe = nullptr,
                               std::shared_ptr<av::StoreClock> clock = nullptr);
    ~CRecordDirManager() override;

    void setDirSink(Sink* sink) override;
    bool startChecking() override;
    void stopChecking() override;
    bool isChecking() override;
    void requestCheck() override;
    bool addDir(const std::string& path, float minRatio) override;
    bool removeDir(const std::string& path) override;
    void clearDirs() override;
    std::string currentDir() override;
    Choice chooseDir(const std::string& preferred, std::string& out) override;
    void setMinFree(int64_t mb) override;
    bool selectNextDir() override;
    bool getTotals(int64_t& totalMB, int64_t& freeMB, double& freeRatio) override;

    // One watch pass (what the watch thread runs); the interval until the next pass, in ms.
    int64_t checkDirs();

    std::vector<DirEntry> getDirs() override;
    int64_t getMinFree();

    // The form in which directories are listed and compared: absolute and normalised; the
    // text as given when it cannot be made absolute.
    static std::string normalizeDir(const std::string& path);

protected:
    int run() override;
    void doStop() override;

private:
    enum class State { Room, Full, Unusable };

    // checkDirs without noting whether a directory had room.
    int64_t measureAndReport();
    // Measures the entry; false, with its figures zeroed, when it cannot be measured. Lock held.
    bool refreshSpace(DirEntry& entry);
    // Measures the entry; makeMissing first makes a directory that does not exist. Lock held.
    State measure(DirEntry& entry, bool makeMissing);
    // Index of the entry with that (normalised) path, or -1. Lock held.
    int findDir(const std::string& path) const;

    const std::shared_ptr<av::DiskSpaceProbe> m_probe;
    const std::shared_ptr<av::StoreClock> m_clock;
    comn::Event m_wake;
    std::atomic<bool> m_noRoom{false};  // the watch's last pass found no directory with room

    // Guarded by m_lock.
    comn::CriticalSection m_lock;
    Sink* m_sink;
    int64_t m_minFreeMB;
    std::vector<DirEntry> m_dirs;
    size_t m_current;
};
