/*
 * Checks av::MediaFormat, a description of a video and an audio stream that owns its two byte
 * buffers, and the conversions between it and the flat record MFormat. The direction decides
 * ownership: toMediaFormat copies the bytes, while toMFormat only lends pointers into the source.
 * The tests also pin down which fields clear() and the conversions leave as they were, since
 * callers see old values there.
 */
#include "MediaFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MFormatUtil.h"

namespace {

// A null pointer gives an empty string, so a buffer that was never set can be compared like the
// others.
std::string bytes(const unsigned char* data, unsigned size)
{
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// The values differ from the defaults, for example 24 sample bits against 16 and a frame size of
// 960 against 1024, so a field lost in a copy or conversion shows up.
av::MediaFormat filledFormat()
{
    av::MediaFormat f;
    f.duration = 5000;
    f.codec = 27;
    f.width = 1280;
    f.height = 720;
    f.framerate = 25;
    f.bitrate = 2000000;
    f.profile = 100;
    f.clockRate = 90000;
    f.audioCodec = 86018;
    f.audioProfile = 1;
    f.channels = 2;
    f.sampleRate = 44100;
    f.sampleBits = 24;
    f.frameSize = 960;
    f.audioBitrate = 128000;
    f.audioRate = 8000;
    // The length is passed because the bytes begin with zeros, where a C string would end: four
    // bytes of prefix and three letters make 7.
    f.setVideoProp("\x00\x00\x00\x01sps", 7);
    f.setAudioConfig("\x12\x10", 2);
    return f;
}

TEST(MediaFormatTest, NewFormatDefaults)
{
    av::MediaFormat f;
    EXPECT_EQ(f.sampleBits, 16);
    EXPECT_EQ(f.frameSize, 1024);
    EXPECT_EQ(f.codec, 0);
    EXPECT_EQ(f.audioRate, 0);
    // The non-zero defaults for sample bits and frame size do not count as audio.
    EXPECT_FALSE(f.isValid());
    EXPECT_FALSE(f.hasVideo());
    EXPECT_FALSE(f.hasAudio());
    EXPECT_EQ(f.getVideoProp(), nullptr);
    EXPECT_EQ(f.getAudioConfig(), nullptr);
    EXPECT_EQ(f.getVideoPropSize(), 0u);
}

TEST(MediaFormatTest, ClearKeepsProfileClockRateAndAudioRate)
{
    av::MediaFormat f = filledFormat();
    // Taken before clear() to compare addresses later; the bytes behind it are not read again.
    const unsigned char* prop = f.getVideoProp();
    f.clear();
    EXPECT_EQ(f.profile, 100);
    EXPECT_EQ(f.clockRate, 90000);
    EXPECT_EQ(f.audioRate, 8000);
    for (int value : {f.duration, f.codec, f.width, f.height, f.framerate, f.bitrate, f.audioCodec, f.audioProfile,
                      f.channels, f.sampleRate, f.audioBitrate})
        EXPECT_EQ(value, 0);
    // These two return to their defaults and not to zero.
    EXPECT_EQ(f.sampleBits, 16);
    EXPECT_EQ(f.frameSize, 1024);
    EXPECT_EQ(f.getVideoPropSize(), 0u);
    EXPECT_EQ(f.getAudioConfigSize(), 0u);
    EXPECT_EQ(f.getVideoProp(), prop) << "storage kept";
    EXPECT_FALSE(f.isValid());
}

TEST(MediaFormatTest, AudioBitrateIsComputed)
{
    av::MediaFormat f;
    f.channels = 2;
    f.sampleBits = 16;
    f.sampleRate = 48000;
    // The stored 1 must be ignored: the result is 2 * 16 * 48000 = 1536000.
    f.audioBitrate = 1;
    EXPECT_EQ(f.getAudioBitrate(), 32 * 48000);
    f.channels = 1000000;  // a peer's nonsense must not overflow
    // 1000000 * 1000 * 48000 is 4.8e13, far beyond a 32-bit int, where a plain product could turn
    // negative. Only the sign is checked, not a particular limit.
    f.sampleBits = 1000;
    EXPECT_GT(f.getAudioBitrate(), 0);
}

TEST(MediaFormatTest, VideoOrAudioMakesItValid)
{
    av::MediaFormat f;
    f.codec = 27;
    EXPECT_TRUE(f.isValid());
    EXPECT_TRUE(f.hasVideo());
    // One codec id is enough: audio alone keeps the format valid after the video codec is set to
    // 0.
    f.codec = 0;
    f.audioCodec = 65542;
    EXPECT_TRUE(f.isValid());
    EXPECT_TRUE(f.hasAudio());
    EXPECT_FALSE(f.hasVideo());
}

TEST(MediaFormatTest, CopiesAreIndependent)
{
    const av::MediaFormat original = filledFormat();
    av::MediaFormat copy(original);
    av::MediaFormat assigned;
    // The target already owns a shorter buffer, so the assignment has to replace content and not
    // just fill an empty object.
    assigned.setVideoProp("old", 3);
    assigned = original;

    for (av::MediaFormat* f : {&copy, &assigned}) {
        EXPECT_EQ(f->duration, 5000);
        EXPECT_EQ(f->sampleBits, 24);
        EXPECT_EQ(f->frameSize, 960);
        EXPECT_EQ(f->audioRate, 8000);
        EXPECT_EQ(bytes(f->getVideoProp(), f->getVideoPropSize()), std::string("\x00\x00\x00\x01sps", 7));
        EXPECT_EQ(bytes(f->getAudioConfig(), f->getAudioConfigSize()), "\x12\x10");
        EXPECT_NE(f->getVideoProp(), original.getVideoProp());
        // The new text also has 7 bytes, so if storage were shared, it would overwrite the
        // original's bytes without changing its size; the checks after the loop look for that.
        f->setVideoProp("changed", 7);
    }
    EXPECT_EQ(original.getVideoPropSize(), 7u);
    EXPECT_EQ(bytes(original.getVideoProp(), 7), std::string("\x00\x00\x00\x01sps", 7));
}

TEST(MediaFormatTest, ReserveMakesRoomInBothBuffers)
{
    av::MediaFormat f;
    f.reserve(100);
    // At least 16 bytes beyond the requested 100 are expected in both buffers. Only the capacity
    // grows, and the sizes stay 0.
    EXPECT_GE(f.videoProp.capacity(), 116u);
    EXPECT_GE(f.audioConfig.capacity(), 116u);
    EXPECT_EQ(f.getVideoPropSize(), 0u);
}

TEST(MFormatUtilTest, ToMediaFormatMapsEveryWord)
{
    unsigned char prop[] = {0, 0, 0, 1, 0x67};
    unsigned char config[] = {0x11, 0x90};
    // The braces zero the whole record, so a field not set below is 0 or null.
    MFormat src{};
    src.codec = 27;
    src.width = 640;
    src.height = 480;
    src.framerate = 30;
    src.profile = 77;
    src.clockRate = 90000;
    src.audioCodec = 86018;
    src.channels = 1;
    src.sampleRate = 16000;
    src.audioProfile = 1;
    src.audioRate = 16000;
    src.vpropSize = 5;
    src.vprop = prop;
    src.configSize = 2;
    src.config = config;
    src.bitrate = 512000;
    src.audioBitrate = 32000;

    av::MediaFormat dst;
    // Three values that MFormat has no field for are set beforehand, to show that the conversion
    // leaves them alone.
    dst.duration = 1234;
    dst.sampleBits = 8;
    dst.frameSize = 320;
    av::MFormatUtil::toMediaFormat(src, dst);

    EXPECT_EQ(dst.codec, 27);
    EXPECT_EQ(dst.width, 640);
    EXPECT_EQ(dst.height, 480);
    EXPECT_EQ(dst.framerate, 30);
    EXPECT_EQ(dst.profile, 77);
    EXPECT_EQ(dst.clockRate, 90000);
    EXPECT_EQ(dst.audioCodec, 86018);
    EXPECT_EQ(dst.channels, 1);
    EXPECT_EQ(dst.sampleRate, 16000);
    EXPECT_EQ(dst.audioProfile, 1);
    EXPECT_EQ(dst.audioRate, 16000);
    EXPECT_EQ(dst.bitrate, 512000);
    EXPECT_EQ(dst.audioBitrate, 32000);
    EXPECT_EQ(bytes(dst.getVideoProp(), dst.getVideoPropSize()), bytes(prop, 5));
    EXPECT_EQ(bytes(dst.getAudioConfig(), dst.getAudioConfigSize()), bytes(config, 2));
    EXPECT_NE(dst.getVideoProp(), prop) << "bytes are copied";
    // Not carried by the flat record.
    EXPECT_EQ(dst.duration, 1234);
    EXPECT_EQ(dst.sampleBits, 8);
    EXPECT_EQ(dst.frameSize, 320);
}

TEST(MFormatUtilTest, ToMediaFormatLeavesBuffersWithoutBytes)
{
    unsigned char bytesIn[] = {9, 9, 9};
    struct Row {
        const char* name;
        uint8_t* pointer;
        int32_t size;
    };
    // Bytes are taken only if the pointer is set and the size is positive. A null pointer with
    // size 30 must not be read, and -3 must not become a huge unsigned length.
    const Row rows[] = {
        {"null pointer, size 30", nullptr, 30},
        {"pointer, size 0", bytesIn, 0},
        {"pointer, negative size", bytesIn, -3},
        {"null pointer, size 0", nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MFormat src{};
        src.vprop = row.pointer;
        src.vpropSize = row.size;
        src.config = row.pointer;
        src.configSize = row.size;
        av::MediaFormat dst;
        // The old buffers stay when the source has none, so converting into a used object can keep
        // bytes of an earlier stream; a caller who does not want that has to clear it first.
        dst.setVideoProp("keep", 4);
        dst.setAudioConfig("cfg", 3);
        av::MFormatUtil::toMediaFormat(src, dst);
        EXPECT_EQ(bytes(dst.getVideoProp(), dst.getVideoPropSize()), "keep");
        EXPECT_EQ(bytes(dst.getAudioConfig(), dst.getAudioConfigSize()), "cfg");
    }
}

TEST(MFormatUtilTest, ToMFormatAliasesBuffersAndLeavesBitrates)
{
    const av::MediaFormat src = filledFormat();
    MFormat dst{};
    av::MFormatUtil::toMFormat(dst, src);

    EXPECT_EQ(dst.codec, 27);
    EXPECT_EQ(dst.width, 1280);
    EXPECT_EQ(dst.height, 720);
    EXPECT_EQ(dst.framerate, 25);
    EXPECT_EQ(dst.profile, 100);
    EXPECT_EQ(dst.clockRate, 90000);
    EXPECT_EQ(dst.audioCodec, 86018);
    EXPECT_EQ(dst.channels, 2);
    EXPECT_EQ(dst.sampleRate, 44100);
    EXPECT_EQ(dst.audioProfile, 1);
    EXPECT_EQ(dst.audioRate, 8000);
    EXPECT_EQ(dst.vpropSize, 7);
    // The same address, not a copy: dst may be used only while src lives and its buffers are
    // unchanged.
    EXPECT_EQ(dst.vprop, src.getVideoProp());
    EXPECT_EQ(dst.configSize, 2);
    EXPECT_EQ(dst.config, src.getAudioConfig());
    EXPECT_EQ(dst.bitrate, 0);
    EXPECT_EQ(dst.audioBitrate, 0);

    // Zeros alone could not tell "not written" from "written as 0", so the bitrates are set to
    // other values and must survive.
    MFormat preset{};
    preset.bitrate = 11;
    preset.audioBitrate = 22;
    av::MFormatUtil::toMFormat(preset, src);
    EXPECT_EQ(preset.bitrate, 11);
    EXPECT_EQ(preset.audioBitrate, 22);

    // A format without buffers yields a null pointer and size 0, which toMediaFormat in turn
    // treats as nothing to copy.
    const av::MediaFormat empty;
    MFormat none{};
    av::MFormatUtil::toMFormat(none, empty);
    EXPECT_EQ(none.vprop, nullptr);
    EXPECT_EQ(none.vpropSize, 0);
}

TEST(MFormatUtilTest, RoundTripKeepsTheDescription)
{
    const av::MediaFormat src = filledFormat();
    MFormat flat{};
    // toMFormat does not write the bitrates, so they are carried over by hand; without these two
    // lines they would come back as 0.
    flat.bitrate = src.bitrate;
    flat.audioBitrate = src.audioBitrate;
    av::MFormatUtil::toMFormat(flat, src);
    av::MediaFormat back;
    // flat still points into src here, and back receives its own copy of the bytes.
    av::MFormatUtil::toMediaFormat(flat, back);
    EXPECT_EQ(back.codec, src.codec);
    EXPECT_EQ(back.bitrate, src.bitrate);
    EXPECT_EQ(back.audioBitrate, src.audioBitrate);
    EXPECT_EQ(back.audioProfile, src.audioProfile);
    EXPECT_EQ(bytes(back.getVideoProp(), back.getVideoPropSize()),
              bytes(src.getVideoProp(), src.getVideoPropSize()));
}

}  // namespace
