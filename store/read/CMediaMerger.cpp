#include "CMediaMerger.h"

#include <algorithm>
#include <new>
#include <vector>

#include "FfmpegUtil.h"
#include "Log.h"
#include "SaturatingMath.h"
#include "MediaWriterFactory.h"
#include "StoreFormatUtil.h"
#include "StoreSettings.h"

namespace av {

namespace {

// The reader's answer for a packet of a stream that is neither the video nor the audio.
constexpr int kOtherStream = -11;
// Packets read ahead at most at a clip's start to find its streams' first times: a few
// seconds of any recording.
constexpr size_t kLookAhead = 512;

bool isEmpty(const char* text)
{
    return !text || !*text;
}

// Packets are copied unchanged into the streams made for the main input: another codec would
// not decode, and audio at another rate would play at the wrong speed.
bool fitsOutput(const StoreMediaFormat& clip, const StoreMediaFormat& output)
{
    if (clip.codec != 0 && output.codec != 0 && clip.codec != output.codec) return false;
    if (clip.audioCodec != 0 && output.audioCodec != 0) {
        if (clip.audioCodec != output.audioCodec || clip.sampleRate != output.sampleRate) return false;
    }
    return true;
}

}  // namespace

MediaMergerListener::~MediaMergerListener() = default;
MediaMerger::~MediaMerger() = default;

CMediaMerger::CMediaMerger()
{
    setStackSize(storeSettings::stackSize());
}

CMediaMerger::~CMediaMerger()
{
    closeMerger();
}

void CMediaMerger::setMergeListener(MediaMergerListener* listener)
{
    m_listener = listener;
}

std::shared_ptr<CMediaReader> CMediaMerger::openClip(const char* path, const char* what,
                                                     const StoreMediaFormat& output)
{
    auto reader = std::make_shared<CMediaReader>();
    if (reader->openReader(path, "") != 0) {
        CLog::warning("failed to open %s: %s\n", what, path);
        return nullptr;
    }
    StoreMediaFormat format;
    reader->getReaderFormat(format);
    if (!fitsOutput(format, output)) {
        CLog::warning("%s left out: its streams do not fit the main input's: %s\n", what, path);
        return nullptr;
    }
    return reader;
}

bool CMediaMerger::merge(const char* input, const char* title, const char* tailer, const char* output)
{
    // A running copy owns the readers and the writer: it is not replaced underneath.
    if (isMerging() || isEmpty(input) || isEmpty(output)) return false;
    m_input = input;
    m_title = isEmpty(title) ? "" : title;
    m_tailer = isEmpty(tailer) ? "" : tailer;
    m_output = output;

    auto mainReader = std::make_shared<CMediaReader>();
    if (mainReader->openReader(m_input, "") != 0) return false;
    StoreMediaFormat storeFormat;
    mainReader->getReaderFormat(storeFormat);
    MFormat format{};
    fromStoreFormat(format, storeFormat);

    auto writer = std::make_shared<CMediaWriter>();
    if (!writer->openFile(m_output.c_str(), &format)) return false;

    m_mainReader = std::move(mainReader);
    m_writer = std::move(writer);
    m_titleReader = m_title.empty() ? nullptr : openClip(m_title.c_str(), "title", storeFormat);
    m_tailerReader = m_tailer.empty() ? nullptr : openClip(m_tailer.c_str(), "tailer", storeFormat);
    m_time = util::TimestampAdder();
    m_videoStep_us = kDefaultStep_us;
    m_audioStep_us = kDefaultStep_us;

    if (!start()) {
        CLog::error("CMediaMerger(%p) cannot start its thread\n", static_cast<void*>(this));
        closeMerger();
        return false;
    }
    return true;
}

void CMediaMerger::closeMerger()
{
    stop();  // interrupts the readers, then joins the copy
    if (m_writer) {
        m_writer->closeFile();
        m_writer.reset();
    }
    if (m_mainReader) {
        m_mainReader->closeReader();
        m_mainReader.reset();
    }
    m_titleReader.reset();
    m_tailerReader.reset();
}

bool CMediaMerger::isMerging()
{
    return m_writer != nullptr;
}

void CMediaMerger::doStop()
{
    for (const auto& reader : {m_titleReader, m_mainReader, m_tailerReader}) {
        if (reader) reader->interrupt();
    }
}

int CMediaMerger::run()
{
    for (const auto& reader : {m_titleReader, m_mainReader, m_tailerReader}) {
        if (getExitFlag()) break;
        if (reader) copyClip(*reader);
    }
    // Also when closeMerger came before the first packet: a host waits for this to know the
    // merge is over, and every merge that started gets exactly one.
    notify(MEDIA_MERGE_END, 0);
    return 0;
}

void CMediaMerger::copyClip(MediaReader& reader)
{
    // The clip's first packets are read until each of its streams has shown its first time,
    // which decide where the clip goes: a recording may well bring audio that belongs before
    // its first picture right after that picture.
    StoreMediaFormat format;
    reader.getReaderFormat(format);
    bool needVideo = format.codec != 0;
    bool needAudio = format.audioCodec != 0;
    std::vector<ffmpeg::AVPacketPtr> ahead;
    int64_t firstVideo = util::TimestampAdder::kNone;
    int64_t firstAudio = util::TimestampAdder::kNone;
    bool ended = false;
    while (!getExitFlag() && (needVideo || needAudio) && ahead.size() < kLookAhead) {
        ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
        if (!packet) return;
        const int rc = reader.readPacket(packet.get());
        if (rc == kOtherStream) continue;  // a third stream's packet: skipped, the clip goes on
        if (rc != 0) {
            ended = true;
            break;
        }
        const bool video = packet->stream_index == 0;
        const int64_t ts = video && packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        int64_t& first = video ? firstVideo : firstAudio;
        if (first == util::TimestampAdder::kNone && ts != AV_NOPTS_VALUE) {
            first = ts;
            (video ? needVideo : needAudio) = false;
        }
        ahead.push_back(std::move(packet));
    }
    if (ahead.empty()) return;
    m_time.beginClip(firstVideo, firstAudio);
    m_lastVideoDts_us = AV_NOPTS_VALUE;
    // The writer begins its file with a picture; the muxer puts the audio before it in place.
    auto picture = std::find_if(ahead.begin(), ahead.end(),
                                [](const ffmpeg::AVPacketPtr& p) { return p->stream_index == 0; });
    if (picture != ahead.end()) std::rotate(ahead.begin(), picture, picture + 1);
    for (const ffmpeg::AVPacketPtr& packet : ahead) copyPacket(*packet);
    if (ended) return;

    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    if (!packet) return;
    while (!getExitFlag()) {
        const int rc = reader.readPacket(packet.get());
        if (rc == kOtherStream) continue;
        if (rc != 0) break;
        copyPacket(*packet);
        av_packet_unref(packet.get());
    }
    av_packet_unref(packet.get());
}

void CMediaMerger::copyPacket(const AVPacket& packet)
{
    if (packet.stream_index != 0) {
        if (packet.pts == AV_NOPTS_VALUE) return;
        if (packet.duration > 0) m_audioStep_us = packet.duration;
        const int64_t ts = m_time.adjust(packet.pts);
        m_time.noteAudioEnd(util::saturatingAdd(ts, m_audioStep_us));
        m_writer->writeAudioFrame(packet.data, packet.size, ts, packet.flags);
        return;
    }
    // Decoding order decides: the clip's offset moves the presentation times alike.
    const int64_t dts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (dts == AV_NOPTS_VALUE) return;
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : dts;
    if (packet.duration > 0) {
        m_videoStep_us = packet.duration;
    } else if (m_lastVideoDts_us != AV_NOPTS_VALUE && dts > m_lastVideoDts_us) {
        m_videoStep_us = dts - m_lastVideoDts_us;
    }
    m_lastVideoDts_us = dts;
    const int64_t outDts = m_time.adjust(dts);
    const int64_t outPts = m_time.adjust(pts);
    // The next clip starts after this picture is shown, and after it is decoded.
    m_time.noteVideoEnd(util::saturatingAdd(std::max(outPts, outDts), m_videoStep_us));
    m_writer->writeVideo(packet.data, packet.size, outPts, outDts, packet.flags);
    if (packet.flags & AV_PKT_FLAG_KEY) notify(MEDIA_MERGE_KEY_FRAME, outPts);
}

void CMediaMerger::notify(int code, int64_t value)
{
    if (m_listener) m_listener->onMergeEvent(this, code, value);
}

void MediaMergerFactory::startup()
{
    MediaWriterFactory::startup();
}

void MediaMergerFactory::cleanup()
{
    MediaWriterFactory::cleanup();
}

const char* MediaMergerFactory::getFileExt(MediaFileFormat format)
{
    return MediaWriterFactory::getFileExt(format);
}

MediaMerger* MediaMergerFactory::create(MediaFileFormat /*format*/)
{
    return new (std::nothrow) CMediaMerger();
}

void MediaMergerFactory::destroy(MediaMerger* merger)
{
    if (!merger) return;
    merger->closeMerger();
    delete merger;
}

}  // namespace av
