#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// The logger of one library. Every shared library compiles the foundation into itself with
// hidden visibility, so each has its own logger state; nothing here is exported.
//
// Threading: every member may be called from any thread. All state and every writer call are
// guarded by one recursive lock; CLog::write holds it while it calls the writers, so lines
// from different threads never interleave. Messages are formatted on the caller's stack
// before the lock is taken. A writer installed through setCallback runs under that lock.
//
// A logger starts with no writers: nothing is written until a library configures it.
// No line ending is ever added: messages carry their own "\n".
class CLog {
public:
    // Levels; a writer slot writes every message whose level is not below the slot's level.
    enum Level { kAll = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4, kFatal = 5 };

    // Writer slots.
    enum Kind { kConsole = 0, kNone = 1, kFile = 2, kDebugger = 3, kCallback = 4, kKindCount = 5 };

    // Format flags of a slot. With both bits set the date-time stamp wins; 0 writes the bare text.
    enum Format { kFormatDateTime = 1, kFormatTime = 2 };

    // Shape of a writer function and of the caller's callback.
    typedef void (*WriteFunc)(int level, const char* text, int length, int format);

    // A writer of one slot; owned by the logger once installed.
    class Writer {
    public:
        virtual ~Writer() {}
        virtual void write(int level, const char* text, int length, int format) = 0;
    };

    virtual ~CLog() {}

    static void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void logV(int level, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

    // Hands the text to every installed slot whose level is not above `level`, slots 0 to 4 in order.
    static void write(int level, const char* text, int length);

    // Installs a new writer for kind 0 (console, standard output), 2 (file, on the current file
    // name, maximum size and roll count; "app.log" when no name is set) or 3 (debugger output,
    // standard error), replacing the slot's previous writer, and stores its level and format.
    // Kind 1 changes nothing. Result: 0 (kOk), or 22 (kInvalid) for any other kind.
    static int setWriter(int kind, int level, int format);

    // The writer of a library that has no log configuration: every level once, to standard
    // error (debugger output), with the given format; slot 0 is left as it is.
    static void setFallbackWriter(int format) { setWriter(kDebugger, kAll, format); }

    // Installs the caller's function in slot 4 with level 0 and format 0 (null removes it).
    static void setCallback(WriteFunc func);

    // Stores the log file name (null or empty: "app.log"), the maximum size in megabytes and the
    // roll count (0 or less: 10 and 2). The size is clamped to kMaxFileSizeMB. An installed file
    // writer reopens on the new path with the new limits. Result: 0.
    static int setFile(const char* path, int maxSizeMB, int rollCount);

    // Deletes every slot's writer.
    static void removeWriters();

    // removeWriters, then size 10 MB, roll count 2, levels, formats and file name cleared.
    static void reset();

    // Configures the logger from an ini file with sections "Console", "Debug", "File" and
    // "Syslog" (keys "Enabled", "Level", "Format"; "File" also "FileName", "MaxSize",
    // "RollCount"). Replaces all writers at once. Result: 0; 0 with nothing changed for a null
    // or empty path; 2 (kNotFound) with nothing changed when the file cannot be read.
    static int loadConfig(const char* iniPath);
    static int setup(const char* iniPath) { return loadConfig(iniPath); }

    // The message formatter (same rule as comn::formatV): formats into *buffer of `size` bytes;
    // when the text does not fit, *buffer is replaced by a malloc'ed buffer that the caller
    // frees with free() when it differs from its own. Result: the text length, or -1 on a
    // formatting error (then *buffer is left as it was).
    static int formatV(char** buffer, int size, const char* fmt, va_list args);

    // The current local time as "%04d-%02d-%02d %02d:%02d:%02d.%d" and "%02d:%02d:%02d.%d"
    // (milliseconds not padded). The text lives in a per-thread buffer, valid until the next
    // call of the same function on the same thread.
    static const char* dateTimeStamp();
    static const char* timeStamp();

    // Level name: "all" below 0, "fatal" above 5.
    static const char* levelName(int level);

    // The writer functions of the console and debugger-output slots.
    static void consoleWrite(int level, const char* text, int length, int format);
    static void debuggerWrite(int level, const char* text, int length, int format);

    static const int kDefaultFileSizeMB = 10;
    static const int kDefaultRollCount = 2;
    // Largest size whose byte count still fits the writer's 32-bit size, so it never wraps to 0.
    static const int kMaxFileSizeMB = 4095;

private:
    CLog() {}
};

namespace detail {

// A writer that calls one function (the console, debugger output or a caller's callback).
class LogWriter : public CLog::Writer {
public:
    explicit LogWriter(CLog::WriteFunc func) : func_(func) {}
    void write(int level, const char* text, int length, int format) override;

private:
    CLog::WriteFunc func_;
};

// Appends lines to a log file and rolls it over into path.1 ... path.N once it reaches the
// maximum size. Used only under the logger's lock.
class FileLogWriter : public CLog::Writer {
public:
    static const uint32_t kDefaultMaxSize = 10u * 1024 * 1024;

    explicit FileLogWriter(const char* path);
    ~FileLogWriter() override;

    FileLogWriter(const FileLogWriter&) = delete;
    FileLogWriter& operator=(const FileLogWriter&) = delete;

    // Closes the open file, creates the path's directories and opens the path for appending.
    // False for a null path or when the file cannot be opened (a later write retries).
    bool open(const char* path);

    // Maximum size in bytes (0 is taken as 1) and roll count (below 1 is taken as 1).
    void setLimits(uint32_t maxSize, int rollCount);

    void write(int level, const char* text, int length, int format) override;

    // Drops path.N, renames path.i to path.(i+1) for i = N-1 .. 1 and the path to path.1.
    void roll();

private:
    bool openFile();
    void close();

    std::string path_;
    uint32_t maxSize_ = kDefaultMaxSize;
    int rollCount_ = 2;
    FILE* file_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace detail
