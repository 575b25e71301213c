#pragma once

#include <cstdint>
#include <string>

#include "MediaFormat.h"
#include "MediaSource.h"
#include "PacketQueue.h"

namespace av {

// The source of an input player: the host describes the media with an MFormat and pushes
// MPacket records; each is copied into a packet of its own and queued until the player's
// read loop takes it. The source never reports an end: after flush() read answers -11
// until packets come again.
//
// Threads: setFormat, input and flush run on the host's thread; read and the other
// operations on the player's command thread; interrupt on the thread that stops the
// player. The queue guards itself; the format is written by setFormat before the player
// opens and is not changed while it runs.
class InputMediaSource : public MediaSource {
public:
    InputMediaSource();
    ~InputMediaSource() override;

    // 0: the format comes from setFormat.
    int open(const std::string& url, const std::string& params) override;
    // Clears the format and drops every queued packet.
    void close() override;
    // The format names a video or an audio codec.
    bool isOpen() override;

    bool getFormat(MediaFormat& format) override;
    int getDuration() override;

    int play() override;
    int pause() override;
    void stop() override;
    int getState() override;

    bool isSeekable() override;
    // 0; pushed media cannot be repositioned.
    int seek(int64_t offset) override;
    int64_t getTime() override;

    int setScale(float scale) override;
    double getScale() override;

    // 0 with the oldest pushed packet (a new reference to its data); -11 when none came
    // within the read wait (kReadWaitMs) or an interrupt ended the wait.
    int read(AVPacket& packet) override;
    // Ends a read waiting for packets.
    void interrupt() override;
    bool isLive() override;
    bool control(int command, int value) override;

    // Takes the record's fields; fields it does not carry keep their values. Always 0.
    virtual int setFormat(const MFormat* format);
    // Copies the packet's bytes and queues them. False for a null record, or null data
    // with a non-zero size.
    virtual bool input(const MPacket* packet);
    // Drops every queued packet.
    virtual void flush();

    // Longest wait of one read on an empty queue.
    static constexpr unsigned kReadWaitMs = 20;
    // Changes that wait (PacketQueue::kInfinite: without limit); before the player reads.
    void setReadWait(unsigned ms) { readWaitMs_ = ms; }

private:
    unsigned readWaitMs_ = kReadWaitMs;
    PacketQueue queue_;
    MediaFormat format_;
};

}  // namespace av
