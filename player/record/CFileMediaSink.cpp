#include "CFileMediaSink.h"

#include <cstdio>
#include <cstring>

#include "Log.h"
#include "MediaEvent.h"
#include "SaturatingMath.h"
#include "VideoParameterProbe.h"

namespace av {

namespace {

// Packets arrive in the player's unit.
constexpr AVRational kMicroseconds = {1, 1000000};
// Video stream time base asked of the muxer (it may choose another in its header).
constexpr AVRational kVideoTimeBase = {1, 90000};
// Picture size declared when the format does not know it.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
// Frame length assumed where neither the packet nor the format tells it (25 frames a second).
constexpr int64_t kFallbackFrame_us = 40000;

}  // namespace

CFileMediaSink::CFileMediaSink()
    : audioOut_(ffmpeg::Util::newPacket()), seekMark_(ffmpeg::Util::newSharedPacket()) {}

CFileMediaSink::~CFileMediaSink() { close(); }

bool CFileMediaSink::open(const char* file) {
    if (isRunning()) {
        close();
    }
    {
        comn::AutoLock lock(lock_);
        file_ = file ? file : "";
    }
    return start();
}

void CFileMediaSink::close() {
    if (isRunning()) {
        stop();
        // What the producer handed over before close belongs to this file, not the next.
        std::shared_ptr<AVPacket> packet;
        while (queue_.pop(packet)) {
            writePacket(*packet);
        }
    }
    if (pictures_.flush()) {
        writeJoinedPicture();
    }
    closeOutput();
}

bool CFileMediaSink::isOpen() { return isRunning(); }

void CFileMediaSink::setFormat(const MediaFormat& format) {
    comn::AutoLock lock(lock_);
    format_ = format;
}

void CFileMediaSink::onMediaPacket(const std::shared_ptr<AVPacket>& packet) {
    if (packet) {
        queue_.push(packet);
    }
}

void CFileMediaSink::onMediaEvent(int type) {
    // Queued, so that it falls between the packets read before and after the seek.
    if (type == MEDIA_EVENT_SEEKED && seekMark_) {
        queue_.push(seekMark_);
    }
}

int CFileMediaSink::setFile(const char* file) {
    CLog::info("CFileMediaSink::setFile: %s\n", file ? file : "");
    {
        comn::AutoLock lock(lock_);
        file_ = file ? file : "";
        // Also while no file is open: closing nothing at the next packet changes nothing.
        reopen_ = true;
    }
    queue_.wake();
    return 0;
}

std::string CFileMediaSink::getFile() {
    comn::AutoLock lock(lock_);
    return file_;
}

int CFileMediaSink::run() {
    while (!getExitFlag()) {
        std::shared_ptr<AVPacket> packet;
        if (queue_.pop(packet, PacketQueue::kInfinite)) {
            writePacket(*packet);
        }
    }
    return 0;
}

void CFileMediaSink::doStop() { queue_.wake(); }

void CFileMediaSink::writePacket(const AVPacket& packet) {
    // Known by identity: any stream index, -1 included, may come from a peer.
    if (&packet == seekMark_.get()) {
        if (pictures_.flush()) {
            writeJoinedPicture();
        }
        seeked_ = true;
        return;
    }
    int codec = 0;
    {
        comn::AutoLock lock(lock_);
        codec = format_.codec;
    }
    // A picture in parts is written whole, once its last part is known; what comes behind it
    // waits for it, so the file keeps the order given and one that it starts loses no audio.
    if (packet.stream_index == 0 && PictureJoiner::joins(codec)) {
        if (packet.data && packet.size > 0 &&
            pictures_.add(codec, packet.data, size_t(packet.size), packet.pts, packet.dts, packet.duration,
                          packet.flags)) {
            writeJoinedPicture();
        }
        return;
    }
    if (pictures_.holding()) {
        ffmpeg::AVPacketPtr behind = ffmpeg::Util::newPacket();
        if (behind && av_packet_ref(behind.get(), &packet) == 0) {
            behindPicture_.push_back(std::move(behind));
        }
        return;
    }
    writeWhole(packet);
}

void CFileMediaSink::writeJoinedPicture() {
    const PictureJoiner::Picture& picture = pictures_.complete();
    ffmpeg::AVPacketPtr joined = ffmpeg::Util::newPacket();
    if (!joined || av_new_packet(joined.get(), static_cast<int>(picture.data.size())) < 0) {
        behindPicture_.clear();
        return;
    }
    std::memcpy(joined->data, picture.data.data(), picture.data.size());
    joined->stream_index = 0;
    joined->pts = picture.pts;
    joined->dts = picture.dts;
    joined->duration = picture.duration;
    joined->flags = picture.flags;
    writeWhole(*joined);
    std::vector<ffmpeg::AVPacketPtr> behind;
    behind.swap(behindPicture_);
    for (const ffmpeg::AVPacketPtr& packet : behind) {
        writeWhole(*packet);
    }
}

void CFileMediaSink::writeWhole(const AVPacket& packet) {
    bool reopen = false;
    {
        comn::AutoLock lock(lock_);
        reopen = reopen_;
    }
    // The current file goes on until the new one can start, so nothing falls between the two.
    const bool starts = startsFile(packet);
    if (reopen && (!output_ || starts)) {
        closeOutput();
    }
    if (reopen && output_) {
        noteWaitForKeyFrame();
    }
    if (!output_) {
        // A file that started before a key frame could not be decoded up to the next one.
        if (refused_) {
            return;
        }
        if (!starts) {
            noteWaitForKeyFrame();
            return;
        }
        // On failure the packet is dropped below; the next one tries again.
        if (openOutput(packet)) {
            CLog::info("CFileMediaSink: %s starts at %.3f s.\n", openFile_.c_str(),
                       packet.pts != AV_NOPTS_VALUE ? static_cast<double>(packet.pts) / 1e6 : 0.0);
            waitNoted_ = false;
        }
    }
    if (packet.stream_index == 0) {
        writeVideo(packet);
    } else if (packet.stream_index == 1) {
        writeAudio(packet);
    }
}

void CFileMediaSink::noteWaitForKeyFrame() {
    if (waitNoted_) {
        return;
    }
    std::string file;
    {
        comn::AutoLock lock(lock_);
        // Without a name or a format nothing is waiting to start.
        if (file_.empty() || !format_.isValid()) {
            return;
        }
        file = file_;
    }
    waitNoted_ = true;
    CLog::info("CFileMediaSink: %s starts at the next key frame.\n", file.c_str());
}

bool CFileMediaSink::startsFile(const AVPacket& packet) {
    int codec = 0;
    {
        comn::AutoLock lock(lock_);
        codec = format_.codec;
    }
    const bool video = codec != 0 && avcodec_find_decoder(static_cast<AVCodecID>(codec)) != nullptr;
    return !video || (packet.stream_index == 0 && (packet.flags & AV_PKT_FLAG_KEY) != 0);
}

std::string CFileMediaSink::refusal(const std::string& file, int codec) {
    const AVOutputFormat* container = av_guess_format(nullptr, file.c_str(), nullptr);
    if (container == nullptr || codec == 0) {
        return std::string();
    }
    if (avformat_query_codec(container, static_cast<AVCodecID>(codec), FF_COMPLIANCE_NORMAL) != 0) {
        return std::string();
    }
    return std::string(avcodec_get_name(static_cast<AVCodecID>(codec))) + " into " + container->name;
}

void CFileMediaSink::discardOutput(ffmpeg::AVFormatOutputPtr output, const std::string& file, int codec) {
    CLog::warning("CFileMediaSink: the container refuses the media: %s into %s, %s not written.\n",
                  codec != 0 ? avcodec_get_name(static_cast<AVCodecID>(codec)) : "audio",
                  output->oformat->name, file.c_str());
    output.reset();
    std::remove(file.c_str());
    transcoder_.close();
    refused_ = true;
}

bool CFileMediaSink::openOutput(const AVPacket& first) {
    std::string file;
    MediaFormat format;
    {
        comn::AutoLock lock(lock_);
        if (file_.empty() || !format_.isValid()) {
            return false;
        }
        file = file_;
        format = format_;
    }

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str()) < 0 || !raw) {
        return false;
    }
    ffmpeg::AVFormatOutputPtr output(raw);
    int videoIndex = -1;
    int audioIndex = -1;

    const std::string refused = refusal(file, format.codec);
    if (!refused.empty()) {
        CLog::warning("CFileMediaSink: cannot record %s: %s\n", refused.c_str(), file.c_str());
        refused_ = true;
        return false;
    }

    if (format.codec != 0 && avcodec_find_decoder(static_cast<AVCodecID>(format.codec))) {
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (!stream) {
            return false;
        }
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = static_cast<AVCodecID>(format.codec);
        stream->time_base = kVideoTimeBase;
        const unsigned propSize = format.getVideoPropSize();
        if (propSize > 0 && format.getVideoProp()) {
            par->extradata =
                static_cast<uint8_t*>(av_mallocz(propSize + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) {
                return false;
            }
            std::memcpy(par->extradata, format.getVideoProp(), propSize);
            par->extradata_size = static_cast<int>(propSize);
        }
        // The pixel format, bit depth and colours the format does not carry come from the
        // file's first picture (a key frame, see startsFile).
        const bool probed = first.stream_index == 0 && VideoParameterProbe::fill(par, first);
        if (format.width > 0) {
            par->width = format.width;
            par->height = format.height;
            par->profile = format.profile;
        } else if (!probed) {
            par->width = kDefaultWidth;
            par->height = kDefaultHeight;
        }
        videoIndex = stream->index;
    }

    // A transcoder that cannot open leaves the audio out rather than adding a silent track.
    if (format.audioCodec != 0 &&
        transcoder_.open(format, AV_CODEC_ID_AAC, format.channels, format.sampleRate)) {
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar,
                                                       transcoder_.encoderContext()) < 0) {
            transcoder_.close();
            return false;
        }
        stream->time_base = transcoder_.encoderContext()->time_base;
        audioIndex = stream->index;
    }

    const bool needsFile = !(output->oformat->flags & AVFMT_NOFILE);
    if (needsFile && avio_open2(&output->pb, file.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) {
        transcoder_.close();
        return false;
    }
    // A container that refuses these streams gives no file that could ever be finished.
    if (avformat_write_header(output.get(), nullptr) < 0) {
        discardOutput(std::move(output), file, videoIndex >= 0 ? format.codec : 0);
        return false;
    }
    output_ = std::move(output);
    openFile_ = file;
    videoIndex_ = videoIndex;
    audioIndex_ = audioIndex;
    videoFrameRate_ = format.framerate;
    videoBase_us_ = AV_NOPTS_VALUE;
    lastVideoDts_us_ = AV_NOPTS_VALUE;
    decodeTimes_.reset();
    return true;
}

void CFileMediaSink::closeOutput() {
    if (output_) {
        // The encoder still holds its last frames (and the FIFO a partial one).
        if (audioIndex_ >= 0 && audioOut_) {
            while (transcoder_.drain(audioOut_.get())) {
                writeEncodedAudio(audioOut_.get());
            }
        }
        av_write_trailer(output_.get());
        output_.reset();
    }
    transcoder_.close();
    {
        comn::AutoLock lock(lock_);
        // A new name may well take what the last one refused.
        refused_ = refused_ && !reopen_;
        reopen_ = false;
    }
    videoIndex_ = -1;
    audioIndex_ = -1;
    videoBase_us_ = AV_NOPTS_VALUE;
    lastVideoDts_us_ = AV_NOPTS_VALUE;
    seeked_ = false;
}

void CFileMediaSink::writeVideo(const AVPacket& packet) {
    if (!output_ || videoIndex_ < 0) {
        return;
    }
    // Pushed packets carry only a presentation time; a packet with neither cannot be placed.
    int64_t dts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (dts == AV_NOPTS_VALUE) {
        return;
    }
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : dts;
    if (videoBase_us_ == AV_NOPTS_VALUE) {
        deriveDts_ = packet.dts == AV_NOPTS_VALUE || packet.dts == packet.pts;
    }
    // Presentation times stand in for decoding times: reordered pictures would look like time
    // going back. Derived ones only go back at a real discontinuity.
    if (deriveDts_) {
        if (seeked_) {
            decodeTimes_.reset();
        }
        const int64_t fallback = videoFrameRate_ > 0 ? kMicroseconds.den / videoFrameRate_ : kFallbackFrame_us;
        dts = decodeTimes_.next(pts, packet.duration, fallback);
    }
    if (videoBase_us_ == AV_NOPTS_VALUE) {
        // Derived decoding times run ahead of the pictures: the first picture still shows at 0.
        videoBase_us_ = deriveDts_ ? pts : dts;
    } else if (lastVideoDts_us_ != AV_NOPTS_VALUE &&
               (seeked_ || ((deriveDts_ || packet.dts != AV_NOPTS_VALUE) && dts <= lastVideoDts_us_))) {
        // After a seek, or where the decoding time went back, the file goes on one frame after
        // its last packet: the muxer refuses a decoding time that does not grow, and the audio,
        // counted in samples, goes on without a gap too.
        // The time since the last packet says nothing across a seek: one frame's length.
        int64_t step = packet.duration;
        if (step <= 0) {
            step = videoFrameRate_ > 0 ? kMicroseconds.den / videoFrameRate_ : kFallbackFrame_us;
        }
        // Timestamps come from outside: saturated, never overflowed.
        videoBase_us_ = util::saturatingSub(
            dts, util::saturatingAdd(util::saturatingSub(lastVideoDts_us_, videoBase_us_), step));
    } else if (!deriveDts_ && dts < videoBase_us_) {
        videoBase_us_ = dts;
    }
    seeked_ = false;

    ffmpeg::AVPacketPtr work = ffmpeg::Util::newPacket();
    if (!work || av_packet_ref(work.get(), &packet) < 0) {
        return;
    }
    work->stream_index = videoIndex_;
    work->pts = util::saturatingSub(pts, videoBase_us_);
    work->dts = util::saturatingSub(dts, videoBase_us_);
    work->pos = -1;
    // MP4 takes the last sample's length from its packet; one of length 0 is lost to readers.
    if (work->duration <= 0) {
        work->duration = frameInterval_us(dts);
    }
    lastVideoDts_us_ = dts;
    av_packet_rescale_ts(work.get(), kMicroseconds, output_->streams[videoIndex_]->time_base);
    av_interleaved_write_frame(output_.get(), work.get());
}

int64_t CFileMediaSink::frameInterval_us(int64_t dts) const {
    if (lastVideoDts_us_ != AV_NOPTS_VALUE && dts > lastVideoDts_us_) {
        return util::saturatingSub(dts, lastVideoDts_us_);
    }
    return videoFrameRate_ > 0 ? kMicroseconds.den / videoFrameRate_ : 0;
}

void CFileMediaSink::writeAudio(const AVPacket& packet) {
    if (!output_ || audioIndex_ < 0 || !audioOut_) {
        return;
    }
    bool got = transcoder_.transcode(&packet, audioOut_.get());
    while (got) {
        writeEncodedAudio(audioOut_.get());
        got = transcoder_.transcode(nullptr, audioOut_.get());
    }
}

void CFileMediaSink::writeEncodedAudio(AVPacket* packet) {
    packet->stream_index = audioIndex_;
    av_packet_rescale_ts(packet, transcoder_.encoderContext()->time_base,
                         output_->streams[audioIndex_]->time_base);
    av_interleaved_write_frame(output_.get(), packet);  // takes the packet's reference
    av_packet_unref(packet);
}

}  // namespace av
