#include "PSMuxer.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "NalUnits.h"

namespace av {

namespace {

constexpr uint64_t kTimestampMask = (uint64_t(1) << 33) - 1;  // 33-bit MPEG clock

constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderStartCode = 0x000001BB;
constexpr uint32_t kPsmStartCode = 0x000001BC;
constexpr uint32_t kPesStartCodePrefix = 0x000001;

constexpr unsigned kScrExtension = 267;      // fixed value peers expect
constexpr unsigned kPackStuffingLength = 6;  // the date-time bytes
constexpr int kPesHeaderDataLength = 10;     // PTS and DTS, 5 bytes each
constexpr int kPesLengthAfterField = 3 + kPesHeaderDataLength;  // flags + header data
constexpr unsigned kPStdBufferSizeBound = 32;

// Big-endian bit writer: fields are packed most significant bit first through a 64-bit
// accumulator and emptied to the buffer a byte at a time.
class BitWriter {
public:
    explicit BitWriter(comn::ByteBuffer& out) : m_out(out) {}
    ~BitWriter() { flush(); }

    // The low `bits` bits of value (bits <= 32).
    void put(unsigned bits, uint64_t value)
    {
        m_acc = (m_acc << bits) | (value & ((uint64_t(1) << bits) - 1));
        m_bits += bits;
        while (m_bits >= 8) {
            m_bits -= 8;
            pushByte(uint8_t(m_acc >> m_bits));
        }
    }

    // Pads the last byte with zero bits.
    void flush()
    {
        if (m_bits > 0) {
            pushByte(uint8_t(m_acc << (8 - m_bits)));
            m_bits = 0;
        }
        m_acc = 0;
    }

    // A 33-bit timestamp as 3 + 15 + 15 bits, each followed by a marker bit.
    void putTimestamp(uint64_t ts)
    {
        put(3, ts >> 30);
        put(1, 1);
        put(15, ts >> 15);
        put(1, 1);
        put(15, ts);
        put(1, 1);
    }

private:
    void pushByte(uint8_t byte)
    {
        unsigned size = m_out.size();
        if (m_out.resize(size + 1)) m_out.data()[size] = byte;
    }

    comn::ByteBuffer& m_out;
    uint64_t m_acc = 0;
    unsigned m_bits = 0;
};

std::tm localNow()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

uint64_t mask33(int64_t ts)
{
    return uint64_t(ts) & kTimestampMask;
}

}  // namespace

PSMuxer::PSMuxer() : m_clock(localNow) {}

bool PSMuxer::init(int videoCodec, int audioCodec)
{
    if (videoCodec < 1 && audioCodec < 1) return false;
    m_videoCodec = videoCodec;
    m_audioCodec = audioCodec;
    m_headersWritten = false;
    return true;
}

uint8_t PSMuxer::streamTypeOf(int codec)
{
    switch (codec) {
    case AV_CODEC_ID_MPEG2VIDEO: return 0x02;
    case AV_CODEC_ID_MPEG4: return 0x10;
    case AV_CODEC_ID_H264: return 0x1B;
    case AV_CODEC_ID_HEVC: return 0x24;
    case AV_CODEC_ID_PCM_MULAW: return 0x91;
    case AV_CODEC_ID_PCM_ALAW: return 0x90;
    case AV_CODEC_ID_MP3: return 0x04;
    case AV_CODEC_ID_AAC: return 0x0F;
    case AV_CODEC_ID_AC3: return 0x81;
    default: return 0;
    }
}

void PSMuxer::appendBytes(const uint8_t* data, size_t size)
{
    unsigned used = m_buffer.size();
    if (size == 0 || !m_buffer.resize(used + unsigned(size))) return;
    std::memcpy(m_buffer.data() + used, data, size);
}

void PSMuxer::writePackHeader(int64_t scr90k)
{
    std::tm now = m_clock ? m_clock() : localNow();
    BitWriter bits(m_buffer);
    bits.put(32, kPackStartCode);
    bits.put(2, 0x1);
    bits.putTimestamp(mask33(scr90k));
    bits.put(9, kScrExtension);
    bits.put(1, 1);
    bits.put(22, 0);  // program_mux_rate
    bits.put(2, 0x3);
    bits.put(5, 0x1F);
    bits.put(3, kPackStuffingLength);
    // tm_year counts from 1900: year - 100 is the year within the century after 2000.
    bits.put(8, unsigned(now.tm_year + 1900 - 100));
    bits.put(8, unsigned(now.tm_mon + 1));
    bits.put(8, unsigned(now.tm_mday));
    bits.put(8, unsigned(now.tm_hour));
    bits.put(8, unsigned(now.tm_min));
    bits.put(8, unsigned(now.tm_sec));
}

void PSMuxer::writeSystemHeader()
{
    BitWriter bits(m_buffer);
    bits.put(32, kSystemHeaderStartCode);
    bits.put(16, 9);  // header_length: bytes after this field
    bits.put(1, 1);
    bits.put(22, 0);  // rate_bound
    bits.put(1, 1);
    bits.put(6, 0);   // audio_bound
    bits.put(1, 0);   // fixed_flag
    bits.put(1, 0);   // CSPS_flag
    bits.put(1, 0);   // system_audio_lock_flag
    bits.put(1, 0);   // system_video_lock_flag
    bits.put(1, 1);
    bits.put(5, 1);   // video_bound
    bits.put(1, 0);   // packet_rate_restriction_flag
    bits.put(7, 0x7F);
    bits.put(8, kVideoStreamId);
    bits.put(2, 0x3);
    bits.put(1, 1);   // P-STD_buffer_bound_scale
    bits.put(13, kPStdBufferSizeBound);
}

void PSMuxer::writePsm()
{
    unsigned entries = (m_videoCodec > 0 ? 1 : 0) + (m_audioCodec > 0 ? 1 : 0);
    BitWriter bits(m_buffer);
    bits.put(32, kPsmStartCode);
    bits.put(16, 4 * entries + 10);
    bits.put(1, 1);   // current_next_indicator
    bits.put(2, 0x3);
    bits.put(5, 0);   // version
    bits.put(7, 0x7F);
    bits.put(1, 1);
    bits.put(16, 0);  // program_stream_info_length
    bits.put(16, 4 * entries);
    if (m_videoCodec > 0) {
        bits.put(8, streamTypeOf(m_videoCodec));
        bits.put(8, kVideoStreamId);
        bits.put(16, 0);
    }
    if (m_audioCodec > 0) {
        bits.put(8, streamTypeOf(m_audioCodec));
        bits.put(8, kAudioStreamId);
        bits.put(16, 0);
    }
    bits.put(32, 0);  // CRC_32, not computed
}

void PSMuxer::writePes(uint8_t streamId, int payloadSize, int64_t pts90k, int64_t dts90k)
{
    BitWriter bits(m_buffer);
    bits.put(24, kPesStartCodePrefix);
    bits.put(8, streamId);
    bits.put(16, unsigned(payloadSize + kPesLengthAfterField));
    bits.put(8, 0x80);
    bits.put(2, 0x3);  // PTS and DTS present
    bits.put(6, 0);
    bits.put(8, kPesHeaderDataLength);
    bits.put(4, 0x3);
    bits.putTimestamp(mask33(pts90k));
    bits.put(4, 0x1);
    bits.putTimestamp(mask33(dts90k));
}

void PSMuxer::splitPes(uint8_t streamId, const uint8_t* data, int size, int64_t pts90k, int64_t dts90k)
{
    while (size > 0) {
        int chunk = size < kMaxPesPayload ? size : kMaxPesPayload;
        writePes(streamId, chunk, pts90k, dts90k);
        appendBytes(data, size_t(chunk));
        data += chunk;
        size -= chunk;
    }
}

bool PSMuxer::muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts90k, int64_t dts90k,
                       const uint8_t** outData, int* outSize)
{
    if (!data || size < 1) return false;
    m_buffer.clear();
    if (keyFrame) {
        m_headersWritten = true;
        writePackHeader(dts90k);
        writeSystemHeader();
        writePsm();
        // Each NAL unit (parameter sets, SEI, slices) in PES packets of its own.
        unsigned pos = 0;
        unsigned total = unsigned(size);
        for (;;) {
            int next = findStartCode(data + pos, total - pos, 4);
            if (next < 0) break;
            splitPes(kVideoStreamId, data + pos, next, pts90k, dts90k);
            pos += unsigned(next);
        }
        splitPes(kVideoStreamId, data + pos, int(total - pos), pts90k, dts90k);
    } else {
        splitPes(kVideoStreamId, data, size, pts90k, dts90k);
    }
    if (outData) *outData = m_buffer.data();
    if (outSize) *outSize = int(m_buffer.size());
    return true;
}

bool PSMuxer::muxAudio(const uint8_t* data, int size, int64_t pts90k, const uint8_t** outData,
                       int* outSize)
{
    if (m_audioCodec < 1 || !data || size < 1) return false;
    m_buffer.clear();
    if (!m_headersWritten) {
        // Audio ahead of the first key frame (or of an audio-only stream): the map must come
        // first, or a demuxer takes stream 0xC1 for MPEG audio.
        writePackHeader(pts90k);
        writeSystemHeader();
        writePsm();
        m_headersWritten = true;
    }
    splitPes(kAudioStreamId, data, size, pts90k, pts90k);
    if (outData) *outData = m_buffer.data();
    if (outSize) *outSize = int(m_buffer.size());
    return true;
}

}  // namespace av
