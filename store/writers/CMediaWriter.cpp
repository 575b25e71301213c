#include "CMediaWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "AacHelper.h"
#include "Log.h"
#include "SaturatingMath.h"
#include "StoreFormatUtil.h"

namespace av {

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
constexpr AVRational kVideoTimeBase = {1, 90000};
constexpr int kDefaultWidth = 1920;  // a stream needs a size; cameras that give none are HD
constexpr int kDefaultHeight = 1080;
constexpr unsigned kTranscodeRoom = 102400;  // several AAC frames
constexpr unsigned kBufferReserve = 16;      // the byte buffer's spare tail
constexpr int kAacLowComplexity = 1;     // FFmpeg's profile number of AAC LC
constexpr uint8_t kLastAacRateIndex = 12;  // 13 and 14 are reserved, 15 means an explicit rate
constexpr int kMaxAacChannelConfig = 7;
constexpr int kG711SampleRate = 8000;
constexpr int kG711Channels = 1;

bool isG711(int codec)
{
    return codec == AV_CODEC_ID_PCM_ALAW || codec == AV_CODEC_ID_PCM_MULAW;
}

// Extra data for codecpar: a padded copy, or null for no bytes.
uint8_t* copyExtradata(const std::string& bytes, int& size)
{
    size = 0;
    if (bytes.empty()) return nullptr;
    auto* data = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) return nullptr;
    std::memcpy(data, bytes.data(), bytes.size());
    size = int(bytes.size());
    return data;
}

// An AudioSpecificConfig (object type, rate index, channels) for AAC that came without one;
// empty when the rate has no index. An unset profile (0) is taken as LC, as in the PS writer.
std::string makeAacConfig(int profile, int sampleRate, int channels)
{
    uint8_t rateIndex = AacHelper::getSampleRateIndex(sampleRate);
    if (rateIndex > kLastAacRateIndex || channels < 1 || channels > kMaxAacChannelConfig) return {};
    unsigned objectType = unsigned(profile >= 1 ? profile : kAacLowComplexity) + 1;
    char config[2] = {char((objectType << 3) | (rateIndex >> 1)),
                      char(((rateIndex & 1) << 7) | (unsigned(channels) << 3))};
    return std::string(config, sizeof(config));
}

// The raw AAC frame inside an ADTS frame (header of 7 bytes, 9 with a CRC). MP4 carries frames
// without headers; the AudioSpecificConfig in the stream's extra data says what they said.
void stripAdts(const uint8_t*& data, int& size)
{
    if (!AacHelper::isAdts(data, unsigned(size))) return;
    const int header = (data[1] & 0x01) ? int(AacHelper::kAdtsHeaderSize) : int(AacHelper::kAdtsHeaderSize) + 2;
    if (size <= header) return;
    data += header;
    size -= header;
}

void defaultG711(StoreMediaFormat& format)
{
    if (isG711(format.audioCodec) && (format.channels < 1 || format.sampleRate < 1)) {
        format.channels = kG711Channels;
        format.sampleRate = kG711SampleRate;
    }
}

// The access unit delimiter the TS muxer puts in front of an H.264 picture that has none.
constexpr uint8_t kAccessUnitDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
constexpr int kNalTypeMask = 0x1F;
constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalAccessUnitDelimiter = 9;
constexpr int kNalSps = 7;

uint32_t readBigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// What FFmpeg's TS muxer puts in front of an H.264 packet, which it copies to do so: an access
// unit delimiter when none comes before the first slice, and the stream's parameter sets (Annex
// B extradata) after it when that slice is an IDR of a key frame that carries no SPS. Put there
// in the copy that the interleaving muxer needs anyway, the same bytes cost one copy instead of
// two. Only packets that open with a four-byte start code are judged, so the muxer's own checks
// of the first bytes see what they would have seen.
struct AccessUnitPrefix {
    bool delimiter = false;
    const uint8_t* sets = nullptr;
    int setsSize = 0;
};

AccessUnitPrefix tsAccessUnitPrefix(const AVCodecParameters& par, const uint8_t* data, int size, bool key)
{
    AccessUnitPrefix prefix;
    if (size < 5 || readBigEndian(data, 4) != 1) return prefix;
    bool sps = false;
    int firstType = -1;
    for (int i = 0; i + 3 < size;) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            ++i;
            continue;
        }
        const int type = data[i + 3] & kNalTypeMask;
        if (type == kNalSps) sps = true;
        if (type == kNalAccessUnitDelimiter || type == kNalIdrSlice || type == kNalSlice) {
            firstType = type;
            break;
        }
        i += 3;
    }
    // No slice found: the muxer judges such a packet itself.
    if (firstType < 0 || firstType == kNalAccessUnitDelimiter) return prefix;
    prefix.delimiter = true;
    // Extra data carries FFmpeg's padding: three bytes can always be read.
    if (firstType == kNalIdrSlice && key && !sps && par.extradata_size > 0 && readBigEndian(par.extradata, 3) <= 1) {
        prefix.sets = par.extradata;
        prefix.setsSize = par.extradata_size;
    }
    return prefix;
}

// MP4 in fragments, a new one at each video key frame (or each second of an audio-only file),
// so a crash leaves a file that reads up to its last key frame. The index (moov) waits for the
// first fragment: by then each stream's first time is known and goes into it, which keeps audio
// that starts before the video in step. The muxer holds a fragment's samples itself until the
// fragment is cut; flushing after every packet hands each fragment to the system as soon as it
// is written, and costs nothing in between.
constexpr const char* kMp4Flags = "+frag_keyframe+delay_moov+default_base_moof";
constexpr const char* kAudioFragment_us = "1000000";

}  // namespace

ffmpeg::AVDictionaryPtr CMediaWriter::muxerOptions(const AVOutputFormat& format, bool video)
{
    AVDictionary* options = nullptr;
    if (std::strcmp(format.name, "mp4") == 0) {
        av_dict_set(&options, "movflags", kMp4Flags, 0);
        av_dict_set(&options, "flush_packets", "1", 0);
        if (!video) av_dict_set(&options, "frag_duration", kAudioFragment_us, 0);
    }
    return ffmpeg::AVDictionaryPtr(options);
}

CMediaWriter::CMediaWriter()
    : m_transcoder(std::make_shared<CAudioTranscoder>()),
      m_packet(ffmpeg::Util::newPacket()),
      m_decodeTimes(*this, kMicroseconds.den, 0)
{
    m_transcodeBuffer.ensure(kTranscodeRoom);
}

CMediaWriter::~CMediaWriter()
{
    closeOutput();
}

bool CMediaWriter::openFile(const char* path, const MFormat* format)
{
    if (!path || !*path) return false;
    comn::AutoLock lock(m_lock);
    m_path = path;
    if (format) toStoreFormat(*format, m_format);
    defaultG711(m_format);
    if (!m_format.hasVideo() && !m_format.hasAudio()) return false;
    if (m_audioTarget != 0) m_transcoding = m_audioTarget != m_format.audioCodec;
    return true;
}

void CMediaWriter::closeFile()
{
    // The path goes first: a key frame written meanwhile on another thread must not open the
    // file again once it is closed.
    {
        comn::AutoLock lock(m_lock);
        m_path.clear();
    }
    closeOutput();
}

bool CMediaWriter::isFileOpen()
{
    comn::AutoLock lock(m_lock);
    return m_output != nullptr;
}

bool CMediaWriter::setFormat(MFormat* format)
{
    if (!format) return false;
    comn::AutoLock lock(m_lock);
    toStoreFormat(*format, m_format);
    defaultG711(m_format);
    if (m_audioTarget != 0) format->audioCodec = m_audioTarget;
    return true;
}

void CMediaWriter::fire(int code)
{
    MediaWriterListener* listener = nullptr;
    {
        comn::AutoLock lock(m_lock);
        listener = m_listener;
    }
    if (listener) listener->onWriterEvent(this, code);
}

bool CMediaWriter::startOutput()
{
    bool opened = false;
    {
        comn::AutoLock lock(m_lock);
        if (m_output) return true;
        if (m_path.empty()) return false;
        opened = openOutput();
    }
    fire(opened ? MEDIA_WRITER_FILE_OPENED : MEDIA_WRITER_FILE_OPEN_FAILED);
    return opened;
}

bool CMediaWriter::writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags)
{
    return joinVideo(data, size, pts, AV_NOPTS_VALUE, flags);
}

bool CMediaWriter::writeVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    return joinVideo(data, size, pts, util::clampTimestamp(dts), flags);
}

bool CMediaWriter::joinVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    if (!data || size < 1) return false;
    int codec = 0;
    {
        comn::AutoLock lock(m_lock);
        codec = m_format.codec;
        size_t kept = 0;
        if (PictureJoiner::joins(codec) && continuesPicture(codec, data, size_t(size), &kept)) {
            // Joined to the picture held; a part of a picture not held is dropped.
            if (!m_picture.buffer) return false;
            return joinPart(data + kept, size - int(kept), pts, dts, flags);
        }
    }
    if (!PictureJoiner::joins(codec)) return acceptVideo(data, size, pts, dts, flags);
    // The picture before is complete: it goes into the file it began in, before this one may
    // switch or start a file.
    writeHeldPicture();
    if (!prepareVideo(size, flags)) return false;
    comn::AutoLock lock(m_lock);
    // A close from another thread may have come in between: only an open file holds pictures.
    if (!m_output || m_videoIndex < 0) return false;
    return holdPicture(data, size, pts, dts, flags);
}

bool CMediaWriter::holdPicture(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    // The most setVideoData can put in front: a delimiter and the parameter sets.
    const int room =
        m_tsH264 ? int(sizeof(kAccessUnitDelimiter)) + m_output->streams[m_videoIndex]->codecpar->extradata_size : 0;
    if (size > INT32_MAX / 2 - room) return false;
    AVBufferRef* buffer = m_buffers.get(room + size);
    if (!buffer) return false;
    std::memcpy(buffer->data + room, data, size_t(size));
    m_picture.buffer.reset(buffer);
    m_picture.room = room;
    m_picture.size = size;
    m_picture.times = PictureTimes{pts, dts, 0, flags};
    return true;
}

bool CMediaWriter::joinPart(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    const int end = m_picture.room + m_picture.size;
    if (size > INT32_MAX / 2 - end) return false;
    // A pooled buffer often has room to spare behind the picture.
    if (size_t(end) + size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE > m_picture.buffer->size) {
        AVBufferRef* grown = m_buffers.get(end + size);
        if (!grown) return false;
        std::memcpy(grown->data + m_picture.room, m_picture.data(), size_t(m_picture.size));
        m_picture.buffer.reset(grown);
    }
    uint8_t* out = m_picture.buffer->data + end;
    std::memcpy(out, data, size_t(size));
    std::memset(out + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_picture.size += size;
    m_picture.times.join(pts, dts, flags);
    return true;
}

void CMediaWriter::writeHeldPicture()
{
    // Under the lock throughout, so a close from another thread comes before or after it: the
    // picture was taken for the file that is open. Nothing here opens a file or tells the
    // listener (the audio is a video recording's, whose file exists).
    comn::AutoLock lock(m_lock);
    if (!m_picture.buffer) return;
    const PictureTimes times = m_picture.times;
    // setVideoData takes the buffer when the picture goes out at once; it is dropped otherwise.
    placeVideo(m_picture.data(), m_picture.size, times.pts, times.dts, times.flags);
    m_picture.buffer.reset();
    const size_t held = m_audioHeld;
    m_audioHeld = 0;
    for (size_t i = 0; i < held; ++i) {
        const HeldAudio& audio = m_audioBehind[i];
        acceptAudio(audio.data.data(), int(audio.data.size()), audio.pts, audio.flags);
    }
}

bool CMediaWriter::acceptVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    if (!data || size < 1 || !prepareVideo(size, flags)) return false;
    return placeVideo(data, size, pts, dts, flags);
}

bool CMediaWriter::prepareVideo(int size, int flags)
{
    if (flags & AV_PKT_FLAG_KEY) {
        bool switchNow = false;
        {
            comn::AutoLock lock(m_lock);
            switchNow = m_switchPending && m_output;
        }
        if (switchNow) {
            closeOutput();
            startOutput();
        }
        // A video recording starts its file only at a key frame, so the file decodes from
        // its first frame on; a failed try is retried at the next key frame.
        startOutput();
    }
    comn::AutoLock lock(m_lock);
    if (!m_output || m_videoIndex < 0) {
        CLog::warning("file is not ready. size:%d, flags:%d\n", size, flags);
        return false;
    }
    return true;
}

bool CMediaWriter::placeVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    pts = util::clampTimestamp(pts);
    comn::AutoLock lock(m_lock);
    if (!m_output || m_videoIndex < 0) return false;
    if (dts == AV_NOPTS_VALUE) return m_decodeTimes.video(data, size, pts, flags);
    m_decodeTimes.flush();
    return writeVideoPacket(data, size, pts, dts, false, flags);
}

bool CMediaWriter::writeTimedVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    return writeVideoPacket(data, size, pts, dts, m_decodeTimes.deriving(), flags);
}

bool CMediaWriter::writeVideoPacket(const uint8_t* data, int size, int64_t pts, int64_t dts,
                                    bool derived, int flags)
{
    comn::AutoLock lock(m_lock);
    m_bytesWritten += size;
    const FileTimeline::Video placed = m_timeline.placeVideo(pts, dts, derived);
    AVPacket* packet = m_packet.get();
    av_packet_unref(packet);
    setVideoData(packet, data, size, flags);
    packet->flags = flags;
    packet->stream_index = m_videoIndex;
    packet->pts = placed.pts;
    packet->dts = placed.dts;
    // MP4 takes the last sample's length (of the file, and of each fragment) from its packet.
    packet->duration = placed.duration;
    av_packet_rescale_ts(packet, kMicroseconds, m_output->streams[m_videoIndex]->time_base);
    int rc = av_interleaved_write_frame(m_output, packet);
    av_packet_unref(packet);
    if (rc < 0) {
        CLog::warning("failed to write video frame. error: %d, dts: %" PRId64 "\n", rc, placed.dts);
        return false;
    }
    return true;
}

void CMediaWriter::setVideoData(AVPacket* packet, const uint8_t* data, int size, int flags)
{
    AccessUnitPrefix prefix;
    if (m_tsH264) {
        prefix = tsAccessUnitPrefix(*m_output->streams[m_videoIndex]->codecpar, data, size,
                                    (flags & AV_PKT_FLAG_KEY) != 0);
    }
    const int prefixSize = prefix.delimiter ? int(sizeof(kAccessUnitDelimiter)) + prefix.setsSize : 0;
    AVBufferRef* buffer = nullptr;
    uint8_t* out = nullptr;
    if (m_picture.buffer && data == m_picture.data() && prefixSize <= m_picture.room) {
        // The picture held: already in a buffer of its own, with room in front.
        out = m_picture.data() - prefixSize;
        buffer = m_picture.buffer.release();
    } else {
        buffer = size <= INT32_MAX / 2 - prefixSize ? m_buffers.get(prefixSize + size) : nullptr;
        if (!buffer) {
            // Without a buffer of its own the muxer copies the packet (and adds what it needs).
            packet->data = const_cast<uint8_t*>(data);
            packet->size = size;
            return;
        }
        out = buffer->data;
        std::memcpy(out + prefixSize, data, size_t(size));
    }
    if (prefix.delimiter) {
        std::memcpy(out, kAccessUnitDelimiter, sizeof(kAccessUnitDelimiter));
        if (prefix.setsSize > 0) std::memcpy(out + sizeof(kAccessUnitDelimiter), prefix.sets, size_t(prefix.setsSize));
    }
    packet->buf = buffer;
    packet->data = out;
    packet->size = prefixSize + size;
}

void CMediaWriter::ownData(AVPacket* packet)
{
    if (packet->buf || packet->size < 1) return;
    AVBufferRef* buffer = m_buffers.get(packet->size);
    if (!buffer) return;  // the muxer copies it
    std::memcpy(buffer->data, packet->data, size_t(packet->size));
    packet->buf = buffer;
    packet->data = buffer->data;
}

bool CMediaWriter::writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (!data || size < 1) return false;
    {
        comn::AutoLock lock(m_lock);
        // Behind a picture still held: the file keeps the order given.
        if (m_picture.buffer && m_output) {
            if (m_audioHeld == m_audioBehind.size()) m_audioBehind.emplace_back();
            HeldAudio& audio = m_audioBehind[m_audioHeld++];
            audio.data.assign(data, data + size);
            audio.pts = pts;
            audio.flags = flags;
            return true;
        }
    }
    return acceptAudio(data, size, pts, flags);
}

bool CMediaWriter::acceptAudio(const uint8_t* data, int size, int64_t pts, int flags)
{
    pts = util::clampTimestamp(pts);
    {
        comn::AutoLock lock(m_lock);
        if (!m_output) {
            // Audio never starts the file of a video recording: its first key frame does.
            if (m_format.hasVideo() || !m_format.hasAudio()) return false;
        }
    }
    if (!startOutput()) return false;
    comn::AutoLock lock(m_lock);
    if (!m_output || m_audioIndex < 0) return false;
    return m_decodeTimes.audio(data, size, pts, flags);
}

bool CMediaWriter::writeTimedAudio(const uint8_t* data, int size, int64_t pts, int flags)
{
    comn::AutoLock lock(m_lock);
    if (!m_output || m_audioIndex < 0) return false;
    int64_t fileTime = 0;
    if (!m_timeline.placeAudio(pts, fileTime)) return false;
    if (m_transcoding) return writeTranscoded(data, size, pts, flags);
    return writeAudio(data, size, fileTime, flags);
}

bool CMediaWriter::writeAudio(const uint8_t* data, int size, int64_t fileTime, int flags)
{
    AVPacket* packet = m_packet.get();
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    packet->flags = flags;
    packet->stream_index = m_audioIndex;
    packet->pts = fileTime;
    packet->dts = fileTime;
    packet->duration = m_timeline.audioStep();
    return writeAudioPacket(packet, kMicroseconds);
}

bool CMediaWriter::writeTranscoded(const uint8_t* data, int size, int64_t pts, int flags)
{
    ffmpeg::AVPacketPtr in = ffmpeg::Util::newPacket();
    ffmpeg::AVPacketPtr out = ffmpeg::Util::newPacket();
    if (!in || !out) return false;
    in->data = const_cast<uint8_t*>(data);
    in->size = size;
    in->flags = flags;
    in->pts = pts;
    in->dts = pts;
    bool ok = true;
    AVPacket* input = in.get();
    for (;;) {
        out->data = m_transcodeBuffer.data();
        out->size = int(m_transcodeBuffer.capacity() - kBufferReserve);
        if (!m_transcoder->transcode(input, out.get())) break;
        input = nullptr;
        ok = writeTranscodedPacket(out.get()) && ok;
    }
    return ok;
}

bool CMediaWriter::writeTranscodedPacket(AVPacket* packet)
{
    // Encoder time counts from the transcoder's open, its priming included.
    const int64_t priming_us = m_transcoder->primingDelay_us();
    packet->stream_index = m_audioIndex;
    packet->pts = m_timeline.placeTranscoded(packet->pts, priming_us);
    packet->dts = m_timeline.placeTranscoded(packet->dts, priming_us);
    return writeAudioPacket(packet, kMicroseconds);
}

void CMediaWriter::drainTranscoder()
{
    if (!m_output || !m_transcoding || m_audioIndex < 0 || !m_timeline.audioPlaced()) {
        return;
    }
    ffmpeg::AVPacketPtr out = ffmpeg::Util::newPacket();
    if (!out) return;
    for (;;) {
        out->data = m_transcodeBuffer.data();
        out->size = int(m_transcodeBuffer.capacity() - kBufferReserve);
        if (!m_transcoder->drain(out.get())) break;
        writeTranscodedPacket(out.get());
    }
}

bool CMediaWriter::writeAudioPacket(AVPacket* packet, AVRational timeBase)
{
    m_bytesWritten += packet->size;
    // FFmpeg's MP4 muxer does not put its ADTS filter in front of a fragmented file's audio.
    if (m_stripAdts && !packet->buf) {
        const uint8_t* data = packet->data;
        stripAdts(data, packet->size);
        packet->data = const_cast<uint8_t*>(data);
    }
    if (!m_output) return false;
    int64_t relativeDts = packet->dts;
    av_packet_rescale_ts(packet, timeBase, m_output->streams[m_audioIndex]->time_base);
    ownData(packet);
    int rc = av_interleaved_write_frame(m_output, packet);
    if (rc < 0) {
        CLog::warning("failed to write audio frame. error: %d, dts: %" PRId64 "\n", rc,
                      relativeDts);
        return false;
    }
    return true;
}

bool CMediaWriter::addVideoStream(AVFormatContext* output)
{
    if (!avcodec_find_decoder(AVCodecID(m_format.codec))) {
        CLog::warning("no such video codec %d\n", m_format.codec);
        return false;
    }
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream) return false;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AVCodecID(m_format.codec);
    if (m_format.width < 1) {
        par->width = kDefaultWidth;
        par->height = kDefaultHeight;
    } else {
        par->width = m_format.width;
        par->height = m_format.height;
        par->profile = m_format.profile;
    }
    if (m_format.framerate > 0) {
        stream->avg_frame_rate = AVRational{m_format.framerate, 1};
        stream->r_frame_rate = stream->avg_frame_rate;
    }
    stream->time_base = kVideoTimeBase;
    par->extradata = copyExtradata(m_format.videoProp, par->extradata_size);
    m_videoIndex = stream->index;
    return true;
}

bool CMediaWriter::addAudioStream(AVFormatContext* output)
{
    bool mp4 = std::strcmp(output->oformat->name, "mp4") == 0;
    if (isG711(m_format.audioCodec) && mp4) {
        // MP4 cannot carry G.711: it goes in as AAC.
        m_audioTarget = AV_CODEC_ID_AAC;
        m_transcoding = true;
    }
    int codecId = m_format.audioCodec;
    StoreMediaFormat transcoded;
    if (m_transcoding) {
        if (!m_transcoder->openTranscoder(m_format, m_audioTarget, m_format.channels,
                                          m_format.sampleRate)) {
            CLog::warning("no transcoder from audio codec %d to %d: audio left out\n",
                          m_format.audioCodec, m_audioTarget);
            return false;
        }
        m_transcoder->getTranscodedFormat(transcoded);
        codecId = m_audioTarget;
    }
    if (!avcodec_find_decoder(AVCodecID(codecId))) return false;
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream) return false;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AVCodecID(codecId);
    int channels = m_transcoding ? transcoded.channels : m_format.channels;
    int sampleRate = m_transcoding ? transcoded.sampleRate : m_format.sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->sample_rate = sampleRate;
    par->profile = m_transcoding ? transcoded.audioProfile : m_format.audioProfile;
    if (sampleRate > 0) stream->time_base = AVRational{1, sampleRate};
    std::string config = m_transcoding ? transcoded.audioConfig : m_format.audioConfig;
    if (config.empty() && codecId == AV_CODEC_ID_AAC) {
        // Without it raw frames cannot be decoded, and the TS muxer cannot frame them.
        config = makeAacConfig(par->profile, sampleRate, channels);
    }
    par->extradata = copyExtradata(config, par->extradata_size);
    m_audioIndex = stream->index;
    return true;
}

bool CMediaWriter::openOutput()
{
    comn::AutoLock lock(m_lock);
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, nullptr, m_path.c_str());
    if (!output) {
        CLog::warning("can not alloc avformat.\n");
        return false;
    }
    ffmpeg::AVFormatOutputPtr owner(output);
    m_videoIndex = -1;
    m_audioIndex = -1;
    if (m_format.hasVideo()) addVideoStream(output);
    if (m_format.hasAudio()) addAudioStream(output);

    ffmpeg::AVDictionaryPtr options = muxerOptions(*output->oformat, m_videoIndex >= 0);
    AVDictionary* rawOptions = options.release();
    bool ok = avio_open(&output->pb, m_path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (!ok) {
        CLog::error("failed to open file %s\n", m_path.c_str());
    } else if (avformat_write_header(output, &rawOptions) < 0) {
        CLog::error("failed to write header %s\n", m_path.c_str());
        ok = false;
    }
    av_dict_free(&rawOptions);
    if (!ok) {
        m_videoIndex = -1;
        m_audioIndex = -1;
        m_transcoder->closeTranscoder();
        return false;  // the owner closes the file and frees the context
    }
    m_stripAdts = m_audioIndex >= 0 && output->streams[m_audioIndex]->codecpar->codec_id == AV_CODEC_ID_AAC &&
                  std::strcmp(output->oformat->name, "mp4") == 0;
    m_tsH264 = m_videoIndex >= 0 && m_format.codec == AV_CODEC_ID_H264 &&
               std::strcmp(output->oformat->name, "mpegts") == 0;
    m_output = owner.release();
    m_timeline.startFile(m_videoIndex >= 0);
    m_decodeTimes.setClock(kMicroseconds.den, m_format.framerate);
    m_decodeTimes.startFile();
    return true;
}

void CMediaWriter::closeOutput()
{
    if (isFileOpen()) fire(MEDIA_WRITER_FILE_CLOSING);
    comn::AutoLock lock(m_lock);
    if (m_output) {
        writeHeldPicture();  // taken while this file was open: it belongs to it
        m_decodeTimes.flush();  // held packets belong to this file
        drainTranscoder();  // the encoder's last frames belong to this file
        av_write_trailer(m_output);
        ffmpeg::AVFormatOutputPtr owner(m_output);  // closes the file and frees the context
        m_output = nullptr;
    }
    m_transcoder->closeTranscoder();
    m_switchPending = false;
    m_videoIndex = -1;
    m_audioIndex = -1;
    m_timeline.startFile(m_format.hasVideo());
    m_bytesWritten = 0;
}

int64_t CMediaWriter::getDuration()
{
    comn::AutoLock lock(m_lock);
    return m_timeline.duration_s();
}

int64_t CMediaWriter::getFileSize()
{
    comn::AutoLock lock(m_lock);
    return m_bytesWritten;
}

bool CMediaWriter::reopen(const char* path)
{
    comn::AutoLock lock(m_lock);
    m_path = path ? path : "";
    if (m_output) m_switchPending = true;
    return true;
}

bool CMediaWriter::setAudioTarget(int codec)
{
    comn::AutoLock lock(m_lock);
    if (codec == AV_CODEC_ID_AAC) {
        m_audioTarget = codec;
        return true;
    }
    m_audioTarget = 0;
    return false;
}

void CMediaWriter::setListener(MediaWriterListener* listener)
{
    comn::AutoLock lock(m_lock);
    m_listener = listener;
}

bool CMediaWriter::isReady(int, int, int)
{
    return true;
}

}  // namespace av
