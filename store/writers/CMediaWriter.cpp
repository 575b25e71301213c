#include "CMediaWriter.h"

#include <cinttypes>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "Log.h"
#include "StoreFormatUtil.h"

namespace av {

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
constexpr AVRational kVideoTimeBase = {1, 90000};
constexpr int kDefaultWidth = 1920;  // a stream needs a size; cameras that give none are HD
constexpr int kDefaultHeight = 1080;
constexpr unsigned kTranscodeRoom = 102400;  // several AAC frames
constexpr unsigned kBufferReserve = 16;      // the byte buffer's spare tail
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

void defaultG711(StoreMediaFormat& format)
{
    if (isG711(format.audioCodec) && (format.channels < 1 || format.sampleRate < 1)) {
        format.channels = kG711Channels;
        format.sampleRate = kG711SampleRate;
    }
}

}  // namespace

CMediaWriter::CMediaWriter()
    : m_transcoder(std::make_shared<CAudioTranscoder>()), m_packet(ffmpeg::Util::newPacket())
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
    closeOutput();
    comn::AutoLock lock(m_lock);
    m_path.clear();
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
    return writeVideo(data, size, pts, pts, flags);
}

bool CMediaWriter::writeVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags)
{
    if (!data || size < 1) return false;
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
    if (m_output && m_videoIndex >= 0) return writeVideoPacket(data, size, pts, dts, flags);
    CLog::warning("file is not ready. size:%d, flags:%d\n", size, flags);
    return false;
}

bool CMediaWriter::writeVideoPacket(const uint8_t* data, int size, int64_t pts, int64_t dts,
                                    int flags)
{
    comn::AutoLock lock(m_lock);
    m_bytesWritten += size;
    if (m_origin == AV_NOPTS_VALUE) m_origin = dts;
    if (m_firstVideoPts == AV_NOPTS_VALUE) {
        m_firstVideoPts = pts;
        m_lastVideoPts = pts;
        m_lastVideoDts = dts;
    }
    AVPacket* packet = m_packet.get();
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t*>(data);  // copied by the muxer: not reference-counted
    packet->size = size;
    packet->flags = flags;
    packet->stream_index = m_videoIndex;
    packet->pts = pts - m_origin;
    packet->dts = dts - m_origin;
    // The distance from the previous frame in decoding order (pts = dts without B-frames).
    packet->duration = dts > m_lastVideoDts ? dts - m_lastVideoDts : 0;
    m_lastVideoDts = dts;
    if (pts > m_lastVideoPts) m_lastVideoPts = pts;
    int64_t relativeDts = packet->dts;
    av_packet_rescale_ts(packet, kMicroseconds, m_output->streams[m_videoIndex]->time_base);
    int rc = av_interleaved_write_frame(m_output, packet);
    av_packet_unref(packet);
    if (rc < 0) {
        CLog::warning("failed to write video frame. error: %d, dts: %" PRId64 "\n", rc,
                      relativeDts);
        return false;
    }
    return true;
}

bool CMediaWriter::writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (!data || size < 1) return false;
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
    if (m_origin == AV_NOPTS_VALUE) {
        if (m_videoIndex >= 0) return false;  // no video yet: nothing to align with
        m_origin = pts;
    }
    if (pts < m_origin) return true;  // older than the file: dropped
    if (m_transcoding) return writeTranscoded(data, size, pts, flags);
    return writeAudio(data, size, pts, flags);
}

bool CMediaWriter::writeAudio(const uint8_t* data, int size, int64_t pts, int flags)
{
    AVPacket* packet = m_packet.get();
    av_packet_unref(packet);
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    packet->flags = flags;
    packet->stream_index = m_audioIndex;
    packet->pts = pts - m_origin;
    packet->dts = packet->pts;
    return writeAudioPacket(packet, kMicroseconds);
}

bool CMediaWriter::writeTranscoded(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (m_transcodeStart == AV_NOPTS_VALUE) m_transcodeStart = pts;
    // Encoder time counts from the transcoder's open; the file's from the origin.
    int64_t offset = m_transcodeStart - m_origin;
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
        out->stream_index = m_audioIndex;
        out->pts += offset;
        out->dts += offset;
        ok = writeAudioPacket(out.get(), kMicroseconds) && ok;
    }
    return ok;
}

bool CMediaWriter::writeAudioPacket(AVPacket* packet, AVRational timeBase)
{
    m_bytesWritten += packet->size;
    if (!m_output) return false;
    int64_t relativeDts = packet->dts;
    av_packet_rescale_ts(packet, timeBase, m_output->streams[m_audioIndex]->time_base);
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
        m_transcodeStart = AV_NOPTS_VALUE;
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
    const std::string& config = m_transcoding ? transcoded.audioConfig : m_format.audioConfig;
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

    bool ok = avio_open(&output->pb, m_path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (!ok) {
        CLog::error("failed to open file %s\n", m_path.c_str());
    } else if (avformat_write_header(output, nullptr) < 0) {
        CLog::error("failed to write header %s\n", m_path.c_str());
        ok = false;
    }
    if (!ok) {
        m_videoIndex = -1;
        m_audioIndex = -1;
        m_transcoder->closeTranscoder();
        return false;  // the owner closes the file and frees the context
    }
    m_output = owner.release();
    return true;
}

void CMediaWriter::closeOutput()
{
    if (isFileOpen()) fire(MEDIA_WRITER_FILE_CLOSING);
    comn::AutoLock lock(m_lock);
    if (m_output) {
        av_write_trailer(m_output);
        ffmpeg::AVFormatOutputPtr owner(m_output);  // closes the file and frees the context
        m_output = nullptr;
    }
    m_transcoder->closeTranscoder();
    m_switchPending = false;
    m_videoIndex = -1;
    m_audioIndex = -1;
    m_origin = AV_NOPTS_VALUE;
    m_firstVideoPts = AV_NOPTS_VALUE;
    m_lastVideoPts = 0;
    m_lastVideoDts = 0;
    m_transcodeStart = AV_NOPTS_VALUE;
    m_bytesWritten = 0;
}

int64_t CMediaWriter::getDuration()
{
    comn::AutoLock lock(m_lock);
    if (m_firstVideoPts == AV_NOPTS_VALUE) return 0;
    return (m_lastVideoPts - m_firstVideoPts) / 1000000;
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
