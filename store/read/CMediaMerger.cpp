#include "CMediaMerger.h"

#include <algorithm>
#include <new>

#include "FfmpegUtil.h"
#include "Log.h"
#include "MediaWriterFactory.h"
#include "StoreFormatUtil.h"
#include "StoreSettings.h"

namespace av {

namespace {

// The reader's answer for a packet of a stream that is neither the video nor the audio.
constexpr int kOtherStream = -11;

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
    m_videoTime = util::TimestampAdder();
    m_audioTime = util::TimestampAdder();
    m_videoEnd_us = 0;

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
    // Both streams of a clip start after everything written before it: after the last
    // picture shown (reordered pictures show after their decoding time) and after the last
    // audio. A title without audio then does not pull the main clip's audio ahead of its
    // pictures, and no picture of one clip is shown at the time of one of the previous clip.
    const int64_t start_us = std::max(m_videoEnd_us, m_audioTime.end());
    m_audioTime.beginClip(start_us);
    bool firstVideo = true;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    if (!packet) return;
    while (!getExitFlag()) {
        const int rc = reader.readPacket(packet.get());
        if (rc == kOtherStream) continue;  // a third stream's packet: skipped, the clip goes on
        if (rc != 0) break;
        if (packet->stream_index == 0) {
            // Decoding order decides: the offset found for the dts moves the pts alike.
            const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (firstVideo) {
                // The clip's first picture is shown its reorder delay after it is decoded.
                const int64_t delay = packet->pts != AV_NOPTS_VALUE && packet->pts > dts ? packet->pts - dts : 0;
                m_videoTime.beginClip(start_us - delay);
                firstVideo = false;
            }
            const int64_t outDts = m_videoTime.adjustVideo(dts);
            const int64_t outPts = packet->pts != AV_NOPTS_VALUE ? packet->pts + (outDts - dts) : outDts;
            m_videoEnd_us = std::max(m_videoEnd_us, outPts + std::max<int64_t>(m_videoTime.step(), 1));
            m_writer->writeVideo(packet->data, packet->size, outPts, outDts, packet->flags);
            if (packet->flags & AV_PKT_FLAG_KEY) notify(MEDIA_MERGE_KEY_FRAME, outPts);
        } else {
            const int64_t ts = m_audioTime.adjustAudio(packet->pts);
            m_writer->writeAudioFrame(packet->data, packet->size, ts, packet->flags);
        }
        av_packet_unref(packet.get());
    }
    av_packet_unref(packet.get());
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
