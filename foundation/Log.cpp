/*
 * Formats printf-style messages and hands the text to the installed writers, each slot filtering
 * by its own level. The logging calls pass through logV, which formats before taking the lock, and
 * then write, which walks the slots under it; the built-in writers add the stamp their slot's
 * format asks for. Configuration calls change the same shared state under the same lock, which
 * must be recursive because loadConfig and reset call other locking members. The file writer
 * counts its bytes, renames its files at the limit and leaves the next write to open a new one.
 */
#include "Log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "CriticalSection.h"
#include "DateTime.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "ResultCodes.h"
#include "StringUtil.h"

namespace {

// Indexed by level number, so the order must match CLog::Level and kLevelCount must match the
// number of names.
const char* const kLevelNames[] = {"all", "debug", "info", "warning", "error", "fatal"};
const int kLevelCount = 6;

// Messages up to this length (with their terminating zero) are formatted without the heap.
const int kStackLineSize = 1024;
const size_t kStampSize = 128;

struct LoggerState {
    comn::CriticalSection lock;
    std::unique_ptr<CLog::Writer> writers[CLog::kKindCount];
    int levels[CLog::kKindCount] = {};
    int formats[CLog::kKindCount] = {};
    // Kept apart from the file writer so that setFile can come before setWriter(kFile), which
    // builds its writer from these three values.
    std::string fileName;
    int maxSizeMB = CLog::kDefaultFileSizeMB;
    int rollCount = CLog::kDefaultRollCount;
};

// Never destroyed: code running in static destructors or on detached threads may still log.
LoggerState& state() {
    // A function-local static is initialised once, even when several threads log for the first
    // time together.
    static LoggerState* s = new LoggerState;
    return *s;
}

// 10 gives 10485760. The allowed maximum, 4095, gives 4293918720, which still fits 32 bits; 4096
// would wrap to 0.
uint32_t megabytesToBytes(int mb) { return static_cast<uint32_t>(mb) << 20; }

// The stamp a slot's format asks for, or null for the bare text; the date-time stamp wins.
const char* stampFor(int format) {
    if (format & CLog::kFormatDateTime) {
        return CLog::dateTimeStamp();
    }
    if (format & CLog::kFormatTime) {
        return CLog::timeStamp();
    }
    return nullptr;
}

int formatInto(char** buffer, int size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int formatInto(char** buffer, int size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int length = comn::formatV(buffer, size, fmt, args);
    va_end(args);
    return length;
}

// The match is exact and case-sensitive. An unknown word gives kAll, so a misspelt level lets
// messages through instead of silencing the slot.
int levelFromName(const std::string& word) {
    for (int i = 0; i < kLevelCount; ++i) {
        if (word == kLevelNames[i]) {
            return i;
        }
    }
    return CLog::kAll;
}

// Combines the flags of a comma-separated list: "datetime,time" gives 1 | 2 = 3. Unknown tokens
// add nothing.
int formatFromWord(const std::string& word) {
    int format = 0;
    size_t start = 0;
    while (start <= word.size()) {
        size_t comma = word.find(',', start);
        size_t end = comma == std::string::npos ? word.size() : comma;
        std::string token = word.substr(start, end - start);
        if (token == "datetime") {
            format |= CLog::kFormatDateTime;
        } else if (token == "time") {
            format |= CLog::kFormatTime;
        }
        // Without a further comma, end is the word's size, so start moves past it and the loop
        // stops: for "time", end is 4 and start becomes 5.
        start = end + 1;
    }
    return format;
}

// The keys of one section of the log configuration; only the first word of a value counts.
class ConfigSection {
public:
    ConfigSection(const comn::IniFile& ini, const char* name) : section_(ini.findSection(name)) {}

    bool word(const char* key, std::string& out) const {
        const comn::IniFile::Entry* entry = section_ ? section_->findEntry(key) : nullptr;
        if (!entry) {
            return false;
        }
        out = comn::firstWord(entry->value);
        return true;
    }

    // A missing key counts as disabled, and so does any other spelling, such as "True" or "yes".
    bool enabled() const {
        std::string w;
        return word("Enabled", w) && (w == "true" || w == "1");
    }

    int level() const {
        std::string w;
        return word("Level", w) ? levelFromName(w) : CLog::kAll;
    }

    int format() const {
        std::string w;
        return word("Format", w) ? formatFromWord(w) : 0;
    }

    int integer(const char* key, int def) const {
        std::string w;
        int value = def;
        if (word(key, w)) {
            comn::fromString(w, value);
        }
        return value;
    }

private:
    // Points into the IniFile given to the constructor, which must outlive this object. Null when
    // the section is absent; every getter then falls back to its default.
    const comn::IniFile::Section* section_;
};

}  // namespace

void CLog::logV(int level, const char* fmt, va_list args) {
    char stack[kStackLineSize];
    char* buffer = stack;
    int length = formatV(&buffer, sizeof(stack), fmt, args);
    // The message is dropped. The buffer is still the stack array here, so there is nothing to
    // free.
    if (length < 0) {
        return;
    }
    write(level, buffer, length);
    if (buffer != stack) {
        free(buffer);
    }
}

// A macro, because va_start has to run in the variadic function itself. It expands to several
// statements, so it must stand inside a braced body.
#define MT_LOG_AT(level)          \
    va_list args;                 \
    va_start(args, fmt);          \
    logV((level), fmt, args);     \
    va_end(args)

void CLog::debug(const char* fmt, ...) { MT_LOG_AT(kDebug); }
void CLog::info(const char* fmt, ...) { MT_LOG_AT(kInfo); }
void CLog::warning(const char* fmt, ...) { MT_LOG_AT(kWarning); }
void CLog::error(const char* fmt, ...) { MT_LOG_AT(kError); }
void CLog::fatal(const char* fmt, ...) { MT_LOG_AT(kFatal); }
void CLog::log(int level, const char* fmt, ...) { MT_LOG_AT(level); }

#undef MT_LOG_AT

void CLog::write(int level, const char* text, int length) {
    if (!text || length < 0) {
        return;
    }
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    for (int slot = 0; slot < kKindCount; ++slot) {
        // A slot set to kWarning (3) takes levels 3, 4 and 5. The length travels with the text, so
        // the built-in writers need no terminating zero.
        if (s.writers[slot] && s.levels[slot] <= level) {
            s.writers[slot]->write(level, text, length, s.formats[slot]);
        }
    }
}

int CLog::setWriter(int kind, int level, int format) {
    if (kind == kNone) {
        return av::result::kOk;
    }
    if (kind != kConsole && kind != kFile && kind != kDebugger) {
        return av::result::kInvalid;
    }
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    // The new writer is complete before it replaces the old one. Two file writers may therefore
    // have the same path open for a moment, both in append mode.
    std::unique_ptr<Writer> writer;
    if (kind == kConsole) {
        writer.reset(new detail::LogWriter(&CLog::consoleWrite));
    } else if (kind == kDebugger) {
        writer.reset(new detail::LogWriter(&CLog::debuggerWrite));
    } else {
        const std::string name = s.fileName.empty() ? std::string("app.log") : s.fileName;
        std::unique_ptr<detail::FileLogWriter> file(new detail::FileLogWriter(name.c_str()));
        // The constructor has already opened the file with the default limits; the lock is still
        // held, so no message is written before these apply.
        file->setLimits(megabytesToBytes(s.maxSizeMB), s.rollCount);
        writer = std::move(file);
    }
    s.writers[kind] = std::move(writer);
    s.levels[kind] = level;
    s.formats[kind] = format;
    return av::result::kOk;
}

void CLog::setCallback(WriteFunc func) {
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    if (func) {
        s.writers[kCallback].reset(new detail::LogWriter(func));
    } else {
        s.writers[kCallback].reset();
    }
    // Level 0 leaves the selection to the function, which receives each message's level as an
    // argument.
    s.levels[kCallback] = 0;
    s.formats[kCallback] = 0;
}

int CLog::setFile(const char* path, int maxSizeMB, int rollCount) {
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    s.fileName = (path && *path) ? path : "app.log";
    // 0 becomes 10 and 5000 becomes 4095.
    s.maxSizeMB = maxSizeMB <= 0 ? kDefaultFileSizeMB : (maxSizeMB > kMaxFileSizeMB ? kMaxFileSizeMB : maxSizeMB);
    s.rollCount = rollCount <= 0 ? kDefaultRollCount : rollCount;
    // The cast gives null for an empty slot; the values are then only stored for a later
    // setWriter.
    if (auto* file = dynamic_cast<detail::FileLogWriter*>(s.writers[kFile].get())) {
        file->open(s.fileName.c_str());
        file->setLimits(megabytesToBytes(s.maxSizeMB), s.rollCount);
    }
    return av::result::kOk;
}

void CLog::removeWriters() {
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    for (auto& writer : s.writers) {
        writer.reset();
    }
}

// The lock is held across both steps, so no other thread can install a writer between the removal
// and the clearing of the settings.
void CLog::reset() {
    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    removeWriters();
    s.maxSizeMB = kDefaultFileSizeMB;
    s.rollCount = kDefaultRollCount;
    for (int i = 0; i < kKindCount; ++i) {
        s.levels[i] = 0;
        s.formats[i] = 0;
    }
    s.fileName.clear();
}

int CLog::loadConfig(const char* iniPath) {
    if (!iniPath || !*iniPath) {
        return av::result::kOk;
    }
    // Read before the lock is taken, so disk access does not hold up logging threads, and a failed
    // load returns before any state changes.
    comn::IniFile ini;
    if (!ini.load(iniPath)) {
        return av::result::kNotFound;
    }

    LoggerState& s = state();
    comn::AutoLock guard(s.lock);
    // Also drops an installed callback, which no section brings back. Messages from other threads
    // wait on the lock until the new writers are in place.
    removeWriters();

    ConfigSection console(ini, "Console");
    if (console.enabled()) {
        setWriter(kConsole, console.level(), console.format());
    }

    ConfigSection debugger(ini, "Debug");
    if (debugger.enabled()) {
        setWriter(kDebugger, debugger.level(), debugger.format());
    }

    ConfigSection file(ini, "File");
    // word leaves its output alone when the key is absent, so the name stored earlier stays in
    // force; size and roll count fall back the same way.
    std::string fileName = s.fileName;
    file.word("FileName", fileName);
    // Must precede setWriter, which reads the stored values. The file slot is empty here, so this
    // opens nothing, and the settings are kept even when the section is disabled.
    setFile(fileName.c_str(), file.integer("MaxSize", s.maxSizeMB), file.integer("RollCount", s.rollCount));
    if (file.enabled()) {
        setWriter(kFile, file.level(), file.format());
    }

    // A "Syslog" section installs nothing: there is no system-log writer.
    return av::result::kOk;
}

int CLog::formatV(char** buffer, int size, const char* fmt, va_list args) {
    return comn::formatV(buffer, size, fmt, args);
}

namespace {

// Fills `buffer` with the local time, with or without the date; milliseconds unpadded.
const char* makeStamp(char* buffer, bool withDate) {
    comn::DateTime now = comn::DateTime::now();
    if (withDate) {
        now.formatWithMilliseconds(buffer, kStampSize);
    } else {
        struct tm t = now.toLocalTime();
        // Seven milliseconds after 09:05:03 gives "09:05:03.7": the last part is a count of
        // milliseconds, not a decimal fraction.
        snprintf(buffer, kStampSize, "%02d:%02d:%02d.%d", t.tm_hour, t.tm_min, t.tm_sec, now.getMilliseconds());
    }
    return buffer;
}

}  // namespace

const char* CLog::dateTimeStamp() {
    // Separate from the buffer in timeStamp, so neither function overwrites the other's text.
    thread_local char buffer[kStampSize];
    return makeStamp(buffer, true);
}

const char* CLog::timeStamp() {
    thread_local char buffer[kStampSize];
    return makeStamp(buffer, false);
}

const char* CLog::levelName(int level) {
    // log accepts any int, so the level is clamped before it serves as an array index: 9 becomes
    // 5.
    if (level < 0) {
        level = 0;
    } else if (level >= kLevelCount) {
        level = kLevelCount - 1;
    }
    return kLevelNames[level];
}

void CLog::consoleWrite(int level, const char* text, int length, int format) {
    const char* stamp = stampFor(format);
    if (stamp) {
        fprintf(stdout, "%s %s | %.*s", stamp, levelName(level), length, text);
    } else {
        fwrite(text, 1, static_cast<size_t>(length), stdout);
    }
    // Standard output may be buffered, above all when redirected; flushing makes each message
    // appear at once.
    fflush(stdout);
}

void CLog::debuggerWrite(int level, const char* text, int length, int format) {
    const char* stamp = stampFor(format);
    if (!stamp) {
        fwrite(text, 1, static_cast<size_t>(length), stderr);
        return;
    }
    char stack[kStackLineSize];
    char* line = stack;
    // Stamp and text are joined first so that they go out in one fwrite. The stamp adds length, so
    // a message that fitted the stack in logV may need the heap here.
    int n = formatInto(&line, sizeof(stack), "%s %s | %.*s", stamp, levelName(level), length, text);
    if (n > 0) {
        fwrite(line, 1, static_cast<size_t>(n), stderr);
    }
    if (line != stack) {
        free(line);
    }
}

namespace detail {

void LogWriter::write(int level, const char* text, int length, int format) {
    if (func_) {
        func_(level, text, length, format);
    }
}

// A null path becomes an empty one, which openFile refuses. A failed open is not reported here;
// write tries again.
FileLogWriter::FileLogWriter(const char* path) : path_(path ? path : "") {
    if (!path_.empty()) {
        openFile();
    }
}

FileLogWriter::~FileLogWriter() { close(); }

bool FileLogWriter::open(const char* path) {
    if (!path) {
        return false;
    }
    close();
    // Stored before the attempt, so if opening fails, later writes retry the new path and not the
    // old one.
    path_ = path;
    return openFile();
}

void FileLogWriter::setLimits(uint32_t maxSize, int rollCount) {
    // A limit of 1 rolls after every message that writes something. New limits take effect at the
    // next write, not at once.
    maxSize_ = maxSize == 0 ? 1 : maxSize;
    rollCount_ = rollCount < 1 ? 1 : rollCount;
}

bool FileLogWriter::openFile() {
    if (path_.empty()) {
        return false;
    }
    std::string dir = comn::getDirectory(path_);
    if (dir != path_ && !dir.empty() && !comn::fileExists(dir) && !comn::makeDirectories(dir)) {
        return false;
    }
    // Close-on-exec: a child process of the host must not inherit the log file.
    file_ = fopen(path_.c_str(), "abe");
    if (!file_) {
        return false;
    }
    // Counting starts from the bytes already on disk, so a file left by an earlier run counts
    // towards the limit.
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && st.st_size > 0) {
        size_ = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
    } else {
        size_ = 0;
    }
    return true;
}

void FileLogWriter::close() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

void FileLogWriter::write(int level, const char* text, int length, int format) {
    // The file is closed after a roll or a failed open, so this is where it is opened again. If
    // that fails, this message is dropped and the next one retries.
    if (!file_ && !openFile()) {
        return;
    }
    const char* stamp = stampFor(format);
    long written = 0;
    if (stamp) {
        written = fprintf(file_, "%s %s | %.*s", stamp, CLog::levelName(level), length, text);
    } else {
        written = static_cast<long>(fwrite(text, 1, static_cast<size_t>(length), file_));
    }
    fflush(file_);
    if (written > 0) {
        // Summed in 64 bits: 4293918719 + 2000000 would wrap to 951423 in 32 bits and the file
        // would seem small again.
        uint64_t total = static_cast<uint64_t>(size_) + static_cast<uint64_t>(written);
        size_ = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    }
    // Checked after writing, so a message is never split between files and a file may exceed the
    // limit by part of its last message.
    if (size_ >= maxSize_) {
        roll();
    }
}

void FileLogWriter::roll() {
    // Leaves file_ null, so the next write opens the path anew and openFile sets size_ again.
    close();
    auto numbered = [this](int i) { return path_ + "." + std::to_string(i); };
    remove(numbered(rollCount_).c_str());
    // Runs from the highest number down so that no file is overwritten before it has moved. With a
    // count of 3: .3 is removed, .2 becomes .3, .1 becomes .2. Missing files just make a rename
    // fail, which is harmless.
    for (int i = rollCount_ - 1; i >= 1; --i) {
        rename(numbered(i).c_str(), numbered(i + 1).c_str());
    }
    rename(path_.c_str(), numbered(1).c_str());
}

}  // namespace detail
