/*
 * Keeps FFmpeg objects under owners that free them properly, reads numbers from dictionaries and
 * shifts codec numbers between two numberings. Each object is first held by a unique_ptr with its
 * deleter; the shared variants convert that pointer, so the deleter moves into the shared owner
 * with it.
 */
#include "FfmpegUtil.h"

#include <string>

#include "StringUtil.h"

namespace ffmpeg {

namespace {

// Video numbers from here on were shifted down by one when FFmpeg dropped a codec at 3.
constexpr int kFirstShiftedVideoId = 3;
constexpr int kFirstAudioId = AV_CODEC_ID_FIRST_AUDIO;

template <typename T>
bool readDictValue(const AVDictionary* dict, const char* key, T& value) {
    if (!dict || !key) {
        return false;
    }
    const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
    if (!entry) {
        return false;
    }
    // A key that is present answers true even when its value holds no number; value then keeps
    // what the caller put there, so preset it.
    comn::fromString(entry->value ? entry->value : "", value);
    return true;
}

}  // namespace

void OutputFormatDeleter::operator()(AVFormatContext* context) const {
    if (!context) {
        return;
    }
    // Freeing the context does not close pb, so it is closed first, but only where the format uses
    // a file and the caller did not supply the I/O.
    const bool ownIo = context->oformat && !(context->oformat->flags & AVFMT_NOFILE) &&
                       !(context->flags & AVFMT_FLAG_CUSTOM_IO);
    if (ownIo) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

AVPacketPtr Util::newPacket() { return AVPacketPtr(av_packet_alloc()); }

SharedPacket Util::newSharedPacket() { return newPacket(); }

AVFramePtr Util::newFrame() { return AVFramePtr(av_frame_alloc()); }

SharedFrame Util::newSharedFrame() { return newFrame(); }

bool Util::getDictValue(const AVDictionary* dict, const char* key, int& value) {
    return readDictValue(dict, key, value);
}

bool Util::getDictValue(const AVDictionary* dict, const char* key, int64_t& value) {
    return readDictValue(dict, key, value);
}

SharedFrame Util::cloneFrame(const AVFrame* src) {
    if (!src) {
        return nullptr;
    }
    AVFramePtr frame(av_frame_alloc());
    if (!frame || av_frame_ref(frame.get(), src) < 0) {
        return nullptr;
    }
    return frame;
}

int Util::toLegacyCodecId(int codecId) {
    if (codecId >= kFirstShiftedVideoId && codecId < kFirstAudioId) {
        return codecId + 1;
    }
    return codecId;
}

int Util::fromLegacyCodecId(int legacyId) {
    // Legacy 3 has no counterpart; passed through, it would mean FFmpeg's own number 3, another
    // codec. Above it the shift is undone: 28 gives 27.
    if (legacyId == kFirstShiftedVideoId) {
        return AV_CODEC_ID_MPEG2VIDEO;
    }
    if (legacyId > kFirstShiftedVideoId && legacyId < kFirstAudioId) {
        return legacyId - 1;
    }
    return legacyId;
}

}  // namespace ffmpeg
