#pragma once

// A recording as a camera may send it, decoded from fuzz input for the writer and channel
// targets. Byte 0: bits 0-1 the file format (raw, TS, MP4, program stream), bit 2 H.265 instead
// of H.264, bit 3 with AAC audio. Then frames, each a flags byte (bit 0 key frame, bit 1 audio,
// bits 2-7 the time step in milliseconds) and a two-byte big-endian length before its bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "FuzzSupport.h"
#include "MediaFormat.h"

namespace fuzz {

struct RecordingInput {
    struct Frame {
        bool audio = false;
        bool key = false;
        int64_t pts_us = 0;
        std::string bytes;
    };

    // Keeps a run short enough for the fuzzer: frames past this are dropped.
    static constexpr size_t kMaxFrames = 64;

    int fileFormat = 0;
    int codec = AV_CODEC_ID_H264;
    bool audio = false;
    std::vector<Frame> frames;

    RecordingInput(const uint8_t* data, size_t size) {
        Bytes in(data, size);
        const uint8_t head = in.u8();
        fileFormat = head & 3;
        codec = head & 4 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        audio = (head & 8) != 0;
        int64_t pts_us = 0;
        while (in.left() > 0 && frames.size() < kMaxFrames) {
            Frame frame;
            const uint8_t flags = in.u8();
            const size_t length = size_t(in.u8()) << 8 | in.u8();
            frame.key = flags & 1;
            frame.audio = (flags & 2) != 0;
            pts_us += int64_t(flags >> 2) * 1000;
            frame.pts_us = pts_us;
            frame.bytes = in.take(length);
            if (!frame.bytes.empty()) frames.push_back(frame);
        }
    }

    // The host's description: size and rates as a camera reports them, no parameter sets.
    MFormat format() const {
        MFormat f;
        std::memset(&f, 0, sizeof(f));
        f.codec = codec;
        f.width = 320;
        f.height = 240;
        f.framerate = 25;
        if (audio) {
            f.audioCodec = AV_CODEC_ID_AAC;
            f.channels = 2;
            f.sampleRate = 44100;
        }
        return f;
    }

    static MPacket packet(const Frame& frame) {
        MPacket p;
        std::memset(&p, 0, sizeof(p));
        p.mediaIndex = frame.audio ? 1 : 0;
        p.data = reinterpret_cast<const uint8_t*>(frame.bytes.data());
        p.size = int32_t(frame.bytes.size());
        p.pts = frame.pts_us;
        p.flags = frame.key ? 1 : 0;
        return p;
    }
};

}  // namespace fuzz
