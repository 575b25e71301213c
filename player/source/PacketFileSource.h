#pragma once

// Plays a recorded-packet file: a data file whose name ends in ".pkt" and, beside it, its
// index (the same name plus ".idx"). The data file is a sequence of records, each a 32-byte
// little-endian header and a body: first the format record (type 1, the media-format JSON),
// then one packet record (type 2) per packet as the player received it. The index gives the
// duration, the seek positions, and lets the duration follow a file that is still being
// written.
//
// Threading: every operation runs on the player's command thread except getDuration, which
// hosts may call from any thread while the command thread reads (the duration is atomic).
// Another process may append to both files at the same time: only whole records and whole
// index entries are taken.
//
// Results: open answers 0, 2 (index or data file missing) or 9 (format record missing,
// unreadable or rejected); after a failure the source is not open. seek answers 0 or 34 (no
// entry at or after the target); read 0 with a packet, -11 for a record that is skipped,
// AVERROR_EOF at the end or at a truncated record, 2 when not open.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FileUtil.h"
#include "MediaFormat.h"
#include "MediaSource.h"
#include "PacketIndex.h"

namespace av {

class PacketFileSource : public MediaSource {
public:
    static constexpr size_t kHeaderSize = 32;
    static constexpr uint32_t kFormatRecord = 1;
    static constexpr uint32_t kPacketRecord = 2;
    // A format record is a short JSON text; a longer one is a damaged file, not a format.
    static constexpr uint32_t kMaxFormatBody = 1u << 20;

    PacketFileSource() = default;
    ~PacketFileSource() override;

    int open(const std::string& url, const std::string& params) override;
    void close() override;
    bool isOpen() override;

    bool getFormat(MediaFormat& format) override;
    // Milliseconds, from the index, 0 .. INT32_MAX; grows while a growing file is read.
    int getDuration() override;

    int play() override;
    int pause() override;
    void stop() override;
    // Always 2 (playing).
    int getState() override;

    bool isSeekable() override;
    // Positions at the last video key frame at or before the target (`offset` microseconds
    // after the first entry), so decoding starts at a whole GOP; at the entry `find` gives
    // when no video key frame lies at or before the target. 34 past the last entry.
    int seek(int64_t offset) override;
    int64_t getTime() override;

    int setScale(float scale) override;
    double getScale() override;

    // Records of streams other than 0 and 1 are skipped (-11), as is any record that is not a
    // packet record. A packet with flags reloads the index and updates the duration.
    int read(AVPacket& packet) override;
    void interrupt() override;
    bool isLive() override;
    bool control(int command, int value) override;

private:
    // Reads the format record at the start of the data file into format_; 0 or 9.
    int readFormatRecord();
    // Bytes of the data file after the current position; -1 when unknown.
    int64_t bytesLeft();
    // Takes the index's duration as the media's.
    void updateDuration();

    PacketIndex index_;
    comn::FilePtr file_;
    int64_t lastTime_ = 0;
    MediaFormat format_;  // its duration is duration_ms_
    std::atomic<int32_t> duration_ms_{0};
};

}  // namespace av
