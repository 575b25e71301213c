#include "CMediaSource.h"

#include <cerrno>
#include <climits>

#include "DateTime.h"
#include "FileUtil.h"
#include "Log.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"
#include "SourceTimeouts.h"
#include "StringUtil.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/time.h>
}

namespace av {

namespace {

// A read slower than this is worth a log line.
constexpr int64_t kSlowReadMs = 200;

constexpr AVRational kMicroseconds = {1, 1000000};

// FFmpeg's "try again" (AVERROR(EAGAIN)); a packet of a stream we do not deliver reads
// the same way.
constexpr int kReadAgain = -result::kTryAgain;

}  // namespace

CMediaSource::CMediaSource() = default;

CMediaSource::~CMediaSource() { close(); }

int CMediaSource::interruptCallback(void* opaque) {
    return static_cast<CMediaSource*>(opaque)->shouldInterrupt() ? 1 : 0;
}

bool CMediaSource::shouldInterrupt() {
    if (abort_.load() != 0) {
        return true;
    }
    if (readStart_us_ == 0) {
        return false;  // open, seek: only close interrupts those
    }
    const int64_t now = av_gettime_relative();
    if (silenceLimit_us_ > 0 && now - lastData_us_ > silenceLimit_us_) {
        silent_ = true;
        return true;
    }
    if (now - readStart_us_ > kYieldAfter_us && commandPending_ && commandPending_()) {
        yielded_ = true;
        return true;
    }
    return false;
}

void CMediaSource::setCommandPending(std::function<bool()> pending) { commandPending_ = std::move(pending); }

int CMediaSource::open(const std::string& url, const std::string& params) {
    CLog::info("CMediaSource(%p) open begin. %s\n", static_cast<void*>(this), url.c_str());
    if (isOpen()) {
        close();
    }

    url_ = url;
    params_ = params;
    local_ = comn::fileExists(url);
    const comn::DateTime start = comn::DateTime::now();

    // A fresh dictionary: what a failed open left behind must not reach this one.
    AVDictionary* options = nullptr;
    // A malformed pair ends parsing; what was parsed before it is kept.
    av_dict_parse_string(&options, params.c_str(), "=", ";", 0);
    av_dict_set(&options, "connect", "1", 0);
    SourceTimeouts::applyDefault(url, &options);
    options_.reset(options);
    silenceLimit_us_ = SourceTimeouts::silenceLimit_us(url, options);

    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        return result::kCannotOpen;
    }
    context->interrupt_callback.callback = &CMediaSource::interruptCallback;
    context->interrupt_callback.opaque = this;
    ffmpeg::Util::getDictValue(options_.get(), "max_delay", context->max_delay);

    // UDP input gets no options at all; the three context values above and below still apply.
    const bool udp = comn::startsWith(url, "udp://");
    options = options_.release();
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, udp ? nullptr : &options);
    options_.reset(options);
    if (opened != 0) {
        // FFmpeg has freed the context.
        return result::kCannotOpen;
    }
    demuxer_.reset(context);

    // What the demuxer did not take is still in the dictionary.
    ffmpeg::Util::getDictValue(options_.get(), "max_analyze_duration", context->max_analyze_duration);
    ffmpeg::Util::getDictValue(options_.get(), "probesize", context->probesize);

    if (avformat_find_stream_info(context, nullptr) < 0) {
        demuxer_.reset();
        return result::kNoStreamInfo;
    }
    CLog::info("elapse of open url. %d\n", static_cast<int>(comn::DateTime::now().diffMilliseconds(start)));

    videoIndex_ = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex_ = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    if (videoIndex_ < 0) {
        videoIndex_ = -1;
    }
    if (audioIndex_ < 0) {
        audioIndex_ = -1;
    }
    fillFormat();
    lastDts_[0] = lastDts_[1] = AV_NOPTS_VALUE;
    skipThroughDts_[0] = skipThroughDts_[1] = AV_NOPTS_VALUE;
    lastPos_ = skipThroughPos_ = -1;
    lastData_us_ = av_gettime_relative();

    CLog::info("CMediaSource(%p) open end. audio codec:%d, channels:%d, rate:%d\n", static_cast<void*>(this),
               format_.audioCodec, format_.channels, format_.sampleRate);
    return result::kOk;
}

void CMediaSource::fillFormat() {
    AVFormatContext* context = demuxer_.get();
    if (videoIndex_ >= 0) {
        const AVCodecParameters* par = context->streams[videoIndex_]->codecpar;
        format_.codec = par->codec_id;
        format_.profile = par->profile;
        format_.width = par->width;
        format_.height = par->height;
        format_.bitrate = static_cast<int32_t>(par->bit_rate);
        if (par->extradata_size > 0) {
            format_.setVideoProp(par->extradata, static_cast<unsigned>(par->extradata_size));
        }
    }
    if (audioIndex_ >= 0) {
        const AVCodecParameters* par = context->streams[audioIndex_]->codecpar;
        format_.audioCodec = par->codec_id;
        format_.audioProfile = par->profile;
        format_.channels = par->ch_layout.nb_channels;
        format_.sampleRate = par->sample_rate;
        format_.sampleBits = par->bits_per_coded_sample;
        format_.frameSize = par->frame_size;
        if (par->extradata_size > 0) {
            format_.setAudioConfig(par->extradata, static_cast<unsigned>(par->extradata_size));
        }
    }
    if (context->duration != AV_NOPTS_VALUE) {
        format_.duration = static_cast<int32_t>(context->duration * 1000 / 1000000);
    }
}

void CMediaSource::close() {
    demuxer_.reset();
    videoIndex_ = -1;
    audioIndex_ = -1;
    options_.reset();
    abort_ = 0;
}

bool CMediaSource::isOpen() { return demuxer_ != nullptr; }

bool CMediaSource::getFormat(MediaFormat& format) {
    format = format_;
    return true;
}

int CMediaSource::getDuration() { return format_.duration; }

int CMediaSource::play() {
    if (!isOpen()) {
        return result::kNotFound;
    }
    // Silence while paused is not the stream's.
    lastData_us_ = av_gettime_relative();
    // The flag stays set: the origin may need resuming again after each later pause.
    return paused_ ? av_read_play(demuxer_.get()) : result::kOk;
}

int CMediaSource::pause() {
    if (!isOpen()) {
        return result::kNotFound;
    }
    paused_ = true;
    return av_read_pause(demuxer_.get());
}

void CMediaSource::stop() { paused_ = true; }

int CMediaSource::getState() {
    comn::AutoLock guard(lock_);
    return state_;
}

bool CMediaSource::isSeekable() { return format_.duration > 0; }

int CMediaSource::seek(int64_t offset) {
    if (!isOpen()) {
        return result::kNotFound;
    }
    // read() subtracts the start time; targets are on that same timeline.
    const int64_t start = demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
    lastData_us_ = av_gettime_relative();
    // The key frame at or before the target, so that the player can decode up to the target;
    // with none before it (a target ahead of the first), the first one after it.
    int rc = av_seek_frame(demuxer_.get(), -1, offset + start, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        rc = av_seek_frame(demuxer_.get(), -1, offset + start, 0);
    }
    if (rc >= 0) {
        skipThroughDts_[0] = skipThroughDts_[1] = AV_NOPTS_VALUE;
        lastDts_[0] = lastDts_[1] = AV_NOPTS_VALUE;
        lastPos_ = skipThroughPos_ = -1;
        return result::kOk;
    }
    // A search that failed may have left the demuxer anywhere, even at the end.
    returnToLastPacket();
    return rc;
}

void CMediaSource::returnToLastPacket() {
    // Media without an index or times (raw streams) go back by byte position.
    const bool byteSeekable = (demuxer_->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0;
    if (byteSeekable && lastPos_ >= 0 &&
        av_seek_frame(demuxer_.get(), -1, lastPos_, AVSEEK_FLAG_BYTE) >= 0) {
        skipThroughPos_ = lastPos_;
        return;
    }
    if (lastDts_[0] == AV_NOPTS_VALUE && lastDts_[1] == AV_NOPTS_VALUE) {
        av_seek_frame(demuxer_.get(), -1, demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0,
                      AVSEEK_FLAG_BACKWARD);
        return;
    }
    int64_t earliest = INT64_MAX;
    for (int64_t dts : lastDts_) {
        if (dts != AV_NOPTS_VALUE && dts < earliest) {
            earliest = dts;
        }
    }
    const int64_t start = demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
    av_seek_frame(demuxer_.get(), -1, earliest + start, AVSEEK_FLAG_BACKWARD);
    // What comes again up to the last packet handed out was delivered already.
    skipThroughDts_[0] = lastDts_[0];
    skipThroughDts_[1] = lastDts_[1];
}

int64_t CMediaSource::getTime() { return lastTime_; }

int CMediaSource::setScale(float /*scale*/) { return result::kCannotOpen; }

double CMediaSource::getScale() { return 1.0; }

int CMediaSource::read(AVPacket& packet) {
    if (!isOpen()) {
        return result::kNotFound;
    }
    int rc = kReadAgain;
    yielded_ = false;
    silent_ = false;
    do {
        rc = readPacket(packet);
    } while (rc == kReadAgain && abort_.load() == 0 && !yielded_ && !silent_);
    if (yielded_ && rc != 0 && abort_.load() == 0) {
        resumeInput();
        return kReadAgain;
    }
    if (silent_ && rc != 0 && abort_.load() == 0) {
        CLog::info("CMediaSource(%p) no data for %d ms.\n", static_cast<void*>(this),
                   static_cast<int>(silenceLimit_us_ / 1000));
        return AVERROR(ETIMEDOUT);
    }
    return rc;
}

void CMediaSource::resumeInput() {
    // An interrupted read leaves the byte reader flagged as ended with the interrupt's error,
    // although nothing it buffered is lost: it reads on from there.
    if (demuxer_->pb != nullptr) {
        demuxer_->pb->eof_reached = 0;
        demuxer_->pb->error = 0;
    }
}

int CMediaSource::readPacket(AVPacket& packet) {
    const comn::DateTime start = comn::DateTime::now();
    av_packet_unref(&packet);
    readStart_us_ = av_gettime_relative();
    int rc = av_read_frame(demuxer_.get(), &packet);
    readStart_us_ = 0;
    if (rc != 0) {
        return rc;
    }
    lastData_us_ = av_gettime_relative();

    const AVStream* stream = demuxer_->streams[packet.stream_index];
    if (stream->start_time != AV_NOPTS_VALUE) {
        if (packet.pts != AV_NOPTS_VALUE) {
            packet.pts -= stream->start_time;
        }
        if (packet.dts != AV_NOPTS_VALUE) {
            packet.dts -= stream->start_time;
        }
    }
    av_packet_rescale_ts(&packet, stream->time_base, kMicroseconds);

    const int mediaIndex = packet.stream_index == videoIndex_ ? 0 : packet.stream_index == audioIndex_ ? 1 : -1;
    if (mediaIndex >= 0 && skipThroughDts_[mediaIndex] != AV_NOPTS_VALUE) {
        if (packet.dts != AV_NOPTS_VALUE && packet.dts <= skipThroughDts_[mediaIndex]) {
            av_packet_unref(&packet);
            return kReadAgain;
        }
        skipThroughDts_[mediaIndex] = AV_NOPTS_VALUE;
    }
    if (skipThroughPos_ >= 0) {
        if (packet.pos >= 0 && packet.pos <= skipThroughPos_) {
            av_packet_unref(&packet);
            return kReadAgain;
        }
        skipThroughPos_ = -1;
    }
    if (mediaIndex >= 0) {
        lastDts_[mediaIndex] = packet.dts;
        lastPos_ = packet.pos;
    }

    if (packet.stream_index == videoIndex_) {
        packet.stream_index = 0;
        // Local files sometimes carry video without timestamps; network streams keep the gap.
        if (packet.pts == AV_NOPTS_VALUE && local_) {
            packet.pts = util::saturatingAdd(lastTime_, packet.duration);
        }
        lastTime_ = packet.pts;
    } else if (packet.stream_index == audioIndex_) {
        packet.stream_index = 1;
        lastTime_ = packet.pts;
    } else {
        av_packet_unref(&packet);
        rc = kReadAgain;
    }

    const int64_t elapsedMs = start.elapsedMilliseconds();
    if (elapsedMs > kSlowReadMs) {
        CLog::info("elapse of read. %d\n", static_cast<int>(elapsedMs));
    }
    return rc;
}

void CMediaSource::interrupt() {
    comn::AutoLock guard(lock_);
    abort_ = 1;
}

bool CMediaSource::isLive() { return !comn::fileExists(url_) && format_.duration < 1; }

bool CMediaSource::control(int /*command*/, int /*value*/) { return false; }

}  // namespace av
