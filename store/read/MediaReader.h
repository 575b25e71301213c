#pragma once

// Reads a recording (file or stream) packet by packet for the merger: video as stream 0, audio as
// stream 1, timestamps in microseconds from the input's start (its earliest stream's, so the
// streams keep their offset from each other), H.264/H.265 video in Annex B
// form with the parameter sets in front of key frames.
//
// Threading: one thread at a time drives a reader; only interrupt() may come from another
// thread, to end a blocking open or read.

#include <cstdint>
#include <string>

#include "StoreMediaFormat.h"

struct AVPacket;

namespace av {

class MediaReader {
public:
    virtual ~MediaReader() = default;

    // 0; 40 when the input cannot be opened (also when interrupted); 28 when its streams cannot
    // be analysed. An open reader is closed first. params: "key=value;key=value" FFmpeg options.
    virtual int openReader(const std::string& url, const std::string& params) = 0;
    virtual void closeReader() = 0;
    virtual bool isReaderOpen() = 0;
    virtual bool getReaderFormat(StoreMediaFormat& out) = 0;
    // Milliseconds; 0 when unknown.
    virtual int getReaderDuration() = 0;
    // 2 when closed, else FFmpeg's answer.
    virtual int play() = 0;
    virtual int pause() = 0;
    virtual void stopReader() = 0;
    virtual int getReaderState() = 0;
    virtual bool isSeekable() = 0;
    // 2 when closed, else FFmpeg's answer.
    virtual int seek(int64_t ms) = 0;
    // The last timestamp handed out, microseconds.
    virtual int64_t getReaderTime() = 0;
    virtual int getFrameInterval() = 0;
    virtual float getSpeed() = 0;
    // 0 with a packet; 2 when closed; -11 for a packet of another stream (skipped, nothing
    // handed out); FFmpeg's negative codes at the end and on errors.
    virtual int readPacket(AVPacket* packet) = 0;
    virtual void interrupt() = 0;
    // The url names no existing file.
    virtual bool isLive() = 0;
};

}  // namespace av
