#pragma once

// A file recording: the compressed packets a player reads, written into a media file whose
// container follows the file name's extension (".mp4" gives MP4). Video is copied as it
// comes; audio is re-encoded to AAC.
//
// Threading: every operation may be called from any thread (the player's command thread or
// the application); the file itself is written on the sink's own writer thread. Packets are
// shared, never copied: the sink keeps a reference until it has written them. A packet's
// timestamps are in microseconds; stream index 0 is video, any other index audio.

#include <memory>
#include <string>

#include "MediaFormat.h"
#include "MtExport.h"

struct AVPacket;

namespace av {

class SORVAN_API FileMediaSink {
public:
    virtual ~FileMediaSink() {}

    // Starts recording under `file` (null: no file yet), closing a running recording first.
    // The file is created by the first packet that finds a name and a format with a codec.
    // False only when the writer thread cannot be started.
    virtual bool open(const char* file) = 0;

    // Writes the packets still queued, finishes the file (its trailer) and stops the writer.
    virtual void close() = 0;

    // Between open and close, also while no file could be created.
    virtual bool isOpen() = 0;

    // The media being recorded; a file opens with the format current at its first packet.
    virtual void setFormat(const MediaFormat& format) = 0;

    // Queues the packet for writing; an empty owner is ignored.
    virtual void onMediaPacket(const std::shared_ptr<AVPacket>& packet) = 0;

    // Media events do not concern the file; ignored.
    virtual void onMediaEvent(int type) = 0;

    // Switches to another file: the current one is finished at the next packet, which starts
    // the new one (null: no file). Answers 0 (kOk).
    virtual int setFile(const char* file) = 0;

    virtual std::string getFile() = 0;
};

}  // namespace av
