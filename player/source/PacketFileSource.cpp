#include "PacketFileSource.h"

#include <string>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

#include "JsonParse.h"
#include "MediaFormatJson.h"
#include "ResultCodes.h"
#include "SaturatingMath.h"

namespace av {

namespace {

// Offsets in a record header.
constexpr size_t kTypeAt = 0;
constexpr size_t kStreamAt = 8;
constexpr size_t kFlagsAt = 12;
constexpr size_t kTimestampAt = 16;
constexpr size_t kDurationAt = 24;
constexpr size_t kLengthAt = 28;

// Picture sizes beyond this are a damaged or hostile file, not a picture.
constexpr int32_t kMaxPictureSide = 16384;

constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;

}  // namespace

PacketFileSource::~PacketFileSource() { close(); }

int PacketFileSource::open(const std::string& url, const std::string& /*params*/) {
    close();
    if (!index_.open((url + ".idx").c_str())) {
        return result::kNotFound;
    }
    file_.reset(std::fopen(url.c_str(), "rb"));
    if (!file_) {
        close();
        return result::kNotFound;
    }
    // A file without a usable format is not open: nothing could be played from it.
    const int rc = readFormatRecord();
    if (rc != result::kOk) {
        close();
        return rc;
    }
    updateDuration();
    return result::kOk;
}

void PacketFileSource::updateDuration() {
    duration_ms_ = util::clampToInt32(index_.getDuration() / 1000);
}

int PacketFileSource::readFormatRecord() {
    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file_.get()) != kHeaderSize) {
        return result::kMissing;
    }
    if (AV_RL32(header + kTypeAt) != kFormatRecord) {
        return result::kMissing;
    }
    const uint32_t length = AV_RL32(header + kLengthAt);
    if (length > kMaxFormatBody) {
        return result::kMissing;
    }
    std::string body(length, '\0');
    if (length > 0 && std::fread(&body[0], 1, length, file_.get()) != length) {
        return result::kMissing;
    }
    Json::Value root;
    if (!comn::parseJson(body, root)) {
        return result::kMissing;
    }
    if (!MediaFormatJson::fromJson(format_, root)) {
        return result::kMissing;
    }
    for (int32_t* side : {&format_.width, &format_.height}) {
        if (*side < 0 || *side > kMaxPictureSide) {
            *side = 0;
        }
    }
    return result::kOk;
}

void PacketFileSource::close() {
    file_.reset();
    index_.close();
    duration_ms_ = 0;
}

bool PacketFileSource::isOpen() { return file_ != nullptr; }

bool PacketFileSource::getFormat(MediaFormat& format) {
    format = format_;
    format.duration = duration_ms_;
    return true;
}

int PacketFileSource::getDuration() { return duration_ms_; }

int PacketFileSource::play() { return result::kOk; }

int PacketFileSource::pause() { return result::kOk; }

void PacketFileSource::stop() {}

int PacketFileSource::getState() { return 2; }

bool PacketFileSource::isSeekable() { return true; }

int PacketFileSource::seek(int64_t offset) {
    if (!file_) {
        return result::kNotFound;
    }
    PacketIndex::Entry entry;
    size_t found = 0;
    if (!index_.find(offset, entry, &found)) {
        return result::kOutOfRange;
    }
    // Decoding must begin at a key frame: the last video key frame at or before the target.
    // Without one (audio only, or a target before the first key frame) the entry found stands.
    const auto& entries = index_.entries();
    const int64_t target = index_.targetOf(offset);
    for (size_t i = found + 1; i-- > 0;) {
        if (entries[i].streamIndex == kVideoStream && entries[i].key != 0 && entries[i].timestamp <= target) {
            entry = entries[i];
            break;
        }
    }
    if (entry.position < 0) {
        return result::kOutOfRange;
    }
    // fseeko also clears the end-of-file state a read at the end has left.
    if (fseeko(file_.get(), static_cast<off_t>(entry.position), SEEK_SET) != 0) {
        return result::kOutOfRange;
    }
    return result::kOk;
}

int64_t PacketFileSource::getTime() { return lastTime_; }

int PacketFileSource::setScale(float /*scale*/) { return result::kOk; }

double PacketFileSource::getScale() { return 1.0; }

int64_t PacketFileSource::bytesLeft() {
    struct stat info {};
    const off_t position = ftello(file_.get());
    if (position < 0 || fstat(fileno(file_.get()), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size) - static_cast<int64_t>(position);
}

int PacketFileSource::read(AVPacket& packet) {
    if (!file_) {
        return result::kNotFound;
    }
    av_packet_unref(&packet);
    std::FILE* file = file_.get();
    const off_t start = ftello(file);
    // A record that is not whole yet (the writer is still at it) is read again from its
    // start once a seek or a later read comes back to it.
    const auto endOfFile = [&]() {
        av_packet_unref(&packet);
        if (start >= 0) {
            fseeko(file, start, SEEK_SET);
        }
        return AVERROR_EOF;
    };

    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file) != kHeaderSize) {
        return endOfFile();
    }
    const uint32_t length = AV_RL32(header + kLengthAt);
    const int64_t left = bytesLeft();
    if (left >= 0 && static_cast<int64_t>(length) > left) {
        return endOfFile();
    }
    if (length > static_cast<uint32_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(&packet, static_cast<int>(length)) != 0) {
        return endOfFile();
    }
    if (length > 0 && std::fread(packet.data, 1, length, file) != length) {
        return endOfFile();
    }

    const int32_t stream = static_cast<int32_t>(AV_RL32(header + kStreamAt));
    if (AV_RL32(header + kTypeAt) != kPacketRecord ||
        (stream != kVideoStream && stream != kAudioStream)) {
        av_packet_unref(&packet);
        return -result::kTryAgain;
    }
    packet.stream_index = stream;
    packet.flags = static_cast<int32_t>(AV_RL32(header + kFlagsAt));
    packet.pts = static_cast<int64_t>(AV_RL64(header + kTimestampAt));
    packet.dts = packet.pts;
    packet.duration = static_cast<int32_t>(AV_RL32(header + kDurationAt));
    lastTime_ = packet.pts;

    // Packets with flags are rare enough (key frames) to follow a growing file's index cheaply.
    if (packet.flags != 0 && index_.reload()) {
        updateDuration();
    }
    return result::kOk;
}

void PacketFileSource::interrupt() {}

bool PacketFileSource::isLive() { return false; }

bool PacketFileSource::control(int /*command*/, int /*value*/) { return false; }

}  // namespace av
