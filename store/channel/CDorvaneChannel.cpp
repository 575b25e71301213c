/*
 * Records one channel's stream into a series of files. Packets enter through writePacket(),
 * writeVideo() or writeAudio(); the first key picture, or the first audio of a stream without
 * video, opens a file, and later key pictures decide whether to switch to the next. Closed
 * writers, rows and events are queued to m_worker, which hands events back through onEvent().
 * m_lock guards the format, the writer and the current record, while stop and switch requests wait
 * in m_request for the next write. startRecord() must succeed before anything is written.
 */
#include "CDorvaneChannel.h"

#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/mathematics.h>
}

#include "CRecordDirManager.h"
#include "FileUtil.h"
#include "Log.h"
#include "NalUnits.h"
#include "ParameterSets.h"
#include "PictureParts.h"
#include "RecordingSettings.h"
#include "ResultCodes.h"
#include "StoreFormatUtil.h"
#include "StoreText.h"

namespace av {

namespace {

// Clock of the program-stream writer's video when the format gives none.
constexpr int kPsVideoClock = 90000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Bytes as two lower-case hex digits and a blank each; a line feed after every 16th byte,
// two blanks after every other 8th.
std::string hexDump(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that a byte of 0x80 or more still gives table indexes from 0 to 15: 0xA7
        // becomes "a7". A negative char would index outside the table.
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
        if ((i + 1) % 16 == 0)
            text += '\n';
        else if ((i + 1) % 8 == 0)
            text += "  ";
    }
    return text;
}

}  // namespace

CDorvaneChannel::CDorvaneChannel()
    : m_clock(StoreClock::system()),
      m_maker(WriterMaker::factory()),
      m_detector(std::make_unique<H26xPropDetector>())
{
    std::memset(&m_record, 0, sizeof(m_record));
}

CDorvaneChannel::~CDorvaneChannel()
{
    // The worker has this object as its sink, so it must be finished before the members go.
    closeChannel();
}

const char* CDorvaneChannel::getName()
{
    return m_name.c_str();
}

int64_t CDorvaneChannel::now()
{
    return m_clock->now_s();
}

bool CDorvaneChannel::setName(const char* name)
{
    if (!name || !*name)
        return false;
    m_name = name;
    // The worker gets its sink here, so events reach onEvent() only after a name has been
    // accepted.
    m_worker.setSink(this);
    return true;
}

void CDorvaneChannel::setDirManager(const std::shared_ptr<RecordDirManager>& dirs) { m_dirs = dirs; }

void CDorvaneChannel::setDataStore(const std::shared_ptr<DataStore>& store)
{
    m_store = store;
    m_worker.setDataStore(store);
}

void CDorvaneChannel::setReservedPaths(const std::shared_ptr<ReservedPaths>& paths)
{
    m_paths = paths;
    m_worker.setReservedPaths(paths);
}

void CDorvaneChannel::setClock(const std::shared_ptr<StoreClock>& clock)
{
    // Null brings back the system clock. The worker gets the clock really in use, so both tell the
    // same time.
    m_clock = clock ? clock : StoreClock::system();
    m_worker.setClock(m_clock);
}

void CDorvaneChannel::setWriterMaker(const std::shared_ptr<WriterMaker>& maker)
{
    m_maker = maker ? maker : WriterMaker::factory();
}

void CDorvaneChannel::setSink(DorvaneSink* sink) { m_sink.store(sink); }

void CDorvaneChannel::onEvent(const StoreEvent& event)
{
    // Loaded once: a sink cleared between the test and the call can't turn this pointer null.
    if (DorvaneSink* sink = m_sink.load())
        sink->onEvent(event);
}

// Checks and merges the format, starts the worker and marks the channel started, but opens no
// file: that waits for the first key picture or, without video, the first audio. A refusal for a
// missing format, a retired channel or an unwritable name comes before m_format is touched.
bool CDorvaneChannel::startRecord(const MFormat* format)
{
    if (!format) {
        CLog::warning("CDorvaneChannel::startRecord. no format.\n");
        return false;
    }
    CLog::info("CDorvaneChannel::startRecord. codec: %d, audio codec:%d, channels:%d, rate:%d\n", format->codec,
               format->audioCodec, format->channels, format->sampleRate);
    if (format->vpropSize <= 0)
        CLog::warning("MFormat.vprop not set!\n");
    if (format->audioCodec == AV_CODEC_ID_AAC) {
        if (format->configSize > 0 && format->config) {
            const std::string config(reinterpret_cast<const char*>(format->config),
                                     static_cast<size_t>(format->configSize));
            CLog::debug("audio config: %s\n", hexDump(config).c_str());
        } else if (!m_configNoted.exchange(true)) {
            // Normal: the writers make the configuration from the format's profile, rate and channels.
            CLog::info("MFormat.config not set!\n");
        }
    }

    comn::AutoLock lock(m_lock);
    // retire() sets the flag under the same lock, so a start either comes before it and is seen
    // there, or is refused here.
    if (m_retired) {
        CLog::warning("channel %s was closed with the store: it records no more\n", m_name.c_str());
        return false;
    }
    // A channel that could write no file must not look started.
    const std::string unwritable = whyUnwritable(m_fileFormat, RecordNaming::makeFileName(nameParts(), localNow()));
    if (!unwritable.empty()) {
        CLog::error("CDorvaneChannel::startRecord refused. channel:%s, %s\n", m_name.c_str(), unwritable.c_str());
        return false;
    }
    // Parameter sets of another stream must not be taken for this one's; a restart of the
    // same stream keeps them, as its first key frame may not carry them again.
    const bool sameStream = format->codec == m_format.codec && format->width == m_format.width &&
                            format->height == m_format.height;
    if (!sameStream) {
        m_format.videoProp.clear();
        m_detector = std::make_unique<H26xPropDetector>();
    }
    // toStoreFormat() may overwrite the sets, so the earlier ones are kept for the comparison and
    // for putting back.
    const std::string previousProp = m_format.videoProp;
    toStoreFormat(*format, m_format);
    if (!m_format.hasVideo() && !m_format.hasAudio())
        return false;
    // The host's parameter sets pass the same check as a camera's; without them the sets are
    // looked for in the data.
    if (m_format.videoProp != previousProp) {
        const std::string given = m_format.videoProp;
        // Put back first, because acceptVideoProp() assigns only on success. If the stream had
        // sets A and the host now gives a bad B, A stays in force; after a change of stream there
        // is nothing to fall back on and the data must bring them.
        m_format.videoProp = previousProp;
        if (!isStartCode(reinterpret_cast<const uint8_t*>(given.data()), unsigned(given.size())))
            m_format.videoProp = given;  // avcC or hvcC: FFmpeg copies it into the file as it stands
        else
            acceptVideoProp(given);
    }

    // Without its worker no row would ever be written: nothing records.
    if (!m_worker.begin()) {
        CLog::error("failed to start the channel worker. %s\n", m_name.c_str());
        return false;
    }
    m_detector->reset(m_format.codec);
    // A new joiner holds nothing from an earlier run, whose last picture must not be joined to
    // this stream.
    m_joiner.reset(NaluJoiner::create(m_format.codec));
    m_startedAt = now();
    if (m_startedAt <= 0)
        m_startedAt = 1;  // started-at 0 means "not started"
    return true;
}

// Ends the recording but leaves the worker running and the format in place, so the same stream can
// be started again with its known parameter sets.
void CDorvaneChannel::stopRecord()
{
    CLog::info("CDorvaneChannel::stopRecord.\n");
    comn::AutoLock lock(m_lock);
    // Cleared under the lock: a write waiting for it then finds the channel stopped and returns
    // kOk without opening another file.
    m_startedAt = 0;
    // The joiner holds the last picture until the next one begins: it belongs to this file.
    MPacket held;
    std::memset(&held, 0, sizeof(held));
    // Must come before closeRecord(), which gives the writer away and copies m_bytesWritten into
    // the row. The size is added only if the writer took the picture.
    if (m_joiner && m_writer && m_joiner->flush(&held) && held.size > 0 &&
        m_writer->writeVideoFrame(held.data, held.size, writerPts(held.pts, true), held.flags))
        m_bytesWritten += held.size;
    closeRecord();
}

// The order matters: stopRecord() queues the last writer and row for the worker, and still needs
// the format to scale the held picture's time. finish() runs without m_lock, since callbacks such
// as onWriterEvent() take it and the two could wait for each other.
void CDorvaneChannel::closeChannel()
{
    stopRecord();
    m_worker.finish();
    resetFormat();
}

// Bars later starts only; a recording in progress is not ended here and still needs stopRecord()
// or closeChannel().
void CDorvaneChannel::retire()
{
    comn::AutoLock lock(m_lock);
    if (isStarted())
        CLog::warning("the store closes: channel %s stops recording\n", m_name.c_str());
    m_retired = true;
}

void CDorvaneChannel::resetFormat()
{
    comn::AutoLock lock(m_lock);
    m_format.reset();
}

// Tests and clears a request in one atomic step, so each request acts once. With a switch pending,
// readyToWrite() asks for a stop, gets false and leaves the switch for keyFrameRule(). The
// exchange writes the value it found into expected, hence the local copy.
bool CDorvaneChannel::takeRequest(Request kind)
{
    int expected = kind;
    return m_request.compare_exchange_strong(expected, kNoRequest);
}

// Called first by each write method, with m_lock held. False means the packet is to be dropped,
// which the callers report as kOk.
bool CDorvaneChannel::readyToWrite()
{
    if (!isStarted())
        return false;
    if (takeRequest(kRequestStop)) {
        // Only the file is closed. m_startedAt stays, so the channel still counts as started and a
        // later key picture opens a new file.
        closeRecord();
        return false;
    }
    return true;
}

// Called for key pictures only, so that the next file begins with a picture that decodes by
// itself. A file can therefore run longer than m_fileDuration, by up to the distance between key
// pictures.
void CDorvaneChannel::keyFrameRule()
{
    const int64_t elapsed = now() - m_record.startTime;
    // Strictly greater: with a duration of 600, a key picture at 600 seconds still goes into the
    // current file and one at 601 starts the next.
    if (static_cast<int32_t>(elapsed) > m_fileDuration)
        switchRecord();
    else if (takeRequest(kRequestSwitch))
        switchRecord();
}

// True once accepted parameter sets are known; writePacket() opens no video file before that.
// Known sets are kept and the packet is then not parsed.
bool CDorvaneChannel::detectVideoProp(const MPacket& packet)
{
    if (!m_format.videoProp.empty())
        return true;
    bool isKey = false;
    int nalType = 0;
    if (!m_detector->input(packet.data, packet.size, isKey, nalType))
        return false;
    return acceptVideoProp(m_detector->getProp());
}

// Stores the sets only when they pass the check for the current codec; a refusal leaves
// m_format.videoProp as it was. Both the host's start-code sets and those found in the data come
// through here.
bool CDorvaneChannel::acceptVideoProp(const std::string& prop)
{
    std::string why;
    if (checkParameterSets(m_format.codec, prop, why)) {
        m_format.videoProp = prop;
        // Arms the warning again: of several refusals in a row only the first is logged.
        m_setsRefusedNoted = false;
        return true;
    }
    // Such sets reach the files' headers, where FFmpeg parses them again and may never finish.
    if (!m_setsRefusedNoted) {
        m_setsRefusedNoted = true;
        CLog::warning("parameter sets refused. channel:%s, %s\n", m_name.c_str(), why.c_str());
    }
    return false;
}

// Converts microseconds to the units of the writer now in use. For a program stream with a 90000
// clock, 40000 us becomes 3600; audio at 8000 Hz turns 20000 us into 160. Without any positive
// audio rate the value passes unchanged.
int64_t CDorvaneChannel::writerPts(int64_t pts_us, bool video) const
{
    // The program-stream writer counts in the stream's own clock; every other writer takes
    // microseconds.
    if (m_writerFormat != MEDIA_FILE_PS)
        return pts_us;
    int rate = 0;
    if (video)
        rate = m_format.clockRate > 0 ? m_format.clockRate : kPsVideoClock;
    else
        rate = m_format.audioRate > 0 ? m_format.audioRate : m_format.sampleRate;
    if (rate <= 0)
        return pts_us;
    // av_rescale() rounds to the nearest unit and avoids the overflow that multiplying first in 64
    // bits could bring.
    return av_rescale(pts_us, rate, kMicrosecondsPerSecond);
}

// Takes packets whose key flag, bit 0 of flags, the caller has already set, and passes them on
// without the joiner. Index 0 is video; any other index is handled as audio. A packet for a
// stopped channel is dropped with kOk, so the caller sees no error.
int CDorvaneChannel::writePacket(const MPacket* packet)
{
    if (!packet || !packet->data || packet->size <= 0)
        return result::kInvalid;
    comn::AutoLock lock(m_lock);
    if (!readyToWrite())
        return result::kOk;

    if (packet->mediaIndex == 0) {
        // A later part of a key picture (the writer joins it to the picture) neither switches
        // nor starts a file.
        if ((packet->flags & 1) && !continuesPicture(m_format.codec, packet->data, size_t(packet->size))) {
            if (fileOpen()) {
                keyFrameRule();
            } else {
                // No file is opened until a key picture has brought accepted sets; kMissing tells
                // the caller that they are still lacking.
                if (!detectVideoProp(*packet))
                    return result::kMissing;
                if (!openNewRecord())
                    return result::kNotFound;
            }
        }
        // Tested again, since keyFrameRule() may have closed the old file and failed to open the
        // next one.
        if (m_writer &&
            m_writer->writeVideoFrame(packet->data, packet->size, writerPts(packet->pts, true), packet->flags)) {
            m_bytesWritten += packet->size;
            return result::kOk;
        }
        return result::kNotOpen;
    }

    if (m_writer) {
        if (!m_format.hasAudio())
            return result::kNotOpen;
    } else {
        // Audio of a stream with video never opens a file, because that file has to begin with a
        // key picture. Only a stream of audio alone starts one here.
        if (m_format.hasVideo() || !m_format.hasAudio())
            return result::kNotFound;
        if (!openNewRecord())
            return result::kNotFound;
    }
    if (m_writer &&
        m_writer->writeAudioFrame(packet->data, packet->size, writerPts(packet->pts, false), packet->flags)) {
        m_bytesWritten += packet->size;
        return result::kOk;
    }
    return result::kNotOpen;
}

// Takes video without flags: the detector finds key pictures and the joiner gathers the input into
// whole pictures. What is written is therefore the joiner's output with its own size and time, not
// the data just passed in.
int CDorvaneChannel::writeVideo(const uint8_t* data, int size, int64_t pts)
{
    if (!data || size <= 0)
        return result::kInvalid;
    comn::AutoLock lock(m_lock);
    if (!readyToWrite())
        return result::kOk;
    if (!m_writer && !m_joiner)
        return result::kNotFound;

    bool isKey = false;
    int nalType = 0;
    // input() stands first in the condition because it must run even when the sets are known: the
    // joiner needs the key flag and the unit type it yields.
    if (m_detector->input(data, size, isKey, nalType) && m_format.videoProp.empty())
        acceptVideoProp(m_detector->getProp());
    const int flags = isKey ? 1 : 0;

    MPacket input;
    std::memset(&input, 0, sizeof(input));
    input.data = data;
    input.size = size;
    input.pts = pts;
    input.flags = flags;
    MPacket output;
    std::memset(&output, 0, sizeof(output));
    if (!m_joiner || !m_joiner->join(&input, nalType, &output)) {
        CLog::warning("failed to write to nalu joiner. size:%d\n", size);
        return result::kMissing;
    }
    // A program stream may be opened without parameter sets; every other format waits for them.
    if (m_format.videoProp.empty() && m_fileFormat != MEDIA_FILE_PS) {
        CLog::warning("video prop is not ready. size:%d\n", size);
        return result::kMissing;
    }
    // The joiner hands back the picture completed by this input: its own key flag counts, not
    // the input's.
    int joinedType = 0;
    m_detector->input(output.data, output.size, isKey, joinedType);
    const int joinedFlags = isKey ? 1 : 0;

    // Done before the write, so the key picture becomes the first one of the new file and not the
    // last of the old.
    if (isKey) {
        if (fileOpen())
            keyFrameRule();
        else if (!openNewRecord())
            return result::kNotFound;
    }
    if (m_writer && m_writer->writeVideoFrame(output.data, output.size, writerPts(output.pts, true), joinedFlags)) {
        m_bytesWritten += output.size;
        return result::kOk;
    }
    CLog::error("failed to write video. size:%d, flags:%d\n", output.size, joinedFlags);
    return result::kNotOpen;
}

// Follows the same rule as writePacket(): with video in the stream, audio is refused with
// kNotFound until a key picture has opened the file.
int CDorvaneChannel::writeAudio(const uint8_t* data, int size, int64_t pts)
{
    if (!data || size <= 0)
        return result::kInvalid;
    comn::AutoLock lock(m_lock);
    if (!readyToWrite())
        return result::kOk;
    if (!m_writer) {
        if (m_format.hasVideo() || !m_format.hasAudio())
            return result::kNotFound;
        if (!openNewRecord() || !m_writer)
            return result::kNotFound;
    }
    if (m_writer->writeAudioFrame(data, size, writerPts(pts, false), 0)) {
        m_bytesWritten += size;
        return result::kOk;
    }
    return result::kNotOpen;
}

// Puts the choice into m_recordDir, which the file name is built from, so it has to run before
// makeFilePath(). A lack of room only triggers a check, while an unusable directory is reported as
// an open failure.
bool CDorvaneChannel::selectDir()
{
    if (!m_dirs)
        return false;
    switch (m_dirs->chooseDir(m_preferredDir, m_recordDir)) {
    case RecordDirManager::Choice::Chosen:
        return true;
    case RecordDirManager::Choice::NoRoom:
        // A space shortage: the watch reports it now, not at its next interval, so the space
        // policy frees room (or stops the channels) before the next file is due.
        m_dirs->requestCheck();
        return false;
    case RecordDirManager::Choice::Unusable:
        break;
    }
    CLog::error("no usable record dir. channel:%s\n", m_name.c_str());
    // No file name has been made at this point, so the report carries an empty path.
    reportOpenFailure(std::string());
    return false;
}

// Sends one event for a whole series of failures, as opening is tried again at later key pictures.
// fileCreated() clears the flag, so a failure after a good file is reported anew.
void CDorvaneChannel::reportOpenFailure(const std::string& path)
{
    if (m_openFailureReported)
        return;
    m_openFailureReported = true;
    StoreRecord record;
    std::memset(&record, 0, sizeof(record));
    copyText(record.device, m_name);
    copyText(record.filePath, path);
    copyText(record.fileName, comn::getFileName(path));
    queueEvent(STORE_EVENT_WRITER_OPEN_FAILED, record);
}

// Only leaves a request, which keyFrameRule() carries out at a key picture. A channel without an
// open file, or one that already records elsewhere, is not disturbed.
void CDorvaneChannel::requestSwitchFrom(const std::string& recordDir)
{
    comn::AutoLock lock(m_lock);
    if (fileOpen() && m_recordDir == recordDir)
        requestSwitch();
}

// Copies the naming settings as they stand when a name is made, so a changed pattern or alias
// shows in the next file and the open one keeps its name. The caller holds m_lock.
RecordNameParts CDorvaneChannel::nameParts() const
{
    RecordNameParts parts;
    parts.name = m_name;
    parts.alias = m_alias;
    parts.recordDir = m_recordDir;
    parts.dirPattern = m_dirPattern;
    parts.fileNamePattern = m_fileNamePattern;
    parts.storePattern = recordingSettings::fileNamePattern();
    parts.placeholders = m_placeholders;
    parts.fileFormat = m_fileFormat;
    parts.deviceSubDir = recordingSettings::deviceSubDir();
    return parts;
}

struct tm CDorvaneChannel::localNow()
{
    const time_t t = static_cast<time_t>(now());
    struct tm local;
    // localtime_r() fills the caller's own struct; the shared buffer of localtime() could be
    // overwritten by another channel's thread.
    localtime_r(&t, &local);
    return local;
}

std::string CDorvaneChannel::makeFilePath()
{
    return RecordNaming::makeFilePath(nameParts(), localNow());
}

bool CDorvaneChannel::openNewRecord()
{
    if (!selectDir())
        return false;
    return openRecord(makeFilePath());
}

// Reserves the path, makes the directory, creates the writer and opens the file, in that order.
// Each failure after the reservation releases the path again, or the name would stay taken; on
// success it stays reserved.
bool CDorvaneChannel::openRecord(const std::string& wanted)
{
    std::string path;
    // reserve() returns the name to use in path; everything below works with that one and not with
    // wanted.
    if (!m_paths || m_paths->reserve(wanted, path) != result::kOk) {
        CLog::error("record path refused. path:%s\n", wanted.c_str());
        return false;
    }
    const std::string dir = comn::getDirectory(path);
    if (!comn::makeDirectories(dir)) {
        CLog::error("failed to create root dir: %s\n", dir.c_str());
        m_paths->release(path);
        reportOpenFailure(path);
        return false;
    }

    MFormat format;
    std::memset(&format, 0, sizeof(format));
    fromStoreFormat(format, m_format);

    // A writer still held here never got a file of its own.
    m_writer.reset();
    m_writer = m_maker->create(m_fileFormat);
    if (!m_writer) {
        CLog::error("failed to create media writer. fmt:%d\n", m_fileFormat);
        m_paths->release(path);
        return false;
    }
    if (recordingSettings::aacTranscode())
        m_writer->setAudioTarget(AV_CODEC_ID_AAC);
    m_writer->setListener(this);
    // setFileFormat() may change m_fileFormat while this file is open, but writerPts() has to
    // follow the writer that was really made.
    m_writerFormat = m_fileFormat;

    // The path is set first: a writer may create its file (and report it) during openFile.
    m_path = path;
    m_rowWritten = false;
    std::memset(&m_record, 0, sizeof(m_record));
    copyText(m_record.device, m_name);
    // Also the start from which keyFrameRule() measures the age of the file.
    m_record.startTime = now();
    copyText(m_record.fileName, comn::getFileName(path));
    copyText(m_record.filePath, path);
    copyText(m_record.url, path);
    m_record.type = m_recordType;
    copyText(m_record.recorder, m_recorder);

    if (!m_writer->openFile(path.c_str(), &format)) {
        CLog::error("failed to open writer. fmt:%d, path:%s\n", m_fileFormat, path.c_str());
        m_writer.reset();
        // With writer, path and record cleared, the channel has no open file again and a later key
        // picture can try anew.
        m_path.clear();
        std::memset(&m_record, 0, sizeof(m_record));
        m_paths->release(path);
        reportOpenFailure(path);
        return false;
    }
    // If the writer reported its file during openFile(), the row exists already. If the file is
    // open without a report, the row is queued here; otherwise onWriterEvent() does it once the
    // file appears.
    if (!m_rowWritten && m_writer->isFileOpen())
        fileCreated();
    return true;
}

// Runs once per file, as both callers test m_rowWritten first. The row waits for the real file, so
// a writer that never creates one leaves no row behind.
void CDorvaneChannel::fileCreated()
{
    m_rowWritten = true;
    m_openFailureReported = false;
    m_worker.queueRecord(m_record, true);
    queueEvent(STORE_EVENT_FILE_OPENED, m_record);
}

// Completes the record, then hands the writer to the worker. Does nothing without an open file, so
// stopRecord() may follow a stop request that has already closed it.
void CDorvaneChannel::closeRecord()
{
    if (!fileOpen())
        return;
    m_record.stopTime = now();
    // Whole seconds of the channel's clock: start 1000 and stop 1600 give 600.
    m_record.duration = static_cast<int32_t>(m_record.stopTime - m_record.startTime);
    m_record.fileSize = m_bytesWritten;
    m_record.events = m_pendingEvents;

    // The reservation goes along with the writer to the worker, which knows the reserved paths
    // too; only without a writer is it released here.
    if (m_writer)
        m_worker.queueWriter(m_writer, m_record, m_rowWritten);
    else if (m_paths)
        m_paths->release(m_path);
    // Once m_writer is empty, a late report from the old writer no longer matches and
    // onWriterEvent() ignores it.
    m_writer.reset();
    if (m_rowWritten) {
        m_worker.queueRecord(m_record, false);
        queueEvent(STORE_EVENT_FILE_CLOSED, m_record);
    }
    std::memset(&m_record, 0, sizeof(m_record));
    m_path.clear();
    m_rowWritten = false;
    m_pendingEvents = 0;
    m_bytesWritten = 0;
}

// Moves on to the next file; false means none was opened, either because the current one goes on
// or because no directory could be had. Without a directory manager the choice counts as unusable
// and the file is closed.
bool CDorvaneChannel::switchRecord()
{
    CLog::debug("------------------- switchRecord\n");
    // Without a directory with room the current file goes on until the space policy has acted
    // (it makes room, asks for a switch, or stops the channel): no frame is refused meanwhile.
    const RecordDirManager::Choice choice =
        m_dirs ? m_dirs->chooseDir(m_preferredDir, m_recordDir) : RecordDirManager::Choice::Unusable;
    if (choice == RecordDirManager::Choice::NoRoom && fileOpen()) {
        m_dirs->requestCheck();
        return false;
    }
    closeRecord();
    // A directory already chosen above is kept. Otherwise selectDir() asks once more after the
    // close and, on failure, requests the check or reports.
    if (choice != RecordDirManager::Choice::Chosen && !selectDir())
        return false;
    const std::string path = makeFilePath();
    // Falls between the closed event of the old file and the opened event of the new one;
    // closeRecord() has already emptied the record it carries.
    queueEvent(STORE_EVENT_FILE_SWITCH, m_record);
    return openRecord(path);
}

// Events go through the worker instead of straight to the host, because callers hold m_lock and a
// sink that calls back into the channel could otherwise block. The record is copied, so clearing
// m_record afterwards doesn't affect it.
void CDorvaneChannel::queueEvent(int type, const StoreRecord& record)
{
    StoreEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = type;
    event.time = now();
    copyText(event.device, m_name);
    event.record = record;
    m_worker.queueEvent(event);
}

void CDorvaneChannel::onWriterEvent(MediaWriter* writer, int code)
{
    comn::AutoLock lock(m_lock);
    if (!writer || writer != m_writer.get())
        return;
    // Queues the row and the store's own opened event before the writer's report below.
    // m_rowWritten keeps a repeated report from adding a second row.
    if (code == MEDIA_WRITER_FILE_OPENED && fileOpen() && !m_rowWritten)
        fileCreated();
    // Only the open failure has its code translated; other codes pass on unchanged as the event
    // type.
    queueEvent(code == MEDIA_WRITER_FILE_OPEN_FAILED ? STORE_EVENT_WRITER_OPEN_FAILED : code, m_record);
}

// Types are bits: 1 and then 4 give 5, and another 1 changes nothing. They go into the row when
// the file closes; those added while no file is open wait for the next one.
void CDorvaneChannel::addEvent(int type)
{
    comn::AutoLock lock(m_lock);
    m_pendingEvents |= type;
}

std::string CDorvaneChannel::currentPath()
{
    comn::AutoLock lock(m_lock);
    return m_path;
}

// Takes effect with the next file; the open one keeps its writer.
void CDorvaneChannel::setFileFormat(int format)
{
    comn::AutoLock lock(m_lock);
    m_fileFormat = format;
}

void CDorvaneChannel::setFileDuration(int seconds)
{
    // Zero or less is ignored, as it would switch files at nearly every key picture. A valid value
    // also applies to the file now open, from its next key picture.
    if (seconds <= 0)
        return;
    comn::AutoLock lock(m_lock);
    m_fileDuration = seconds;
}

void CDorvaneChannel::setAlias(const char* alias)
{
    comn::AutoLock lock(m_lock);
    // Falls back to the name as it is now; a later setName() doesn't change the alias.
    m_alias = alias && *alias ? alias : m_name;
}

// Accepts whatever it is given; the name it leads to is tested by startRecord(), which refuses to
// start with an unwritable one.
bool CDorvaneChannel::setFileNamePattern(const char* pattern)
{
    comn::AutoLock lock(m_lock);
    m_fileNamePattern = pattern ? pattern : "";
    return true;
}

bool CDorvaneChannel::setDirPattern(const char* pattern)
{
    comn::AutoLock lock(m_lock);
    m_dirPattern = pattern ? pattern : "";
    return true;
}

void CDorvaneChannel::setPlaceholder(char key, const char* value)
{
    // The key is stored with its braces, as it stands in a pattern: 'x' becomes "{x}". An empty or
    // null value removes the entry.
    const std::string keyText = std::string("{") + key + "}";
    comn::AutoLock lock(m_lock);
    if (value && *value)
        m_placeholders[keyText] = value;
    else
        m_placeholders.erase(keyText);
}

void CDorvaneChannel::setRecordType(int type)
{
    comn::AutoLock lock(m_lock);
    m_recordType = type;
}

void CDorvaneChannel::setRecorder(const char* recorder)
{
    comn::AutoLock lock(m_lock);
    m_recorder = recorder ? recorder : "";
}

void CDorvaneChannel::setPreferredDir(const char* dir)
{
    // Listed directories are absolute; the preferred one is compared with them.
    const std::string normalized = dir && *dir ? CRecordDirManager::normalizeDir(dir) : std::string();
    comn::AutoLock lock(m_lock);
    m_preferredDir = normalized;
}

}  // namespace av
