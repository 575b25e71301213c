/*
 * Checks how H.264 and H.265 packets are recognised and put together when one picture arrives in
 * several of them. Hand-built units, behind start codes or behind lengths, go through
 * continuesPicture, which judges a packet by itself. The joiner test then feeds such packets in
 * stream order: add returns true when the start of a new picture completes the one before,
 * complete gives that picture, and flush releases the last one held.
 */
#include "PictureParts.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

namespace {

using av::PictureJoiner;
using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// H.264 units behind start codes; a slice's second byte opens with first_mb_in_slice (a 1 bit
// for 0: the first slice of its picture).
const Bytes kAud = {0, 0, 0, 1, 0x09, 0x10};
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0D};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdrFirst = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
// The slice data opens with a 0 bit (0x01 is 0000 0001), so its number is not 0. The start code
// has three bytes here, which is why kIdrThirdUnit skips 3 and not 4.
const Bytes kIdrThird = {0, 0, 1, 0x65, 0x01, 0x22, 0x33};  // first_mb_in_slice 127
const Bytes kPFirst = {0, 0, 0, 1, 0x41, 0x9A, 0x00};

// Units (without start codes) behind 4-byte lengths, as MP4 keeps them.
Bytes lengthPrefixed(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& unit : units) {
        // The length is big-endian with its upper two bytes fixed at 0, so a unit may have at most
        // 65535 bytes here. The 4 bytes of kSpsUnit give 00 00 00 04.
        out.insert(out.end(), {0, 0, uint8_t(unit.size() >> 8), uint8_t(unit.size())});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}
const Bytes kSpsUnit(kSps.begin() + 4, kSps.end());
const Bytes kPpsUnit(kPps.begin() + 4, kPps.end());
const Bytes kIdrFirstUnit(kIdrFirst.begin() + 4, kIdrFirst.end());
const Bytes kIdrThirdUnit(kIdrThird.begin() + 3, kIdrThird.end());

TEST(PictureParts, ASliceThatIsNotAPicturesFirstContinuesIt) {
    // H.265: a slice segment (type 1) whose first_slice_segment_in_pic_flag is 0, behind the
    // parameter sets.
    const Bytes hevcVps = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
    // The H.265 unit header takes two bytes, so the flag is the top bit of the third: set in 0xAF
    // here, clear in 0x2F below.
    const Bytes hevcFirst = {0, 0, 0, 1, 0x26, 0x01, 0xAF};
    const Bytes hevcLater = {0, 0, 1, 0x26, 0x01, 0x2F, 0x10};
    struct Row {
        const char* name;
        int codec;
        Bytes data;
        bool continues;
    };
    // The first slice in the packet decides, whatever follows it. Data that cannot be judged
    // counts as no continuation: the length 00 00 10 00 announces 4096 bytes where only two
    // follow.
    const Row rows[] = {
        {"a key picture's first slice behind its sets", AV_CODEC_ID_H264, cat({kAud, kSps, kPps, kIdrFirst}), false},
        {"a later slice behind repeated sets", AV_CODEC_ID_H264, cat({kSps, kPps, kIdrThird}), true},
        {"a later slice alone", AV_CODEC_ID_H264, kIdrThird, true},
        {"a picture's first slice, then a later one", AV_CODEC_ID_H264, cat({kIdrFirst, kIdrThird}), false},
        {"a P picture", AV_CODEC_ID_H264, kPFirst, false},
        {"sets without a slice", AV_CODEC_ID_H264, cat({kSps, kPps}), false},
        {"a later slice behind lengths", AV_CODEC_ID_H264, lengthPrefixed({kSpsUnit, kPpsUnit, kIdrThirdUnit}), true},
        {"a first slice behind lengths", AV_CODEC_ID_H264, lengthPrefixed({kSpsUnit, kPpsUnit, kIdrFirstUnit}), false},
        {"a length past the end", AV_CODEC_ID_H264, {0, 0, 0x10, 0, 0x65, 0x01}, false},
        {"H.265, a later slice segment", AV_CODEC_ID_HEVC, cat({hevcVps, hevcLater}), true},
        {"H.265, a picture's first", AV_CODEC_ID_HEVC, cat({hevcVps, hevcFirst}), false},
        {"another codec", AV_CODEC_ID_MPEG4, kIdrThird, false},
        {"nothing", AV_CODEC_ID_H264, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(av::continuesPicture(row.codec, row.data.data(), row.data.size()), row.continues);
    }
}

// A camera that repeats its parameter sets before each slice of a key picture: FFmpeg hands the
// picture on in three packets of one time (the first of a stream without one).
TEST(PictureParts, AJoinerHandsOnEachPictureWhole) {
    PictureJoiner joiner;
    const Bytes first = cat({kAud, kSps, kPps, kIdrFirst});
    const Bytes second = cat({kSps, kPps, kIdrThird});
    EXPECT_FALSE(joiner.add(AV_CODEC_ID_H264, kIdrThird.data(), kIdrThird.size(), 0, 0, 0, 1))
        << "a part of a picture not seen is dropped";
    EXPECT_FALSE(joiner.holding());
    EXPECT_FALSE(joiner.add(AV_CODEC_ID_H264, first.data(), first.size(), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, 1));
    EXPECT_FALSE(joiner.add(AV_CODEC_ID_H264, second.data(), second.size(), 40000, 40000, 40000, 1));
    EXPECT_FALSE(joiner.add(AV_CODEC_ID_H264, second.data(), second.size(), 40000, 40000, 40000, 1));
    // Only the start of the next picture shows that the key picture has ended, so this add returns
    // true while the P picture itself stays held.
    ASSERT_TRUE(joiner.add(AV_CODEC_ID_H264, kPFirst.data(), kPFirst.size(), 80000, 80000, 40000, 0));
    const PictureJoiner::Picture& key = joiner.complete();
    // Of each later packet only the slice is kept: 30 bytes of the first packet and twice 7 of the
    // 23 that follow make 44.
    EXPECT_EQ(key.data, cat({first, kIdrThird, kIdrThird})) << "one picture, the sets once";
    EXPECT_EQ(key.pts, 40000) << "the first time a part gives";
    EXPECT_EQ(key.dts, 40000);
    EXPECT_EQ(key.flags, 1);
    ASSERT_TRUE(joiner.flush());
    EXPECT_EQ(joiner.complete().data, kPFirst);
    EXPECT_EQ(joiner.complete().pts, 80000);
    // The flush before gave out the last picture, so nothing is held any more.
    EXPECT_FALSE(joiner.flush());
}

}  // namespace
