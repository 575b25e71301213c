#pragma once

// Reading back what the player recorded, with FFmpeg's own demuxer and decoders, and feeding a
// recording sink from a real file through the player's FFmpeg source.

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaFormat.h"

namespace recordtest {

struct RecordingCheck {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int packets = 0;        // video packets in the file
    int decoded = 0;        // pictures decoded from them
    int decodeErrors = 0;   // refused packets and pictures flagged corrupt
    bool firstIsKey = false;
    int keyPackets = 0;     // packets the container marks as sync samples
    int keyPictures = 0;    // pictures the decoder reports as key frames
    bool hasAudio = false;
};

// Demuxes and decodes the file's video stream completely.
RecordingCheck checkRecording(const std::string& path);

// Everything the player's FFmpeg source reads from a file, as the player hands it on.
struct SourceRead {
    bool opened = false;
    av::MediaFormat format;
    std::vector<std::shared_ptr<AVPacket>> packets;  // decoding order, times in microseconds
};
SourceRead readWithSource(const std::string& path);

// The index of the first video packet (decoding order) whose decoding time is at or after t.
size_t firstVideoAtOrAfter(const SourceRead& read, int64_t t_us);

}  // namespace recordtest
