/*
 * Ties the record index, the record directories and the recording channels into one store behind
 * the host's interface. Opening the index repairs it and then starts the free-space watch;
 * openChannel opens it too when needed, builds a channel around the shared parts and hands out its
 * raw pointer as a key. Channels send their events to onEvent, which passes them through the gate
 * to the host. A shortage makes channels switch directory or, with no directory left, deletes the
 * oldest records or stops recording. Closing ends the watch first, then the channels, then the
 * index they write to.
 */
#include "CDorvane.h"

#include <cstring>

#include "AppConfig.h"
#include "CDataStore.h"
#include "CRecordDirManager.h"
#include "FileUtil.h"
#include "IndexRepair.h"
#include "Log.h"
#include "RecordingSettings.h"
#include "SpacePolicy.h"
#include "StoreApplication.h"
#include "StoreSettings.h"
#include "StoreText.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace av {

namespace {

const char* const kDefaultDbPath = "Dorvane.s3db";
const char* const kDbPathKey = "DB.Path";

// For log arguments: passing a null pointer to %s is undefined.
const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// ---- exported interface classes -------------------------------------------------------------

Dorvane::Dorvane() = default;
Dorvane::Dorvane(const Dorvane&) = default;
Dorvane::~Dorvane() = default;
Dorvane& Dorvane::operator=(const Dorvane&) = default;

DorvaneChannel::DorvaneChannel() = default;
DorvaneChannel::DorvaneChannel(const DorvaneChannel&) = default;
DorvaneChannel::~DorvaneChannel() = default;
DorvaneChannel& DorvaneChannel::operator=(const DorvaneChannel&) = default;

DorvaneSink::~DorvaneSink() = default;

void Dorvane::startup()
{
    avformat_network_init();
    StoreApplication::instance().startup();
}

void Dorvane::cleanup()
{
    // The reverse of startup, so FFmpeg's network layer is still there while the application
    // cleans up.
    StoreApplication::instance().cleanup();
    avformat_network_deinit();
}

Dorvane& Dorvane::instance()
{
    // What the store uses while it closes at process exit is built first, so it is gone last.
    AppConfig::instance();
    StoreClock::system();
    DiskSpaceProbe::system();
    WriterMaker::factory();
    // Built once, on the first call, even when threads race for it. Statics are destroyed in
    // reverse order of construction, which is what the calls above rely on.
    static CDorvane store;
    return store;
}

void Dorvane::setStackSize(int bytes)
{
    storeSettings::setStackSize(bytes);
}

Dorvane* createDorvane(const char* dbPath)
{
    CDorvane* store = new CDorvane();
    // The path is only remembered here; the index opens with open or with the first openChannel.
    if (dbPath && *dbPath)
        store->setDbPath(dbPath);
    return store;
}

void destroyDorvane(Dorvane* store)
{
    // The shared instance has static storage and must not reach delete.
    if (!store || store == &Dorvane::instance())
        return;
    store->close();
    delete store;
}

// ---- CDorvane ---------------------------------------------------------------------------------

CDorvane::CDorvane(const StoreSeams& seams)
    : m_clock(seams.clock ? seams.clock : StoreClock::system()),
      m_writers(seams.writers ? seams.writers : WriterMaker::factory()),
      m_paths(std::make_shared<ReservedPaths>()),
      m_store(std::make_shared<CDataStore>()),
      m_dirs(std::make_shared<CRecordDirManager>(seams.probe, m_clock))
{
    // The manager keeps a plain pointer to this object, so the destructor has to take it back.
    m_dirs->setDirSink(this);
}

CDorvane::~CDorvane()
{
    // Comes before the close below, because deferred work uses the channels and the index that the
    // rest of the destructor empties.
    m_deferred.shutdown();
    close();
    // dirManager() hands out shared ownership, so the manager can outlive this object and must not
    // go on calling it.
    m_dirs->setDirSink(nullptr);
    // A thread still inside the host's sink (the clearer's last event) leaves it before the
    // gate goes.
    m_gate.set(nullptr);
    // Channels their holders never gave back go with the store.
    m_retired.clear();
}

bool CDorvane::open(const char* dbPath)
{
    CLog::info("Dorvane open. %s\n", orEmpty(dbPath));
    return openIndex(dbPath, true);
}

bool CDorvane::openIndex(const char* dbPath, bool byHost)
{
    // Held through the whole opening, repair included, so two threads that find the index closed
    // cannot both open it.
    std::lock_guard<std::mutex> openGuard(m_openLock);
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (dbPath && *dbPath)
            m_dbPath = dbPath;
        // The path is chosen in this order: the argument, the one remembered, the configuration,
        // the built-in name. The choice is stored, so a later open without a path uses the same
        // file even if the configuration has changed.
        if (m_dbPath.empty())
            m_dbPath = AppConfig::instance().getString(kDbPathKey, kDefaultDbPath);
        path = m_dbPath;
    }
    {
        // After close only the host opens the store again; a channel's implicit open does not.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!byHost && m_closed)
            return false;
    }
    // An open store keeps its connection and its channels.
    if (m_store->isDbOpen())
        return true;
    if (!m_store->openDb(path)) {
        CLog::error("can not open db. %s\n", path.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared only after the index has opened: a failed reopening leaves a closed store
        // refusing implicit opens.
        m_closed = false;
    }
    // Runs before the watch starts, so the space policy finds the repaired rows when it looks for
    // the oldest records. The empty argument covers every directory, including those added while
    // the index was closed.
    repairIndex(std::string());
    m_dirs->startChecking();
    return true;
}

void CDorvane::repairIndex(const std::string& onlyDir)
{
    // A reserved path belongs to a file that a channel is still writing or closing. Without this
    // test a running recording would be taken for one that a crash left behind.
    const auto busy = [this](const std::string& path) { return m_paths->isReserved(path); };
    int completed = 0;
    int added = 0;
    if (onlyDir.empty()) {
        // Completing rows is not tied to a directory, so it belongs to the full repair only; a
        // directory just added is searched only for files without a row.
        completed = indexrepair::completeUnfinishedRows(*m_store, busy);
        for (const auto& dir : m_dirs->getDirs())
            added += indexrepair::addMissingRows(*m_store, dir.path, busy);
    } else {
        added = indexrepair::addMissingRows(*m_store, onlyDir, busy);
    }
    if (completed > 0 || added > 0)
        CLog::info("Dorvane index repaired. rows completed:%d, files added:%d\n", completed, added);
}

void CDorvane::close()
{
    // From now on no channel opens: close ends those open now, and ends.
    {
        std::lock_guard<std::mutex> openGuard(m_openLock);
        std::lock_guard<std::mutex> guard(m_lock);
        // The open lock makes an opening already under way finish first; otherwise its own
        // m_closed = false could overwrite this value.
        m_closed = true;
    }
    // Called from inside a sink, close returns before the channels and the index are closed. Only
    // the refusal of new channels takes effect at once, and isOpen may still be true for a while.
    if (m_gate.isInsideSink()) {
        m_deferred.post([this] { closeNow(); });
        return;
    }
    closeNow();
}

void CDorvane::closeNow()
{
    if (m_store->isDbOpen())
        CLog::info("Dorvane close.\n");
    // The watch thread runs the space policy, which uses both the channels and the index, so it
    // ends before either is taken apart.
    m_dirs->stopChecking();

    // A channel handed out stays valid until its holder gives it back: closed here, it waits
    // among the retired ones. It is listed there before it closes, so a holder giving it back
    // meanwhile finds it.
    DorvaneChannel* key = nullptr;
    std::shared_ptr<CDorvaneChannel> channel;
    // Channels are taken out one at a time, so the map's lock is free while a channel closes and
    // waits for its worker.
    while (m_channels.takeFirst(key, channel)) {
        m_retired.put(key, channel);
        channel->retire();
        channel->closeChannel();
        // Lets go of the channel before the variable is filled again; one given back meanwhile can
        // then be freed here, outside the map's call.
        channel.reset();
    }
    {
        std::lock_guard<std::mutex> openGuard(m_openLock);
        // The channels are closed by now, so their last rows could still be written.
        m_store->closeDb();
    }
    std::shared_ptr<RecordClearThread> clearer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taken out under the lock but stopped after it, so no other call has to wait for the
        // small lock while the thread ends.
        clearer.swap(m_clearer);
    }
    if (clearer && clearer->isRunning())
        clearer->stop();
}

void CDorvane::setDbPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_dbPath = path;
}

bool CDorvane::isOpen()
{
    return m_store->isDbOpen();
}

DorvaneChannel* CDorvane::openChannel(const char* name)
{
    CLog::info("CDorvane::openChannel %s\n", orEmpty(name));
    if (!name || !*name)
        return nullptr;
    // The empty path means the remembered or configured one. After close this implicit opening is
    // refused, and the caller gets null.
    if (!m_store->isDbOpen() && !openIndex("", false))
        return nullptr;

    // The channel gets all its parts before it enters the map, since from then on other threads
    // reach it through channels() and findChannel. If setName refuses the name, the channel is
    // simply freed, with nothing to undo.
    auto channel = std::make_shared<CDorvaneChannel>();
    channel->setDirManager(m_dirs);
    channel->setDataStore(m_store);
    channel->setReservedPaths(m_paths);
    channel->setClock(m_clock);
    channel->setWriterMaker(m_writers);
    channel->setFileDuration(m_fileDuration.load());
    channel->setFileFormat(m_fileFormat.load());
    channel->setSink(this);
    if (!channel->setName(name))
        return nullptr;
    // The raw pointer is both the host's handle and the map's key; ownership stays with the map
    // until closeChannel removes the entry.
    DorvaneChannel* key = channel.get();
    {
        // Checked and put under one hold, so close sees every channel put before it began.
        std::lock_guard<std::mutex> guard(m_lock);
        // The store may have been closed since the index was checked above, so the flag is tested
        // again here.
        if (m_closed) {
            CLog::warning("CDorvane::openChannel refused: the store is closed. %s\n", name);
            return nullptr;
        }
        m_channels.put(key, channel);
    }
    return key;
}

void CDorvane::closeChannel(DorvaneChannel* channel)
{
    if (!channel)
        return;
    std::shared_ptr<CDorvaneChannel> found;
    // The pointer serves only as a key and is not dereferenced, so one that was already given back
    // matches nothing and is ignored. The retired map is searched only when the channel is not
    // among the open ones.
    if (!m_channels.remove(channel, found) && !m_retired.remove(channel, found))
        return;
    CLog::info("CDorvane::closeChannel %s\n", found->getName());
    if (m_gate.isInsideSink()) {
        // Possibly the channel's own worker: it cannot join itself.
        m_deferred.post([found]() mutable {
            found->closeChannel();
            found.reset();
        });
        return;
    }
    found->closeChannel();
}

std::vector<std::shared_ptr<CDorvaneChannel>> CDorvane::channels()
{
    // The list shares ownership: callers work on the channels without the map's lock, and one
    // closed meanwhile stays alive until the list is gone.
    std::vector<std::shared_ptr<CDorvaneChannel>> list;
    m_channels.forEach([&](DorvaneChannel* const&, std::shared_ptr<CDorvaneChannel>& channel) {
        list.push_back(channel);
    });
    return list;
}

std::shared_ptr<CDorvaneChannel> CDorvane::findChannel(const char* name)
{
    std::shared_ptr<CDorvaneChannel> found;
    if (!name)
        return found;
    m_channels.forEach([&](DorvaneChannel* const&, std::shared_ptr<CDorvaneChannel>& channel) {
        // openChannel does not refuse a name already in use, so several channels may match; the
        // first one visited wins. The comparison is case-sensitive, and retired channels are not
        // searched.
        if (!found && std::strcmp(channel->getName(), name) == 0)
            found = channel;
    });
    return found;
}

bool CDorvane::hasChannel(const char* name)
{
    return findChannel(name) != nullptr;
}

void CDorvane::setFileFormat(int format)
{
    CLog::info("Dorvane setFileFormat. fmt:%d.\n", format);
    // Kept for channels opened later; the loop then tells those open now.
    m_fileFormat.store(format);
    for (auto& channel : channels())
        channel->setFileFormat(format);
}

void CDorvane::setFileDuration(int seconds)
{
    CLog::info("Dorvane setFileDuration. duration:%d.\n", seconds);
    // Zero or a negative duration leaves both the stored value and the open channels as they are.
    if (seconds <= 0)
        return;
    m_fileDuration.store(seconds);
    for (auto& channel : channels())
        channel->setFileDuration(seconds);
}

int CDorvane::findRecord(const RecordFilter* filter, int offset, StoreRecord* out, int max)
{
    CLog::info("CDorvane::findRecord. m_dataStore: %p, offset: %d, max: %d\n", static_cast<void*>(m_store.get()),
               offset, max);
    return m_store->findRecords(filter, offset, out, max);
}

int CDorvane::countRecord(const RecordFilter* filter)
{
    return m_store->countRecords(filter);
}

bool CDorvane::getRecord(int id, StoreRecord* out)
{
    return out && m_store->getRecordRow(id, out);
}

bool CDorvane::writeEvent(const char* device, int type, const char* name, const char* memo)
{
    CLog::info("Dorvane writeEvent. device:%s, event:%d, name:%s\n", orEmpty(device), type, orEmpty(name));
    StoreEventRecord row;
    // Fields not filled in below go to the index as zero or empty text.
    std::memset(&row, 0, sizeof(row));
    copyText(row.device, device);
    row.type = type;
    row.startTime = now();
    copyText(row.name, name);
    copyText(row.memo, memo);
    return insertEventRow(device, row);
}

bool CDorvane::insertEventRow(const char* device, StoreEventRecord& row)
{
    // The channel is told of the event even when the insert fails; the result speaks only for the
    // Event row. An empty device, as a space shortage passes, skips the channel lookup.
    const bool inserted = m_store->insertEvent(&row);
    if (device && *device) {
        if (auto channel = findChannel(device))
            channel->addEvent(row.type);
    }
    return inserted;
}

int CDorvane::findEvent(const char* device, int64_t from, int64_t to, int typeMask, StoreEventRecord* out, int max)
{
    return m_store->findEvents(device, from, to, typeMask, out, max);
}

void CDorvane::setSink(DorvaneSink* sink)
{
    m_gate.set(sink);
}

bool CDorvane::setRecordDir(const char* path, float percent)
{
    CLog::info("Dorvane setRecordDir. path:%s, percent:%f\n", orEmpty(path), percent);
    if (!path || !*path)
        return false;
    // A failure is only logged here: addRecordDir checks the directory again and decides the
    // result.
    if (!comn::fileExists(path) && !comn::makeDirectories(path))
        CLog::error("failed to create record dir. %s\n", path);
    return addRecordDir(path, percent);
}

bool CDorvane::addRecordDir(const char* path, float percent)
{
    CLog::info("Dorvane addRecordDir. path:%s, percent:%f\n", orEmpty(path), percent);
    if (!path || !*path)
        return false;
    if (!comn::fileExists(path) && !comn::makeDirectories(path)) {
        CLog::error("failed to create record dir. %s\n", path);
        return false;
    }
    // The manager takes the complement of the caller's share: a percent of 0.75 is passed on as
    // 0.25.
    if (!m_dirs->addDir(path, 1.0f - percent))
        return false;
    // Files a crash left without a row become visible to search and the space policy.
    if (m_store->isDbOpen())
        repairIndex(CRecordDirManager::normalizeDir(path));
    return true;
}

bool CDorvane::removeRecordDir(const char* path)
{
    return path && m_dirs->removeDir(path);
}

const char* CDorvane::getRecordDir()
{
    // One copy per calling thread: another thread's call cannot overwrite the text a caller
    // is still reading.
    thread_local std::string t_recordDir;
    // The returned text lasts until the same thread calls this again or ends. Store objects share
    // it too, so asking a second store overwrites the first one's answer.
    t_recordDir = m_dirs->currentDir();
    return t_recordDir.c_str();
}

void CDorvane::setMinFreeSpace(int64_t megabytes)
{
    m_dirs->setMinFree(megabytes);
}

bool CDorvane::getDiskSpace(int64_t* totalMB, int64_t* freeMB, double* freeRatio)
{
    int64_t total = 0;
    int64_t free = 0;
    double ratio = 0;
    // The outputs are filled even when this fails, from locals that start at 0. Each pointer may
    // be null when the caller does not need that value.
    const bool ok = m_dirs->getTotals(total, free, ratio);
    if (totalMB)
        *totalMB = total;
    if (freeMB)
        *freeMB = free;
    if (freeRatio)
        *freeRatio = ratio;
    return ok;
}

bool CDorvane::deleteRecord(int id)
{
    StoreRecord record;
    // The row is read first because the file to delete is known only from its path there.
    if (!m_store->getRecordRow(id, &record)) {
        CLog::warning("can not find record by id %d\n", id);
        return false;
    }
    return deleteRecordFiles(record);
}

bool CDorvane::deleteRecordByFileName(const char* fileName)
{
    if (!fileName)
        return false;
    StoreRecord record;
    if (!m_store->findRecordByName(fileName, &record))
        return false;
    return deleteRecordFiles(record);
}

bool CDorvane::findRecordByFileName(const char* fileName, StoreRecord* out)
{
    if (!fileName || !out)
        return false;
    return m_store->findRecordByName(fileName, out);
}

bool CDorvane::deleteRecordFiles(const StoreRecord& record)
{
    const std::string path = record.filePath;
    // A row without a path has no file to remove, so only the row is deleted.
    if (!path.empty()) {
        if (m_paths->isReserved(path)) {
            CLog::warning("record is being written. %s\n", path.c_str());
            return false;
        }
        // deleteFile may also fail because the file is already gone, so only a file that still
        // exists counts as a failure. The row is then kept, and with it the path for another
        // attempt.
        if (!comn::deleteFile(path) && comn::fileExists(path)) {
            CLog::warning("failed to delete file %s\n", path.c_str());
            return false;
        }
        // The result is ignored: a side file that is missing or cannot be deleted does not keep
        // the row.
        comn::deleteFile(RecordNaming::sideFilePath(path));
    }
    // The row goes last. If the process ends before this, the row remains without a file, and a
    // later deletion still succeeds because a missing file counts as deleted.
    return m_store->deleteRecordRow(record.id);
}

void CDorvane::setAacTranscode(bool on) { recordingSettings::setAacTranscode(on); }
// Takes effect at the next shortage that leaves no directory; nothing is deleted or stopped now.
void CDorvane::setSpacePolicy(int policy) { m_spacePolicy.store(policy); }
void CDorvane::setDeviceSubDir(bool on) { recordingSettings::setDeviceSubDir(on); }
void CDorvane::setFileNamePattern(const char* pattern) { recordingSettings::setFileNamePattern(pattern); }
void CDorvane::setIntParam(int value) { m_intParam.store(value); }

bool CDorvane::clearRecords(const char* device)
{
    auto clearer = std::make_shared<RecordClearThread>(m_store, device, this);
    std::shared_ptr<RecordClearThread> previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taken out under the lock so that stopping it, which may wait for its thread, happens
        // without the lock.
        previous.swap(m_clearer);
    }
    if (previous) {
        // Here the caller could be the thread to be stopped, or one it waits for. As the stop is
        // deferred, the new pass may start before the old one has ended.
        if (m_gate.isInsideSink() || previous->isCurrentThread())
            m_deferred.post([previous]() mutable { previous->stop(); previous.reset(); });
        else
            previous->stop();
    }
    clearer->setExitFlag(false);
    const bool started = clearer->start();
    std::lock_guard<std::mutex> guard(m_lock);
    // Stored even when the start failed; closeNow asks isRunning before it stops the thread.
    m_clearer = clearer;
    return started;
}

void CDorvane::joinClearing()
{
    std::shared_ptr<RecordClearThread> clearer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The copy keeps the thread object alive during the join, even if clearRecords replaces it
        // meanwhile.
        clearer = m_clearer;
    }
    if (clearer)
        clearer->join(-1);
}

void CDorvane::requestStopAll()
{
    for (auto& channel : channels())
        channel->requestStop();
}

void CDorvane::requestSwitchAll()
{
    for (auto& channel : channels())
        channel->requestSwitch();
}

void CDorvane::onEvent(const StoreEvent& event)
{
    m_gate.call([&](DorvaneSink& sink) { sink.onEvent(event); });
}

void CDorvane::onRecordCleared(const char* device, int count)
{
    StoreEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = STORE_EVENT_RECORDS_CLEARED;
    event.time = now();
    copyText(event.device, device);
    // The number of cleared records travels in the record's id field: 25 records cleared arrive as
    // id 25, which is not the id of a row.
    event.record.id = count;
    copyText(event.record.device, device);
    onEvent(event);
}

void CDorvane::onNotEnoughSpace(const std::string& dir, int64_t totalMB, int64_t freeMB, double freeRatio)
{
    CLog::warning("onNotEnoughSpace. dir: %s, free: %lld, percent: %.3f\n", dir.c_str(),
                  static_cast<long long>(freeMB), freeRatio);
    // Read once, so the host's event and the stored row carry the same time.
    const int64_t time = now();
    onEvent(spacepolicy::makeShortageEvent(dir, totalMB, freeMB, freeRatio, time));
    StoreEventRecord row = spacepolicy::makeShortageRow(dir, freeMB, time);
    insertEventRow("", row);
    // A named directory means that only this one is short, so the channels are asked to move on.
    // An empty name means that none has room, which calls for the space policy.
    if (!dir.empty()) {
        requestSwitchAll();
        return;
    }
    applySpacePolicy();
}

void CDorvane::onDirUnusable(const std::string& dir)
{
    CLog::warning("record dir cannot be used (gone or not measurable): %s\n", dir.c_str());
    for (auto& channel : channels())
        channel->requestSwitchFrom(dir);
}

void CDorvane::applySpacePolicy()
{
    // The empty directory name stands for the case where all are full. The stored policy and the
    // number of open channels are passed along to settle between stopping at once and a number of
    // deletion rounds.
    const spacepolicy::Decision decision =
        spacepolicy::decideOnShortage("", m_spacePolicy.load(), static_cast<int>(m_channels.size()));
    if (decision.action == spacepolicy::Action::StopAll) {
        CLog::warning("Dorvane auto stop record of all channels because not enough space.\n");
        requestStopAll();
        return;
    }
    // At most rounds times kDeleteBatch records are deleted. Each round asks again from offset 0,
    // since deleted rows have dropped out and the next oldest moved up; a record that could not be
    // deleted comes back in the next round.
    for (int round = 0; round < decision.rounds; ++round) {
        StoreRecord oldest[spacepolicy::kDeleteBatch];
        // Files that channels are writing or closing are left out by the query itself.
        const int count = m_store->findRecordsExcept(nullptr, m_paths->list(), 0, oldest, spacepolicy::kDeleteBatch);
        for (int i = 0; i < count; ++i) {
            // The host hears only of records whose file and row are really gone.
            if (deleteRecordFiles(oldest[i]))
                onEvent(spacepolicy::makeDeletedEvent(oldest[i], now()));
        }
    }
    // The directories are looked at again after the deletions: if one can be used, the channels
    // switch to it, otherwise recording stops everywhere.
    if (spacepolicy::decideAfterDeletion(m_dirs->selectNextDir()) == spacepolicy::Action::SwitchAll) {
        requestSwitchAll();
    } else {
        CLog::warning("no available record dir.\n");
        requestStopAll();
    }
}

}  // namespace av
