/*
 * Writes media frames to a file through stdio, either muxed into a program stream or, for video,
 * as bare bytes. In the program-stream writer a frame passes through m_decodeTimes, which calls
 * back writeTimedVideo or writeTimedAudio, at once or later; these convert to 90 kHz, let the
 * muxer build the block and hand it to writeBlock. Held frames still need m_file, so closing or
 * switching files flushes first. The raw writer has neither gate nor muxer and appends directly.
 */
#include "PsMediaWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
#include <libavutil/mathematics.h>
}

#include "AacHelper.h"
#include "SaturatingMath.h"
#include "StoreFormatUtil.h"

namespace av {

namespace {

constexpr int32_t kPsClockRate = 90000;     // program-stream timestamps are 90 kHz
constexpr unsigned kAdtsInitialRoom = 1024; // one AAC frame plus header, usually
constexpr int kAacLowComplexity = 1;        // FFmpeg's profile number of AAC LC

comn::FilePtr openForWriting(const char* path)
{
    if (!path || !*path) return nullptr;
    return comn::FilePtr(std::fopen(path, "wb"));
}

// Truncates to whole seconds: at 90 kHz, 9000 to 369000 is 360000 ticks, so 4; one tick less gives
// 3. A negative first value, as before any video, gives 0. The subtraction saturates because the
// timestamps come from the caller unchecked.
int64_t wholeSeconds(int64_t first, int64_t last, int32_t clockRate)
{
    if (first < 0) return 0;
    return util::saturatingSub(last, first) / (clockRate > 0 ? clockRate : kPsClockRate);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Program stream

PsMediaWriter::PsMediaWriter() : m_decodeTimes(*this, kPsClockRate, 0)
{
    m_adts.ensure(kAdtsInitialRoom);
}

PsMediaWriter::~PsMediaWriter()
{
    closeFile();
}

bool PsMediaWriter::openFile(const char* path, const MFormat* format)
{
    if (!path || !*path) return false;
    m_file = openForWriting(path);
    if (format) toStoreFormat(*format, m_format);
    // The fallbacks must be in place before setClock and before the first conversion, which
    // divides by the clock rate.
    if (m_format.clockRate < 1) m_format.clockRate = kPsClockRate;
    if (m_format.audioRate < 1) m_format.audioRate = m_format.sampleRate;
    m_muxer.init(m_format.codec, m_format.audioCodec);
    m_decodeTimes.setClock(m_format.clockRate, m_format.framerate);
    m_decodeTimes.startFile();
    return m_file != nullptr;
}

void PsMediaWriter::closeFile()
{
    // Flushing comes before the reset because released frames end in writeBlock, which uses m_file
    // without checking it.
    if (m_file) m_decodeTimes.flush();
    m_file.reset();
    // Size and duration read as 0 from here on, so a caller that wants them asks before closing.
    m_bytesWritten = 0;
    m_firstVideoPts = -1;
    m_lastVideoPts = 0;
}

bool PsMediaWriter::isFileOpen()
{
    return m_file != nullptr;
}

bool PsMediaWriter::setFormat(MFormat* format)
{
    if (!format) return false;
    fromStoreFormat(*format, m_format);
    format->bitrate = m_format.bitrate;
    format->audioBitrate = m_format.audioBitrate;
    return true;
}

bool PsMediaWriter::writeBlock(const uint8_t* data, int size)
{
    // The bytes of a short write still count, so the size follows what stdio accepted.
    size_t written = std::fwrite(data, 1, size_t(size), m_file.get());
    m_bytesWritten += int64_t(written);
    return written == size_t(size);
}

bool PsMediaWriter::writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (!data || size < 1) return false;
    // Recorded on arrival, before the gate may hold the frame. The last value is that of the
    // latest call, not the highest, so reordered frames can make it step back.
    if (m_firstVideoPts < 0) m_firstVideoPts = pts;
    m_lastVideoPts = pts;
    if (!m_file) return false;
    return m_decodeTimes.video(data, size, pts, flags);
}

bool PsMediaWriter::writeTimedVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    // av_rescale avoids overflow in the product and rounds to the nearest tick: with a clock rate
    // of 1000, 40 becomes 3600.
    auto to90k = [this](int64_t ts) {
        return m_format.clockRate == kPsClockRate ? ts : av_rescale(ts, kPsClockRate, m_format.clockRate);
    };
    const uint8_t* out = nullptr;
    int outSize = 0;
    if (!m_muxer.muxVideo(data, size, (flags & AV_PKT_FLAG_KEY) != 0, to90k(pts), to90k(dts), &out,
                          &outSize) ||
        outSize < 1) {
        return false;
    }
    return writeBlock(out, outSize);
}

// Returns either the input, with size unchanged, or m_adts with size grown by the header. The
// m_adts bytes last until the next call, which is enough since the muxer copies them into its own
// buffer.
const uint8_t* PsMediaWriter::withAdts(const uint8_t* data, int& size)
{
    if (m_format.audioCodec != AV_CODEC_ID_AAC || AacHelper::isAdts(data, unsigned(size))) {
        return data;
    }
    unsigned total = unsigned(size) + AacHelper::kAdtsHeaderSize;
    if (!m_adts.resize(total)) return data;
    int profile = m_format.audioProfile >= 1 ? m_format.audioProfile : kAacLowComplexity;
    if (!AacHelper::makeAdtsHeader(profile, m_format.sampleRate, m_format.channels, int(total),
                                   m_adts.data(), total)) {
        return data;  // a frame too long for ADTS goes out as it is
    }
    std::memcpy(m_adts.data() + AacHelper::kAdtsHeaderSize, data, size_t(size));
    size = int(total);
    return m_adts.data();
}

bool PsMediaWriter::writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (!m_file) return false;
    // Empty audio is no failure, but the file check comes first: without a file even an empty
    // frame returns false.
    if (!data || size < 1) return true;
    return m_decodeTimes.audio(data, size, pts, flags);
}

bool PsMediaWriter::writeTimedAudio(const uint8_t* data, int size, int64_t pts, int)
{
    int64_t pts90k = pts;
    // Audio runs on its own rate: at 8000, a pts of 160 becomes 1800.
    if (m_format.audioRate > 0 && m_format.audioRate != kPsClockRate) {
        pts90k = av_rescale(pts, kPsClockRate, m_format.audioRate);
    }
    data = withAdts(data, size);
    const uint8_t* out = nullptr;
    int outSize = 0;
    // A muxer refusal, as with no audio codec set, counts as success: the frame is dropped without
    // an error to the caller.
    if (!m_muxer.muxAudio(data, size, pts90k, &out, &outSize) || outSize < 1) return true;
    return writeBlock(out, outSize);
}

int64_t PsMediaWriter::getDuration()
{
    return wholeSeconds(m_firstVideoPts, m_lastVideoPts, m_format.clockRate);
}

int64_t PsMediaWriter::getFileSize()
{
    return m_bytesWritten;
}

bool PsMediaWriter::reopen(const char* path)
{
    if (!path) return false;
    if (m_file) m_decodeTimes.flush();  // held packets belong to the file that ends here
    // The old file is closed before the new one opens, which matters when both paths are the same.
    // If opening fails, the writer is left without a file.
    m_file.reset();
    m_decodeTimes.startFile();
    m_file = openForWriting(path);
    if (!m_file) return false;
    m_muxer.init(m_format.codec, m_format.audioCodec);  // a new audio-only file needs its map
    return true;
}

bool PsMediaWriter::setAudioTarget(int)
{
    return false;
}

void PsMediaWriter::setListener(MediaWriterListener* listener)
{
    m_listener = listener;
}

bool PsMediaWriter::isReady(int, int, int)
{
    return true;
}

// ---------------------------------------------------------------------------------------------
// Raw elementary stream

RawMediaWriter::~RawMediaWriter()
{
    closeFile();
}

bool RawMediaWriter::openFile(const char* path, const MFormat* format)
{
    if (!path || !*path) return false;
    m_file = openForWriting(path);
    if (format) toStoreFormat(*format, m_format);
    m_clockRate = m_format.clockRate > 0 ? m_format.clockRate : kPsClockRate;
    return m_file != nullptr;
}

void RawMediaWriter::closeFile()
{
    m_file.reset();
    m_bytesWritten = 0;
    m_firstVideoPts = -1;
    m_lastVideoPts = 0;
}

bool RawMediaWriter::isFileOpen()
{
    return m_file != nullptr;
}

bool RawMediaWriter::setFormat(MFormat* format)
{
    if (!format) return false;
    fromStoreFormat(*format, m_format);
    format->bitrate = m_format.bitrate;
    format->audioBitrate = m_format.audioBitrate;
    return true;
}

bool RawMediaWriter::writeVideoFrame(const uint8_t* data, int size, int64_t pts, int)
{
    if (!data || size < 1) return false;
    if (m_firstVideoPts < 0) m_firstVideoPts = pts;
    m_lastVideoPts = pts;
    m_bytesWritten += size;
    if (!m_file) return false;
    return std::fwrite(data, 1, size_t(size), m_file.get()) == size_t(size);
}

bool RawMediaWriter::writeAudioFrame(const uint8_t*, int, int64_t, int)
{
    return false;  // a raw file has no place for audio: the caller must not count it as written
}

int64_t RawMediaWriter::getDuration()
{
    return wholeSeconds(m_firstVideoPts, m_lastVideoPts, m_clockRate);
}

int64_t RawMediaWriter::getFileSize()
{
    return m_bytesWritten;
}

bool RawMediaWriter::reopen(const char* path)
{
    if (!path) return false;
    m_file.reset();
    // Byte count and timestamps run on across the switch, and a raw stream has no headers to
    // repeat.
    m_file = openForWriting(path);
    return m_file != nullptr;
}

bool RawMediaWriter::setAudioTarget(int)
{
    return false;
}

void RawMediaWriter::setListener(MediaWriterListener* listener)
{
    m_listener = listener;
}

bool RawMediaWriter::isReady(int, int, int)
{
    return true;
}

}  // namespace av
