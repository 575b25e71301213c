#include "CMediaSource.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "DateTime.h"
#include "FileUtil.h"
#include "Log.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"
#include "SourceSchemes.h"
#include "SourceTimeouts.h"
#include "StringUtil.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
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

std::string errorText(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(rc, text, sizeof(text));
    return text;
}

// "10", "0.5": a time-out as the host gave it, in seconds.
std::string secondsText(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(us) / 1e6);
    return text;
}

}  // namespace

void CMediaSource::logOpenFailure(const char* what, int rc) {
    if (silent_.load()) {
        CLog::warning("CMediaSource(%p) %s: no data for %s s.\n", static_cast<void*>(this), what,
                      secondsText(silenceLimit_us_).c_str());
    } else {
        CLog::warning("CMediaSource(%p) %s: %s\n", static_cast<void*>(this), what, errorText(rc).c_str());
    }
}

CMediaSource::CMediaSource() : reader_(*this) {}

CMediaSource::~CMediaSource() { close(); }

int CMediaSource::interruptCallback(void* opaque) {
    return static_cast<CMediaSource*>(opaque)->shouldInterrupt() ? 1 : 0;
}

bool CMediaSource::shouldInterrupt() {
    // Once the time-out has ended the stream, nothing waits on the peer any more (a pause or
    // play request after the read that the time-out cut).
    if (abort_.load() != 0 || reader_.cutRequested() || silent_.load()) {
        return true;
    }
    const int64_t now = av_gettime_relative();
    if (opening_ != nullptr) {
        return openStalled(now);
    }
    if (silenceLimit_us_ > 0 && reader_.silence_us(now) > silenceLimit_us_) {
        silent_ = true;
        return true;
    }
    return false;
}

bool CMediaSource::openStalled(int64_t now_us) {
    const AVIOContext* input = opening_->pb;
    // Demuxers with a connection of their own (RTSP) and connections still being made time
    // out through their protocol's option.
    if (silenceLimit_us_ <= 0 || input == nullptr || input->bytes_read != openBytes_ || openProgress_us_ == 0) {
        openBytes_ = input != nullptr ? input->bytes_read : 0;
        openProgress_us_ = now_us;
        return false;
    }
    if (now_us - openProgress_us_ > silenceLimit_us_) {
        silent_ = true;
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
    silent_ = false;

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
    opening_ = context;
    openProgress_us_ = 0;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, udp ? nullptr : &options);
    options_.reset(options);
    if (opened != 0) {
        // FFmpeg has freed the context.
        opening_ = nullptr;
        logOpenFailure("cannot open", opened);
        return result::kCannotOpen;
    }
    demuxer_.reset(context);

    // What the demuxer did not take is still in the dictionary.
    ffmpeg::Util::getDictValue(options_.get(), "max_analyze_duration", context->max_analyze_duration);
    ffmpeg::Util::getDictValue(options_.get(), "probesize", context->probesize);

    const int found = avformat_find_stream_info(context, nullptr);
    opening_ = nullptr;
    if (found < 0) {
        logOpenFailure("no stream information", found);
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
    resumeOnPlay_ = false;
    live_ = isLive();
    originPushes_ = live_ && SourceSchemes::originPushes(url);
    resumedTimes_.reset();
    ReadAhead::WhilePaused whilePaused = ReadAhead::WhilePaused::Rest;
    if (originPushes_) {
        whilePaused = videoIndex_ >= 0 ? ReadAhead::WhilePaused::KeepFromKeyFrame : ReadAhead::WhilePaused::KeepNewest;
    }
    if (!reader_.start(whilePaused)) {
        demuxer_.reset();
        return result::kCannotOpen;
    }

    CLog::info("CMediaSource(%p) open end. audio codec:%d, channels:%d, rate:%d\n", static_cast<void*>(this),
               format_.audioCodec, format_.channels, format_.sampleRate);
    return result::kOk;
}

void CMediaSource::fillFormat() {
    AVFormatContext* context = demuxer_.get();
    const int chosen[2] = {videoIndex_, audioIndex_};
    for (int media = 0; media < 2; ++media) {
        streamParameters_[media].reset();
        if (chosen[media] >= 0) {
            streamParameters_[media].reset(avcodec_parameters_alloc());
            if (streamParameters_[media] &&
                avcodec_parameters_copy(streamParameters_[media].get(), context->streams[chosen[media]]->codecpar) < 0) {
                streamParameters_[media].reset();
            }
        }
    }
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
    // The reader goes before the demuxer it reads.
    reader_.stop();
    demuxer_.reset();
    videoIndex_ = -1;
    audioIndex_ = -1;
    options_.reset();
    abort_ = 0;
}

bool CMediaSource::isOpen() { return demuxer_ != nullptr; }

ffmpeg::AVCodecParametersPtr CMediaSource::streamParameters(int mediaIndex) {
    if (mediaIndex < 0 || mediaIndex > 1 || !streamParameters_[mediaIndex]) {
        return nullptr;
    }
    ffmpeg::AVCodecParametersPtr copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), streamParameters_[mediaIndex].get()) < 0) {
        return nullptr;
    }
    return copy;
}

bool CMediaSource::getFormat(MediaFormat& format) {
    format = format_;
    return true;
}

int CMediaSource::getDuration() { return format_.duration; }

int CMediaSource::play() {
    if (!isOpen()) {
        return result::kNotFound;
    }
    // Stays set: the origin may need resuming again after each later pause.
    if (resumeOnPlay_ && !originPushes_) {
        reader_.askOrigin(ReadAhead::OriginRequest::Resume);
    }
    reader_.setPlaying(true);
    return result::kOk;
}

int CMediaSource::pause() {
    if (!isOpen()) {
        return result::kNotFound;
    }
    resumeOnPlay_ = true;
    reader_.setPlaying(false);
    if (!originPushes_) {
        reader_.askOrigin(ReadAhead::OriginRequest::Pause);
    }
    return result::kOk;
}

void CMediaSource::stop() {
    resumeOnPlay_ = true;
    reader_.setPlaying(false);
}

void CMediaSource::pauseOrigin() {
    const int rc = av_read_pause(demuxer_.get());
    if (rc < 0 && rc != AVERROR(ENOSYS)) {
        CLog::info("CMediaSource(%p) pause: %s\n", static_cast<void*>(this), errorText(rc).c_str());
    }
}

void CMediaSource::resumeOrigin() {
    resumedTimes_.resumed();
    const int rc = av_read_play(demuxer_.get());
    if (rc < 0 && rc != AVERROR(ENOSYS)) {
        CLog::info("CMediaSource(%p) play: %s\n", static_cast<void*>(this), errorText(rc).c_str());
    }
}

int CMediaSource::getState() {
    comn::AutoLock guard(lock_);
    return state_;
}

bool CMediaSource::isSeekable() { return format_.duration > 0; }

int CMediaSource::seek(int64_t offset) {
    if (!isOpen()) {
        return result::kNotFound;
    }
    // A live stream has nowhere to go, and its protocol may not survive a cut read.
    if (isLive()) {
        return result::kCannotOpen;
    }
    reader_.hold();
    const int rc = seekHeld(offset);
    // What was read ahead comes from before the seek.
    reader_.release();
    return rc;
}

int CMediaSource::seekHeld(int64_t offset) {
    clearInputError();
    silent_ = false;
    // read() subtracts the start time; targets are on that same timeline.
    const int64_t start = demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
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
    const int rc = reader_.pop(packet, [this] { return abort_.load() != 0 || (commandPending_ && commandPending_()); });
    if (rc == kReadAgain && abort_.load() != 0) {
        return AVERROR_EXIT;
    }
    if (rc == result::kOk) {
        handOut(packet);
    }
    return rc;
}

void CMediaSource::handOut(AVPacket& packet) {
    const int mediaIndex = packet.stream_index;
    lastDts_[mediaIndex] = packet.dts;
    lastPos_ = packet.pos;
    // Local files sometimes carry video without timestamps; network streams keep the gap.
    if (mediaIndex == 0 && packet.pts == AV_NOPTS_VALUE && local_) {
        packet.pts = util::saturatingAdd(lastTime_, packet.duration);
    }
    lastTime_ = packet.pts;
}

void CMediaSource::clearInputError() {
    // A cut read leaves the byte reader flagged as ended with the interrupt's error.
    if (demuxer_->pb != nullptr) {
        demuxer_->pb->eof_reached = 0;
        demuxer_->pb->error = 0;
    }
}

int CMediaSource::endOfReading(int rc) {
    if (rc == AVERROR_EOF || abort_.load() != 0 || reader_.cutRequested()) {
        return rc;
    }
    // The protocol's own time-out may have come first: the reason is the same.
    const bool silent = silent_.load() ||
                        (silenceLimit_us_ > 0 && reader_.silence_us(av_gettime_relative()) >= silenceLimit_us_);
    if (silent) {
        CLog::info("CMediaSource(%p) no data for %s s (%s).\n", static_cast<void*>(this),
                   secondsText(silenceLimit_us_).c_str(), silent_.load() ? "time-out" : errorText(rc).c_str());
        return AVERROR(ETIMEDOUT);
    }
    CLog::info("CMediaSource(%p) read failed: %s\n", static_cast<void*>(this), errorText(rc).c_str());
    return rc;
}

int CMediaSource::readNext(AVPacket& packet) {
    const comn::DateTime start = comn::DateTime::now();
    av_packet_unref(&packet);
    // The time-out cut the last read, which still gave what the demuxer held back (a parser's
    // last picture): the stream ends now.
    if (silent_.load()) {
        return endOfReading(AVERROR_EXIT);
    }
    int rc = av_read_frame(demuxer_.get(), &packet);
    if (rc != 0) {
        return endOfReading(rc);
    }
    // A time-out (ours or the protocol's) that the demuxer turned into its held-back packet.
    if (silenceLimit_us_ > 0 && reader_.silence_us(av_gettime_relative()) >= silenceLimit_us_) {
        silent_ = true;
    }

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
    if (mediaIndex < 0) {
        av_packet_unref(&packet);
        return kReadAgain;
    }
    if (skipThroughDts_[mediaIndex] != AV_NOPTS_VALUE) {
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
    packet.stream_index = mediaIndex;
    if (live_) {
        resumedTimes_.place(mediaIndex, packet.pts, packet.dts);
    }

    const int64_t elapsedMs = start.elapsedMilliseconds();
    if (elapsedMs > kSlowReadMs) {
        CLog::info("elapse of read. %d\n", static_cast<int>(elapsedMs));
    }
    return result::kOk;
}

void CMediaSource::interrupt() {
    comn::AutoLock guard(lock_);
    abort_ = 1;
}

bool CMediaSource::isLive() { return !comn::fileExists(url_) && format_.duration < 1; }

bool CMediaSource::control(int /*command*/, int /*value*/) { return false; }

}  // namespace av
