#pragma once

// FFmpeg's log messages (decoder complaints, libx264's information and statistics lines) go
// through the library's own logger instead of straight to standard error, so that the host's
// log configuration governs them: errors and warnings at their own level, information and
// FFmpeg's finer levels at debug level. FFmpeg's own level (av_log_set_level, "info" unless
// changed) still drops what is finer than it. Pieces of one line are joined before they are
// logged.
//
// FFmpeg has one log callback per process, while the engine, the store and the encoder each have
// a logger of their own. When several of them run in one process the route goes to the logger a
// host configures most directly: the engine's before the store's, the store's before the
// encoder's (which has no writers, so a host of the encoder alone sees none of FFmpeg's lines).
// Each library asks for the route when it starts; it takes the route from a library of a lower
// rank and leaves it to one of the same or a higher rank. The libraries find out who holds the
// route through FFmpeg's own log: a probe message that only a route of theirs answers.
//
// Threading: install and copyWarningsTo may be called from any thread, but not while another
// library starts (start-ups are not concurrent); the route itself runs on whatever thread FFmpeg
// logs from.

namespace ffmpeg {

class LogRoute {
public:
    // Who may hold the route; a higher rank takes it from a lower one.
    enum Owner { kNone = 0, kEncoder = 1, kStore = 2, kEngine = 3 };

    // Routes FFmpeg's log into this library's logger unless a route of the same or a higher rank
    // is in place. True when this library's logger gets FFmpeg's messages afterwards.
    static bool install(Owner owner);

    // The rank of the route in place, kNone when FFmpeg logs anywhere else.
    static Owner holder();

    // While this library holds the route, messages of warning level or more severe are also
    // appended to the file at path, as FFmpeg wrote them. Null or empty: no copy.
    static void copyWarningsTo(const char* path);

    // The logger level (CLog::Level) for a message of FFmpeg's level.
    static int loggerLevel(int ffmpegLevel);

private:
    LogRoute() = delete;
};

}  // namespace ffmpeg
