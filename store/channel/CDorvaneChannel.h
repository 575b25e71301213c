#pragma once

// A recording channel: records the media of one device into a chain of files, one index row
// per file, through its worker thread.
//
// The first file opens at the first video key frame (audio only: the first audio frame); a
// new file starts at a key frame once the file duration has passed or the store asked for a
// switch. A file's row is inserted once the file exists (the FFmpeg writer creates it at its
// first write and reports 4096; the program-stream and raw writers create it when opened),
// and updated when it closes; a file that was never created leaves no row and no "closed"
// event. Every path is reserved store-wide while its file is written or finished, so no two
// files share one and the store never deletes a file under its writer.
//
// Threads: the host feeds the channel from one thread; startRecord, stopRecord, the setters
// and closeChannel may come from other threads; the store's watch thread sets the pending
// request (an atomic) and notes events. The channel lock (re-entrant) guards everything else
// and is held for the whole of each write, start, stop and setter.
// Lock order: channel lock, then the writer's own lock (a writer reports back into the
// channel on the same thread, re-entering the channel lock), the directory manager's lock,
// the reserved paths' lock and the worker's queue lock; none of those is held while the
// channel lock is taken. The channel never takes the store's map lock, and it never calls
// the sink: events go through the worker.

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "DataStore.h"
#include "DorvaneChannel.h"
#include "DorvaneSink.h"
#include "H26xPropDetector.h"
#include "MediaWriter.h"
#include "NaluJoiner.h"
#include "RecordDirManager.h"
#include "RecordNaming.h"
#include "StoreChannelThread.h"
#include "StoreClock.h"
#include "StoreMediaFormat.h"
#include "WriterMaker.h"

namespace av {

class CDorvaneChannel : public DorvaneChannel, public DorvaneSink, public MediaWriterListener {
public:
    // Values of the pending request.
    enum Request { kNoRequest = 0, kRequestStop = 1, kRequestSwitch = 2 };

    CDorvaneChannel();
    ~CDorvaneChannel() override;

    // av::DorvaneChannel
    const char* getName() override;
    bool startRecord(const MFormat* format) override;
    void stopRecord() override;
    int writeVideo(const uint8_t* data, int size, int64_t pts) override;
    int writeAudio(const uint8_t* data, int size, int64_t pts) override;
    void setFileFormat(int format) override;
    void setFileDuration(int seconds) override;
    void setAlias(const char* alias) override;
    bool setFileNamePattern(const char* pattern) override;
    bool setDirPattern(const char* pattern) override;
    void setPlaceholder(char key, const char* value) override;
    int writePacket(const MPacket* packet) override;
    void setRecordType(int type) override;
    void setRecorder(const char* recorder) override;
    void setPreferredDir(const char* dir) override;

    const std::string& getAlias() const { return m_alias; }
    // Null or empty: false. Set once, before the channel is handed out.
    bool setName(const char* name);
    // Closes the current file, stops the worker after it has done everything queued, and
    // resets the format. Never from the channel's own worker thread.
    void closeChannel();
    // The store closes under the channel's holder: from now on startRecord answers false (it
    // says so in the log) and the channel never records again. Then closeChannel.
    void retire();
    bool isOpen() const { return !m_name.empty(); }

    // Wiring by the store, before the channel is handed out.
    void setDirManager(const std::shared_ptr<RecordDirManager>& dirs);
    void setDataStore(const std::shared_ptr<DataStore>& store);
    void setReservedPaths(const std::shared_ptr<ReservedPaths>& paths);
    void setClock(const std::shared_ptr<StoreClock>& clock);
    void setWriterMaker(const std::shared_ptr<WriterMaker>& maker);
    // Not owned; receives the channel's events on its worker thread.
    void setSink(DorvaneSink* sink);

    // Served by the next write (stop) or the next key frame with a file open (switch); a
    // later request replaces one not yet served.
    void requestStop() { m_request.store(kRequestStop); }
    void requestSwitch() { m_request.store(kRequestSwitch); }
    // requestSwitch when the current file lies in that record directory.
    void requestSwitchFrom(const std::string& recordDir);
    // ORs the type into the events of the current file's row.
    void addEvent(int type);

    // The path of the file being written ("" when none) (tests).
    std::string currentPath();
    int pendingRequest() const { return m_request.load(); }
    // Files the worker still keeps track of (tests; after closeChannel).
    size_t trackedFiles() const { return m_worker.trackedFiles(); }

    // av::DorvaneSink: the worker's deliveries, passed on to the store.
    void onEvent(const StoreEvent& event) override;
    // av::MediaWriterListener: the current writer, on the feeding thread.
    void onWriterEvent(MediaWriter* writer, int code) override;

private:
    int64_t now();
    bool isStarted() const { return m_startedAt > 0; }
    bool fileOpen() const { return !m_path.empty(); }
    // Takes the pending request when it is `kind`.
    bool takeRequest(Request kind);
    // The checks every write begins with. False when there is nothing to do (not started, or
    // a stop request was served): the write then answers 0.
    bool readyToWrite();
    // At a video key frame with a file open: switch for the duration, else for a request.
    void keyFrameRule();
    bool detectVideoProp(const MPacket& packet);
    // Takes the parameter sets as the format's video property when they parse into a valid
    // picture size; else logs why (once until sets are taken again) and answers false.
    bool acceptVideoProp(const std::string& prop);
    // Chooses the directory of the next file; reports 16 when no directory can be used.
    bool selectDir();
    // Event 16 for a file that cannot be created, once until a file is created again.
    void reportOpenFailure(const std::string& path);
    RecordNameParts nameParts() const;
    struct tm localNow();
    std::string makeFilePath();
    bool openNewRecord();
    bool openRecord(const std::string& path);
    // The file now exists: its row and event 1 are queued.
    void fileCreated();
    void closeRecord();
    bool switchRecord();
    void queueEvent(int type, const StoreRecord& record);
    // Microseconds to the units the current writer counts in.
    int64_t writerPts(int64_t pts_us, bool video) const;
    void resetFormat();

    // Set once before the channel is handed out; read without the lock.
    std::string m_name;
    std::shared_ptr<RecordDirManager> m_dirs;
    std::shared_ptr<DataStore> m_store;
    std::shared_ptr<ReservedPaths> m_paths;
    std::shared_ptr<StoreClock> m_clock;
    std::shared_ptr<WriterMaker> m_maker;
    std::atomic<DorvaneSink*> m_sink{nullptr};

    std::atomic<int> m_request{kNoRequest};
    std::atomic<bool> m_configNoted{false};  // the missing AAC configuration was logged

    // Guarded by m_lock.
    mutable comn::CriticalSection m_lock;
    std::string m_alias;
    int m_fileFormat = 0;
    int m_fileDuration = 600;
    std::string m_recordDir;
    std::string m_path;            // the file being written; empty: none
    bool m_rowWritten = false;     // the file exists and its row was queued
    bool m_openFailureReported = false;  // event 16 went out since the last file was created
    bool m_setsRefusedNoted = false;     // refused parameter sets were logged
    int m_writerFormat = 0;        // file format of the current writer
    int m_pendingEvents = 0;
    StoreMediaFormat m_format;
    std::shared_ptr<MediaWriter> m_writer;
    StoreRecord m_record;
    int64_t m_bytesWritten = 0;
    int64_t m_startedAt = 0;
    int m_recordType = 0;
    std::string m_recorder;
    std::unique_ptr<H26xPropDetector> m_detector;
    std::unique_ptr<NaluJoiner> m_joiner;
    std::string m_dirPattern;
    std::string m_fileNamePattern;
    std::map<std::string, std::string> m_placeholders;
    std::string m_preferredDir;
    bool m_retired = false;

    // Last: stopped and destroyed first.
    StoreChannelThread m_worker;
};

}  // namespace av
