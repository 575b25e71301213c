#include "FfmpegLogRoute.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Log.h"
#include "StringUtil.h"

namespace ffmpeg {

namespace {

// Answered by a route of any library: its argument is an int* that receives the route's rank.
const char kProbeFormat[] = "log route probe %p\n";
// Finer than any level FFmpeg prints, so FFmpeg's default callback drops the probe.
constexpr int kProbeLevel = AV_LOG_TRACE + 8;

// A piece of a line longer than this is logged without waiting for its line end.
constexpr size_t kMaxPendingLine = 4096;
// FFmpeg's own callback formats into a buffer of this size.
constexpr int kLineSize = 1024;

struct RouteState {
    std::atomic<int> owner{LogRoute::kNone};  // this library's rank, once it took the route
    std::mutex lock;                          // guards copyPath
    std::string copyPath;
};

// Never destroyed: FFmpeg may log from threads that outlive static destruction.
RouteState& state() {
    static RouteState* s = new RouteState;
    return *s;
}

// A line's pieces, gathered per thread until the line ends.
struct PendingLine {
    std::string text;
    int level = AV_LOG_TRACE;  // the most severe level among its pieces
    int printPrefix = 1;       // the next piece starts a line: FFmpeg puts its context before it
};

void emit(PendingLine& pending) {
    if (pending.text.empty()) {
        return;
    }
    if (pending.text.back() != '\n') {
        pending.text += '\n';
    }
    CLog::write(LogRoute::loggerLevel(pending.level), pending.text.c_str(), static_cast<int>(pending.text.size()));
    pending.text.clear();
    pending.level = AV_LOG_TRACE;
}

void copyToFile(int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    std::string path;
    {
        RouteState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        path = s.copyPath;
    }
    if (path.empty()) {
        return;
    }
    char stack[2048];
    char* text = stack;
    const int length = comn::formatV(&text, sizeof(stack), format, args);
    if (length > 0) {
        comn::writeFile(text, static_cast<size_t>(length), path.c_str(), true);
    }
    if (text != stack) {
        free(text);
    }
}

void route(void* context, int level, const char* format, va_list args) {
    if (format && std::strcmp(format, kProbeFormat) == 0) {
        int* rank = va_arg(args, int*);
        const int own = state().owner;
        if (rank && *rank < own) {
            *rank = own;
        }
        return;
    }
    if (!format || level > av_log_get_level()) {
        return;
    }
    va_list forCopy;
    va_copy(forCopy, args);
    copyToFile(level, format, forCopy);
    va_end(forCopy);

    thread_local PendingLine pending;
    char piece[kLineSize];
    av_log_format_line2(context, level, format, args, piece, sizeof(piece), &pending.printPrefix);
    pending.text += piece;
    pending.level = std::min(pending.level, level);
    if (pending.printPrefix || pending.text.size() > kMaxPendingLine) {
        emit(pending);
    }
}

}  // namespace

bool LogRoute::install(Owner owner) {
    const Owner current = holder();
    if (current >= owner) {
        return current == owner;
    }
    state().owner = owner;
    av_log_set_callback(&route);
    return true;
}

LogRoute::Owner LogRoute::holder() {
    int rank = kNone;
    av_log(nullptr, kProbeLevel, kProbeFormat, &rank);
    return static_cast<Owner>(rank);
}

void LogRoute::copyWarningsTo(const char* path) {
    RouteState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.copyPath = path ? path : "";
}

int LogRoute::loggerLevel(int ffmpegLevel) {
    if (ffmpegLevel <= AV_LOG_FATAL) {
        return CLog::kFatal;
    }
    if (ffmpegLevel <= AV_LOG_ERROR) {
        return CLog::kError;
    }
    if (ffmpegLevel <= AV_LOG_WARNING) {
        return CLog::kWarning;
    }
    return CLog::kDebug;
}

}  // namespace ffmpeg
