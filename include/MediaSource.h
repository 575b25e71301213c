#pragma once

// What a player reads compressed packets from.
//
// Threads: every operation runs on the player's command thread except interrupt(), which
// may come from any thread (the one that stops the player) and makes a blocking open or
// read give up as soon as it can, with an error.
//
// Results: 0 success; 2 not open; 9 a file header or format record is missing; 13 the
// connection failed; 19 no socket; 28 no stream information; 34 a seek target outside the
// media; 40 the media cannot be opened, or the operation is not supported. read() answers
// 0 with a packet, -11 when nothing is available yet, AVERROR_EOF at the end and any other
// negative value on error.
//
// Packets from read(): the caller owns and prepares the packet; the source makes it carry
// its own reference-counted data; stream_index is 0 for video and 1 for audio; pts and dts
// are in microseconds; flags keep FFmpeg's key-frame bit.

#include <cstdint>
#include <string>

#include "MediaFormat.h"
#include "MtExport.h"

struct AVPacket;

namespace av {

class SORVAN_API MediaSource {
public:
    virtual ~MediaSource() {}

    // params: "key=value;key=value" options of the source.
    virtual int open(const std::string& url, const std::string& params) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    virtual bool getFormat(MediaFormat& format) = 0;
    // Milliseconds; 0 or less when unknown or live.
    virtual int getDuration() = 0;

    virtual int play() = 0;
    virtual int pause() = 0;
    virtual void stop() = 0;
    // 0 stopped, 1 paused, 2 playing, as far as the source keeps a state.
    virtual int getState() = 0;

    virtual bool isSeekable() = 0;
    // offset in microseconds.
    virtual int seek(int64_t offset) = 0;
    // Timestamp (microseconds) of the last packet handed out.
    virtual int64_t getTime() = 0;

    virtual int setScale(float scale) = 0;
    virtual double getScale() = 0;

    virtual int read(AVPacket& packet) = 0;
    virtual void interrupt() = 0;
    // A live stream: no pacing by timestamps, no end.
    virtual bool isLive() = 0;
    // Implementation-defined command; false when not understood.
    virtual bool control(int command, int value) = 0;
};

}  // namespace av
