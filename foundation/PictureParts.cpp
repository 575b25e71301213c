#include "PictureParts.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

namespace av {

namespace {

// H.264 units that open with a slice header: a slice, data partition A, an IDR slice.
constexpr int kH264Slice = 1;
constexpr int kH264PartitionA = 2;
constexpr int kH264Idr = 5;
// H.265 slice segments are the types below 32; their header follows two bytes of NAL header.
constexpr int kH265VclEnd = 32;
constexpr size_t kH265Header = 2;
// Lengths before each unit where the data is not Annex B.
constexpr size_t kLengthSize = 4;

bool isAnnexB(const uint8_t* data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

}  // namespace

int slicePosition(int codec, const uint8_t* unit, size_t size) {
    if (!unit || size == 0) return -1;
    if (codec == AV_CODEC_ID_H264) {
        const int type = unit[0] & 0x1F;
        if (type != kH264Slice && type != kH264PartitionA && type != kH264Idr) return -1;
        // first_mb_in_slice is ue(v): 0, the picture's first slice, is a single 1 bit.
        return size > 1 ? (unit[1] & 0x80) != 0 : -1;
    }
    if (codec != AV_CODEC_ID_HEVC) return -1;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type >= kH265VclEnd) return -1;
    // first_slice_segment_in_pic_flag opens the slice segment header.
    return size > kH265Header ? (unit[kH265Header] & 0x80) != 0 : -1;
}

namespace {

// The packet's first slice: where its unit begins (start code or length included), and whether
// it begins a picture.
struct FirstSlice {
    bool found = false;
    bool begins = true;
    size_t offset = 0;
};

FirstSlice firstSlice(int codec, const uint8_t* data, size_t size) {
    FirstSlice slice;
    if (!data || !PictureJoiner::joins(codec)) return slice;
    if (isAnnexB(data, size)) {
        size_t pos = 0;
        while (pos + 3 <= size) {
            if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1) {
                ++pos;
                continue;
            }
            // The unit's first bytes tell; the next start code is searched from there.
            const size_t unit = pos + 3;
            size_t end = unit;
            while (end < size && end - unit <= kH265Header &&
                   !(end + 3 <= size && data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) {
                ++end;
            }
            const int start = slicePosition(codec, data + unit, end - unit);
            if (start >= 0) return FirstSlice{true, start == 1, pos};
            pos = end;
        }
        return slice;
    }
    size_t pos = 0;
    while (pos + kLengthSize <= size) {
        const size_t length = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                              (size_t(data[pos + 2]) << 8) | size_t(data[pos + 3]);
        if (length > size - pos - kLengthSize) return slice;
        const int start = slicePosition(codec, data + pos + kLengthSize, length);
        if (start >= 0) return FirstSlice{true, start == 1, pos};
        pos += kLengthSize + length;
    }
    return slice;
}

}  // namespace

bool continuesPicture(int codec, const uint8_t* data, size_t size, size_t* kept) {
    const FirstSlice slice = firstSlice(codec, data, size);
    if (!slice.found || slice.begins) return false;
    if (kept) *kept = slice.offset;
    return true;
}

void PictureTimes::join(int64_t partPts, int64_t partDts, int partFlags) {
    flags |= partFlags;
    // FFmpeg may give a stream's very first part no time.
    if (pts == AV_NOPTS_VALUE) pts = partPts;
    if (dts == AV_NOPTS_VALUE) dts = partDts;
}

bool PictureJoiner::joins(int codec) { return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC; }

bool PictureJoiner::add(int codec, const uint8_t* data, size_t size, int64_t pts, int64_t dts, int64_t duration,
                        int flags) {
    size_t kept = 0;
    if (continuesPicture(codec, data, size, &kept)) {
        if (holding_) {
            held_.data.insert(held_.data.end(), data + kept, data + size);
            held_.join(pts, dts, flags);
        }
        return false;
    }
    const bool completed = flush();
    held_.data.assign(data, data + size);
    held_.pts = pts;
    held_.dts = dts;
    held_.duration = duration;
    held_.flags = flags;
    holding_ = true;
    return completed;
}

bool PictureJoiner::flush() {
    if (!holding_) return false;
    complete_.data.swap(held_.data);
    static_cast<PictureTimes&>(complete_) = held_;
    holding_ = false;
    return true;
}

}  // namespace av
