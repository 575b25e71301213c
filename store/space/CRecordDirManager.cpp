/*
 * Keeps the list of record directories, picks the one for the next file and watches their free
 * space on a thread of its own. Choosing and watching both judge a directory through measure(), so
 * the same limits apply, but only choosing may create one. run() repeats checkDirs() and sleeps on
 * m_wake, which a request or a stop sets. The watch leaves m_current alone; chooseDir() moves it.
 */
#include "CRecordDirManager.h"

#include "FileUtil.h"
#include "Log.h"
#include "StoreSettings.h"

namespace {

constexpr int64_t kBytesPerMB = 1024 * 1024;

}  // namespace

CRecordDirManager::CRecordDirManager(std::shared_ptr<av::DiskSpaceProbe> probe, std::shared_ptr<av::StoreClock> clock)
    : m_probe(probe ? std::move(probe) : av::DiskSpaceProbe::system()),
      m_clock(clock ? std::move(clock) : av::StoreClock::system()),
      m_wake(true, false),
      m_sink(nullptr),
      m_minFreeMB(kMinFreeFloor_MB),
      m_current(0)
{
    setStackSize(av::storeSettings::stackSize());
}

CRecordDirManager::~CRecordDirManager()
{
    // The watch uses the members: it ends before they go.
    stop();
}

std::string CRecordDirManager::normalizeDir(const std::string& path)
{
    // "/data/rec/" becomes "/data/rec", so both spellings match in findDir(); the root "/" keeps
    // its slash.
    std::string full = comn::getFullPath(path);
    if (full.empty())
        return path;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

// The sink is not owned. A pass that has already copied the old pointer may still call it after
// this returns.
void CRecordDirManager::setDirSink(Sink* sink)
{
    comn::AutoLock lock(m_lock);
    m_sink = sink;
}

bool CRecordDirManager::startChecking()
{
    if (!isRunning()) {
        // A wake-up left over from the last stop would cut the first interval short.
        m_wake.reset();
        start();
    }
    return true;
}

void CRecordDirManager::stopChecking()
{
    if (isRunning())
        stop();
    // Taken only after stop(): the watch needs this lock to finish its pass, so holding it while
    // waiting for the thread would deadlock.
    comn::AutoLock lock(m_lock);
    m_current = 0;
}

bool CRecordDirManager::isChecking()
{
    return isRunning();
}

void CRecordDirManager::requestCheck()
{
    // While no directory has room the watch passes every few seconds already: a request then
    // would only repeat the report and the policy at every key frame of every channel.
    if (isRunning() && !m_noRoom.load())
        m_wake.set();
}

bool CRecordDirManager::addDir(const std::string& path, float minRatio)
{
    if (path.empty())
        return false;
    if (minRatio > kMaxMinRatio)
        minRatio = kMaxMinRatio;
    const std::string dir = normalizeDir(path);
    comn::AutoLock lock(m_lock);
    // A path already listed only gets the new threshold; its figures and report counts stay.
    const int index = findDir(dir);
    if (index >= 0) {
        m_dirs[size_t(index)].minRatio = minRatio;
        return true;
    }
    DirEntry entry;
    entry.path = dir;
    entry.minRatio = minRatio;
    refreshSpace(entry);
    m_dirs.push_back(entry);
    return true;
}

bool CRecordDirManager::removeDir(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string dir = normalizeDir(path);
    comn::AutoLock lock(m_lock);
    const int index = findDir(dir);
    if (index < 0)
        return false;
    m_dirs.erase(m_dirs.begin() + index);
    return true;
}

void CRecordDirManager::clearDirs()
{
    comn::AutoLock lock(m_lock);
    m_dirs.clear();
    m_current = 0;
}

std::string CRecordDirManager::currentDir()
{
    comn::AutoLock lock(m_lock);
    return m_current < m_dirs.size() ? m_dirs[m_current].path : std::string();
}

RecordDirManager::Choice CRecordDirManager::chooseDir(const std::string& preferred, std::string& out)
{
    const std::string preferredDir = preferred.empty() ? std::string() : normalizeDir(preferred);
    comn::AutoLock lock(m_lock);
    const size_t count = m_dirs.size();
    if (count == 0)
        return Choice::Unusable;
    // Removals can leave m_current past the end, hence the modulo. With three directories and the
    // preferred one at index 2, the order tried is 2, 0, 1.
    size_t start = m_current % count;
    const int preferredIndex = preferredDir.empty() ? -1 : findDir(preferredDir);
    if (preferredIndex >= 0)
        start = size_t(preferredIndex);
    bool anyFull = false;
    for (size_t i = 0; i < count; ++i) {
        const size_t k = (start + i) % count;
        // Measured afresh, since the watch's figures may be a minute old.
        const State state = measure(m_dirs[k], true);
        if (state == State::Room) {
            out = m_dirs[k].path;
            m_current = k;
            return Choice::Chosen;
        }
        // One full directory among unusable ones is enough for NoRoom; Unusable means that none
        // could be measured.
        anyFull = anyFull || state == State::Full;
    }
    return anyFull ? Choice::NoRoom : Choice::Unusable;
}

void CRecordDirManager::setMinFree(int64_t mb)
{
    // A value below the floor is ignored, not raised to it: 50 leaves the earlier minimum in
    // force.
    if (mb < kMinFreeFloor_MB)
        return;
    comn::AutoLock lock(m_lock);
    m_minFreeMB = mb;
}

bool CRecordDirManager::selectNextDir()
{
    std::string unused;
    return selectDir(std::string(), unused);
}

bool CRecordDirManager::getTotals(int64_t& totalMB, int64_t& freeMB, double& freeRatio)
{
    comn::AutoLock lock(m_lock);
    totalMB = 0;
    freeMB = 0;
    for (const DirEntry& entry : m_dirs) {
        if (!entry.measured)
            continue;
        totalMB += entry.totalMB;
        freeMB += entry.freeMB;
    }
    // The ratio comes from the sums, so large disks weigh more: 100 of 1000 MB and 900 of 3000 MB
    // free give 0.25, not the mean 0.2.
    freeRatio = totalMB > 0 ? double(freeMB) / double(totalMB) : 0.0;
    return true;
}

int64_t CRecordDirManager::checkDirs()
{
    const int64_t interval_ms = measureAndReport();
    // The short interval is returned only when a non-empty list had no room, so it doubles as that
    // answer for requestCheck().
    m_noRoom.store(interval_ms == kAllFullInterval_ms);
    return interval_ms;
}

int64_t CRecordDirManager::measureAndReport()
{
    struct Report {
        State state;
        DirEntry entry;
    };
    bool anyRoom = false;
    bool anyFull = false;
    // The lock is taken anew for each entry and the size checked again, because the sink called in
    // between may add or remove directories.
    for (size_t i = 0;; ++i) {
        Report report{State::Room, DirEntry()};
        bool first = false;
        Sink* sink = nullptr;
        {
            comn::AutoLock lock(m_lock);
            if (i >= m_dirs.size())
                break;
            DirEntry& entry = m_dirs[i];
            report.state = measure(entry, false);
            // Each state clears the other's count, so a directory going from full to unusable is
            // reported again, as is one that had room in between.
            entry.fullCount = report.state == State::Full ? entry.fullCount + 1 : 0;
            entry.unusableCount = report.state == State::Unusable ? entry.unusableCount + 1 : 0;
            first = entry.fullCount == 1 || entry.unusableCount == 1;
            report.entry = entry;
            sink = m_sink;
        }
        anyRoom = anyRoom || report.state == State::Room;
        anyFull = anyFull || report.state == State::Full;
        // Only the pass that first finds it so reports a directory.
        if (!first || !sink)
            continue;
        const DirEntry& e = report.entry;
        if (report.state == State::Full)
            sink->onNotEnoughSpace(e.path, e.totalMB, e.freeMB, e.freeRatio);
        else
            sink->onDirUnusable(e.path);
    }
    if (anyRoom)
        return kCheckInterval_ms;
    // This closing report names no directory: the path is empty and the figures are fixed, not
    // measured. It is repeated on every such pass, unlike the reports above.
    Sink* sink = nullptr;
    {
        comn::AutoLock lock(m_lock);
        if (m_dirs.empty())
            return kCheckInterval_ms;
        sink = m_sink;
    }
    // Deleting records helps only where figures say space is short.
    if (anyFull && sink)
        sink->onNotEnoughSpace(std::string(), 1, 1, 1.0);
    return kAllFullInterval_ms;
}

std::vector<RecordDirManager::DirEntry> CRecordDirManager::getDirs()
{
    comn::AutoLock lock(m_lock);
    return m_dirs;
}

int64_t CRecordDirManager::getMinFree()
{
    comn::AutoLock lock(m_lock);
    return m_minFreeMB;
}

int CRecordDirManager::run()
{
    while (!getExitFlag()) {
        const int64_t interval_ms = checkDirs();
        if (getExitFlag())
            break;
        // The event is reset only after it woke the wait. One set during checkDirs() therefore
        // stays set and starts the next pass at once.
        if (m_clock->waitFor(m_wake, interval_ms))
            m_wake.reset();
    }
    return 0;
}

void CRecordDirManager::doStop()
{
    // Ends a wait in run() that could otherwise last the full interval.
    m_wake.set();
}

bool CRecordDirManager::refreshSpace(DirEntry& entry)
{
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    entry.measured = !entry.path.empty() && m_probe->measure(entry.path, totalBytes, availableBytes);
    // Zeroed here so that nothing the probe wrote before failing reaches the figures.
    if (!entry.measured) {
        totalBytes = 0;
        availableBytes = 0;
    }
    entry.totalMB = int64_t(totalBytes / kBytesPerMB);
    entry.freeMB = int64_t(availableBytes / kBytesPerMB);
    entry.freeRatio = entry.totalMB > 0 ? double(entry.freeMB) / double(entry.totalMB) : 0.0;
    return entry.measured;
}

CRecordDirManager::State CRecordDirManager::measure(DirEntry& entry, bool makeMissing)
{
    bool measured = refreshSpace(entry);
    // Only a path with nothing there is made; a file in its place, or an existing directory that
    // cannot be measured, stays untouched and counts as unusable.
    if (!measured && makeMissing && !entry.path.empty() && !comn::fileExists(entry.path)) {
        if (comn::makeDirectories(entry.path)) {
            CLog::warning("record dir was gone, made again: %s\n", entry.path.c_str());
            measured = refreshSpace(entry);
        }
    }
    if (!measured)
        return State::Unusable;
    // Either limit suffices. With a threshold of 0.1 and a minimum of 100 MB, 4000 of 50000 MB
    // free is full by ratio (0.08), and 90 of 500 MB is full by the minimum despite its 0.18.
    const bool full = entry.freeRatio <= entry.minRatio || entry.freeMB <= m_minFreeMB;
    return full ? State::Full : State::Room;
}

int CRecordDirManager::findDir(const std::string& path) const
{
    // Compares the text exactly, so callers pass a path that went through normalizeDir().
    for (size_t i = 0; i < m_dirs.size(); ++i) {
        if (m_dirs[i].path == path)
            return int(i);
    }
    return -1;
}
