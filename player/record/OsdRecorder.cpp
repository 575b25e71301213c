#include "OsdRecorder.h"

#include <cstring>

#include "Log.h"
#include "MFormatUtil.h"
#include "ResultCodes.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

namespace av {
namespace {

uint64_t packSize(int width, int height) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

}  // namespace

void DorvaneChannelDeleter::operator()(DorvaneChannel* channel) const {
    if (!channel) {
        return;
    }
    Dorvane& store = m_store ? *m_store : Dorvane::instance();
    store.closeChannel(channel);
}

OsdRecorder::OsdRecorder() : OsdRecorder(Dorvane::instance(), EncoderLibrary::tavrel()) {}

OsdRecorder::OsdRecorder(Dorvane& store, std::shared_ptr<EncoderLibrary> encoder)
    : m_store(store), m_encoder(std::move(encoder)), m_channel(nullptr, DorvaneChannelDeleter(&store)) {}

OsdRecorder::~OsdRecorder() {
    std::lock_guard<std::mutex> lock(m_control);
    if (isRecording()) {
        stopLocked();
    }
    // Only this recorder's channel: other players may be recording into the same store.
    m_channel.reset();
}

void OsdRecorder::setBitrate(int bitrate) {
    std::lock_guard<std::mutex> lock(m_control);
    m_bitrate = bitrate;
}

void OsdRecorder::setStore(const char* recordDir, const char* channelName, int fileDuration) {
    std::lock_guard<std::mutex> lock(m_control);
    if (isRecording()) {
        CLog::warning("encoded recording runs: the store is set up while it is stopped\n");
        return;
    }
    m_channel.reset();
    prepareStore(recordDir, fileDuration);

    m_channel.reset(m_store.openChannel(channelName));
    if (!m_channel) {
        CLog::warning("no store channel for encoded recording. channel:%s\n", channelName ? channelName : "");
        return;
    }
    m_channel->setDirPattern(kDirPattern);
    m_channel->setFileNamePattern(kFileNamePattern);
    // The store's own duration and format may have been set by whoever opened it.
    m_channel->setFileDuration(fileDuration);
    m_channel->setFileFormat(kFileFormatMp4);
    // Another recorder may have opened the store with its own directory; the store keeps every
    // directory it was given and this channel starts its files in ours.
    m_channel->setPreferredDir(recordDir);
}

void OsdRecorder::prepareStore(const char* recordDir, int fileDuration) {
    if (m_store.isOpen()) {
        m_store.setRecordDir(recordDir, kRecordDirShare);
        return;
    }
    m_store.setFileDuration(fileDuration);
    m_store.setFileFormat(kFileFormatMp4);
    m_store.setDeviceSubDir(false);
    m_store.setFileNamePattern(kStoreFileNamePattern);
    m_store.setRecordDir(recordDir, kRecordDirShare);
    m_store.setSpacePolicy(kSpacePolicy);
    m_store.setIntParam(kIntParam);
    m_store.open("");
}

int OsdRecorder::start(const MediaFormat& format) {
    std::lock_guard<std::mutex> lock(m_control);
    if (isRecording()) {
        return result::kOk;
    }
    if (!m_channel) {
        return kStartFailed;
    }
    m_format = format;
    // The pictures that reach the recorder may differ from the decoder's (a rotation filter):
    // the file takes the size of what is shown.
    const uint64_t shown = m_frameSize.load();
    if (m_format.width > 0 && m_format.height > 0 && shown != 0) {
        m_format.width = static_cast<int32_t>(shown >> 32);
        m_format.height = static_cast<int32_t>(shown & 0xffffffffu);
    }
    const int fps = m_format.framerate > 0 ? m_format.framerate : 0;

    const int handle = m_encoder->open(m_format.width, m_format.height, 0, fps, m_format.channels,
                                       m_format.sampleRate, m_format.sampleBits);
    if (handle < 1) {
        m_channel->stopRecord();
        return kStartFailed;
    }

    // Every setting the codec will use is given before the parameter sets are asked for, so
    // the sets the file carries are those of the stream.
    ME_H264Params params;
    std::memset(&params, 0, sizeof(params));
    params.preset = kPreset;
    params.tune = kTune;
    params.threads = 0;
    params.intraRefresh = 0;
    params.profile = kProfileMain;
    m_encoder->setVideoBitrate(handle, m_bitrate);
    m_encoder->setGop(handle, kGopFrames);
    m_encoder->setH264Params(handle, params);
    const std::string prop = m_encoder->getH264Prop(handle);
    m_format.videoProp.clear();
    m_format.setVideoProp(prop.data(), static_cast<unsigned>(prop.size()));

    MFormat record;
    std::memset(&record, 0, sizeof(record));
    MFormatUtil::toMFormat(record, m_format);
    record.codec = AV_CODEC_ID_H264;
    // Only video is recorded: the file gets no audio track.
    record.audioCodec = 0;
    record.channels = 0;
    record.sampleRate = 0;
    record.audioProfile = 0;
    record.audioRate = 0;
    record.configSize = 0;
    record.config = nullptr;
    if (!m_channel->startRecord(&record)) {
        // The host closed the store since setStore: the channel stays ours but records no more.
        CLog::warning("encoded recording: the store channel does not record; set the store up again\n");
        m_encoder->close(handle);
        return kStartFailed;
    }

    m_encoder->setPacketCallback(handle, &OsdRecorder::onEncodedPacket, this);

    m_thread.clear();
    m_thread.setEncoder(m_encoder, handle);
    if (!m_thread.start()) {
        CLog::error("encoded recording: no record thread\n");
        m_encoder->stop(handle);
        m_encoder->close(handle);
        m_channel->stopRecord();
        return kStartFailed;
    }
    m_handle = handle;
    CLog::info("encoded recording started. %dx%d, fps:%d, bitrate:%d, handle:%d\n", m_format.width,
               m_format.height, fps, m_bitrate, handle);
    return result::kOk;
}

int OsdRecorder::stop() {
    std::lock_guard<std::mutex> lock(m_control);
    stopLocked();
    return result::kOk;
}

void OsdRecorder::stopLocked() {
    const int handle = m_handle.load();
    if (handle != 0) {
        m_thread.stop();
        m_encoder->stop(handle);
        m_encoder->close(handle);
        m_handle = 0;
        if (m_thread.droppedFrames() > 0) {
            CLog::warning("encoded recording stopped. %d frames dropped\n", m_thread.droppedFrames());
        }
        if (m_channel) {
            m_channel->stopRecord();
        }
    }
    m_bitrate = 0;
}

void OsdRecorder::offerFrame(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        return;
    }
    m_frameSize = packSize(frame.width, frame.height);
    if (isRecording()) {
        pushFrame(frame);
    }
}

void OsdRecorder::pushFrame(const AVFrame& frame) { m_thread.push(frame); }

void OsdRecorder::forgetFrameSize() { m_frameSize = 0; }

void OsdRecorder::onEncodedPacket(int /*handle*/, const MPacket* packet, void* user) {
    OsdRecorder* recorder = static_cast<OsdRecorder*>(user);
    if (!recorder || !packet || !recorder->m_channel) {
        return;
    }
    // A packet the channel cannot write is lost; the recording goes on.
    recorder->m_channel->writePacket(packet);
}

MediaFormat OsdRecorder::format() {
    std::lock_guard<std::mutex> lock(m_control);
    return m_format;
}

}  // namespace av
