/*
 * Converts a filled MFormat to StoreMediaFormat and back, and checks which values survive each
 * direction. toStoreFormat puts the property bytes into the store's own strings, while
 * fromStoreFormat only points back into them, so the flat record depends on the store staying
 * alive and unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "StoreFormatUtil.h"

namespace av {
namespace {

// The record borrows vprop and config, so the caller's arrays must outlive it.
MFormat fullRecord(uint8_t* vprop, int vpropSize, uint8_t* config, int configSize)
{
    MFormat f{};
    f.codec = 27;
    f.width = 1280;
    f.height = 720;
    f.framerate = 30;
    f.profile = 100;
    f.clockRate = 90000;
    f.audioCodec = 86018;
    f.channels = 2;
    f.sampleRate = 48000;
    f.audioProfile = 1;
    f.audioRate = 48000;
    f.vpropSize = vpropSize;
    f.vprop = vprop;
    f.configSize = configSize;
    f.config = config;
    f.bitrate = 4000000;
    f.audioBitrate = 128000;
    return f;
}

TEST(StoreFormatUtil, RoundTripKeepsWordsZeroToFourteenAndNotTheBitRates)
{
    uint8_t vprop[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
    uint8_t config[] = {0x12, 0x10};
    MFormat src = fullRecord(vprop, sizeof(vprop), config, sizeof(config));
    StoreMediaFormat store;
    toStoreFormat(src, store);
    EXPECT_EQ(store.bitrate, 4000000);
    EXPECT_EQ(store.audioBitrate, 128000);
    // fullRecord sets no value for these two; the reset test expects the same 16 and 1024 as
    // defaults.
    EXPECT_EQ(store.sampleBits, 16);
    EXPECT_EQ(store.frameSize, 1024);

    MFormat back{};
    fromStoreFormat(back, store);
    EXPECT_EQ(back.codec, src.codec);
    EXPECT_EQ(back.width, src.width);
    EXPECT_EQ(back.height, src.height);
    EXPECT_EQ(back.framerate, src.framerate);
    EXPECT_EQ(back.profile, src.profile);
    EXPECT_EQ(back.clockRate, src.clockRate);
    EXPECT_EQ(back.audioCodec, src.audioCodec);
    EXPECT_EQ(back.channels, src.channels);
    EXPECT_EQ(back.sampleRate, src.sampleRate);
    EXPECT_EQ(back.audioProfile, src.audioProfile);
    EXPECT_EQ(back.audioRate, src.audioRate);
    // vprop starts with a zero byte, so a copy that stopped there would give size 0 and not 11.
    // The assert also keeps memcmp from reading past a shorter buffer.
    ASSERT_EQ(back.vpropSize, int(sizeof(vprop)));
    EXPECT_EQ(0, std::memcmp(back.vprop, vprop, sizeof(vprop)));
    EXPECT_EQ(back.vprop, reinterpret_cast<const uint8_t*>(store.videoProp.data()));  // aliases
    ASSERT_EQ(back.configSize, int(sizeof(config)));
    EXPECT_EQ(0, std::memcmp(back.config, config, sizeof(config)));
    // back began zeroed, so 0 here shows that the store's 4000000 was not carried over.
    EXPECT_EQ(back.bitrate, 0);
    EXPECT_EQ(back.audioBitrate, 0);
}

TEST(StoreFormatUtil, RecordWithoutBytesKeepsTheHeldTexts)
{
    StoreMediaFormat store;
    store.videoProp = "held-vprop";
    store.audioConfig = "held-config";
    // A readable byte, so that for the audio config only the size 0 marks the record as empty.
    uint8_t one = 1;
    // A null pointer, and a pointer with size 0: both leave the texts.
    toStoreFormat(fullRecord(nullptr, 4, &one, 0), store);
    EXPECT_EQ(store.videoProp, "held-vprop");
    EXPECT_EQ(store.audioConfig, "held-config");
}

TEST(StoreFormatUtil, EmptyTextsGiveSizeZeroAndValidPointers)
{
    StoreMediaFormat store;
    MFormat flat{};
    fromStoreFormat(flat, store);
    EXPECT_EQ(flat.vpropSize, 0);
    EXPECT_EQ(flat.configSize, 0);
    // An empty text is told by its size, not by a null pointer.
    EXPECT_NE(flat.vprop, nullptr);
    EXPECT_NE(flat.config, nullptr);
}

TEST(StoreFormatUtil, ResetRestoresTheDefaults)
{
    StoreMediaFormat store;
    store.codec = 27;
    // Both values differ from the defaults, so reset has to write them.
    store.sampleBits = 8;
    store.frameSize = 160;
    store.videoProp = "x";
    store.reset();
    EXPECT_EQ(store.codec, 0);
    EXPECT_EQ(store.sampleBits, 16);
    EXPECT_EQ(store.frameSize, 1024);
    EXPECT_TRUE(store.videoProp.empty());
}

}  // namespace
}  // namespace av
