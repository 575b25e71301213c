/*
 * Checks how NAL units are found, classified, collected into parameter sets and joined into access
 * units, using tiny handwritten units and real encoder output. Detector table cases start from a
 * fresh detector and name the inputs that came before the one checked. Joiner sequences run
 * through runJoiner, which names expected output by input index; encoded streams run through
 * checkRebuild, which sends the joiner's output on to the detector. The joiner hands out a picture
 * once the next one begins, so a sequence must end with a flush to get the last one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "H26xPropDetector.h"
#include "HevcStream.h"
#include "MediaFixtures.h"
#include "NalUnits.h"
#include "NaluJoiner.h"

namespace av {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes nal(const Bytes& unit, int startCode = 4)
{
    Bytes out = startCode == 4 ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Built from iterators, so zero bytes inside a unit are kept.
std::string str(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// H.264 units (header byte first).
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8};
// The low five bits of the first byte are the type: 0x68 & 0x1F is 8, 0x65 gives 5 and 0x41 gives
// 1.
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
// After the header come payload type, payload size and payload: type 5 with the two bytes AA BB,
// then 0x80 to end the unit.
const Bytes kSeiUserData = {0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80};
const Bytes kSeiRecovery = {0x06, 0x06, 0x01, 0x84, 0x80};
// Buffering period, then a recovery point: found behind another message.
const Bytes kSeiTwoMessages = {0x06, 0x00, 0x01, 0x80, 0x06, 0x01, 0x84, 0x80};
const Bytes kAud = {0x09, 0xF0};
// The first field is Exp-Golomb coded. 0x88 begins with a 1 bit, which reads as 0; 0x40 begins
// with 010, which reads as 1.
const Bytes kIdrFirst = {0x65, 0x88, 0x84, 0x21};   // first_mb_in_slice 0
const Bytes kIdrSecond = {0x65, 0x40, 0x11, 0x22};  // first_mb_in_slice 1
const Bytes kPFirst = {0x41, 0x9A, 0x02, 0x03};
const Bytes kPSecond = {0x41, 0x50, 0x04, 0x05};

// H.265 units (two header bytes).
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
// The type is the first byte shifted right by one, six bits wide: 0x42 gives 33, 0x26 gives 19 and
// 0x4E gives 39.
const Bytes kHSps = {0x42, 0x01, 0x01, 0x01};
const Bytes kHPps = {0x44, 0x01, 0xC1, 0x72};
// The top bit of the third byte marks the first slice segment of a picture: set in 0xAF and 0xD0,
// clear in 0x40.
const Bytes kHIdrFirst = {0x26, 0x01, 0xAF, 0x10};   // IDR_W_RADL, first slice segment
const Bytes kHIdrSecond = {0x26, 0x01, 0x40, 0x10};  // same picture, later segment
const Bytes kHCra = {0x2A, 0x01, 0xAF, 0x10};
const Bytes kHTrailFirst = {0x02, 0x01, 0xD0, 0x10};
const Bytes kHTrailSecond = {0x02, 0x01, 0x40, 0x10};
const Bytes kHPrefixSeiRecovery = {0x4E, 0x01, 0x06, 0x01, 0x84, 0x80};
const Bytes kHSuffixSei = {0x50, 0x01, 0x05, 0x01, 0x11, 0x80};
const Bytes kHAud = {0x46, 0x01, 0x50};

// The third argument is where the search starts. The code at index 2 of eight bytes is found from
// 0 but not from 3, and a four-byte code is reported at its first zero.
TEST(NalUnits, FindStartCodeEdges)
{
    const uint8_t three[] = {0, 0, 1};
    EXPECT_EQ(findStartCode(three, 3, 0), -1);
    const uint8_t five[] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(findStartCode(five, 5, 0), 0);
    const uint8_t inside[] = {0x67, 0x11, 0, 0, 1, 0x68, 0x22, 0x33};
    EXPECT_EQ(findStartCode(inside, sizeof(inside), 0), 2);
    EXPECT_EQ(findStartCode(inside, sizeof(inside), 3), -1);
    // A start code within the last four bytes is not found.
    const uint8_t tail[] = {0x67, 0x11, 0x22, 0, 0, 1, 0x68};
    EXPECT_EQ(findStartCode(tail, sizeof(tail), 0), -1);
}

// The size leaves out the start code: ten input bytes give 6 for the SPS. A unit without a start
// code is accepted with length 0, but two leading zeros that lead to no start code, or a start
// code with nothing behind it, are refused.
TEST(NalUnits, ParseNaluHeader)
{
    NaluRecord rec;
    Bytes four = nal(kSps, 4);
    ASSERT_TRUE(parseNaluHeader(four.data(), unsigned(four.size()), rec));
    EXPECT_EQ(rec.startCodeLength, 4);
    EXPECT_EQ(rec.type, 7);
    EXPECT_EQ(rec.size, int(kSps.size()));

    NaluRecord rec3;
    Bytes three = nal(kPps, 3);
    ASSERT_TRUE(parseNaluHeader(three.data(), unsigned(three.size()), rec3));
    EXPECT_EQ(rec3.startCodeLength, 3);
    EXPECT_EQ(rec3.type, 8);

    NaluRecord bare;
    ASSERT_TRUE(parseNaluHeader(kIdrFirst.data(), unsigned(kIdrFirst.size()), bare));
    EXPECT_EQ(bare.startCodeLength, 0);
    EXPECT_EQ(bare.type, 5);

    const uint8_t zeros[] = {0, 0, 2, 0x65};
    NaluRecord bad;
    EXPECT_FALSE(parseNaluHeader(zeros, sizeof(zeros), bad));
    const uint8_t onlyStart[] = {0, 0, 0, 1};
    EXPECT_FALSE(parseNaluHeader(onlyStart, sizeof(onlyStart), bad));
}

TEST(NalUnits, SplitParameterSets)
{
    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes sps;
        Bytes pps;
    };
    // Six bytes of avcC header, the last holding the SPS count, then the SPS length at 6 and 7 and
    // the SPS at 8 to 13. The PPS count is at 14, its length at 15 and 16, the PPS at 17 to 20.
    const Bytes avcc = {1, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x06, 0x67, 0x42, 0x00,
                        0x1E, 0x95, 0xA8, 0x01, 0x00, 0x04, 0x68, 0xCE, 0x38, 0x80};
    Bytes spsPastEnd = avcc;
    // The SPS length grows from 6 to 64 in a record of 21 bytes.
    spsPastEnd[7] = 0x40;
    Bytes ppsPastEnd = avcc;
    // The PPS would now end at 17 + 9 = 26, past the 21 bytes present.
    ppsPastEnd[16] = 0x09;
    const Case cases[] = {
        {"annex b, 4-byte codes", cat({nal(kSps), nal(kPps)}), true, kSps, kPps},
        {"annex b, 3-byte codes keep the header byte", cat({nal(kSps, 3), nal(kPps, 3)}), true,
         kSps, kPps},
        {"annex b, stops at a third unit", cat({nal(kSps), nal(kPps), nal(kIdrFirst)}), true, kSps,
         kPps},
        {"annex b, one unit only", nal(kSps), false, {}, {}},
        {"avcC", avcc, true, kSps, kPps},
        {"avcC, SPS length past the end", spsPastEnd, false, {}, {}},
        {"avcC, PPS length past the end", ppsPastEnd, false, {}, {}},
        {"avcC, truncated before the PPS count", Bytes(avcc.begin(), avcc.begin() + 14), false, {},
         {}},
        {"avcC, too short", Bytes{1, 0x42}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sps;
        std::string pps;
        EXPECT_EQ(splitParameterSets(c.input.data(), unsigned(c.input.size()), sps, pps), c.ok);
        if (c.ok) {
            EXPECT_EQ(sps, str(c.sps));
            EXPECT_EQ(pps, str(c.pps));
        }
    }
    std::string sps;
    std::string pps;
    EXPECT_FALSE(splitParameterSets(avcc.data(), 0, sps, pps));
}

TEST(NalUnits, SeiRecoveryPoint)
{
    // The function takes the payload behind the header byte, hence the + 1 and the size less one.
    EXPECT_TRUE(seiHasRecoveryPoint(kSeiRecovery.data() + 1, unsigned(kSeiRecovery.size() - 1)));
    EXPECT_TRUE(
        seiHasRecoveryPoint(kSeiTwoMessages.data() + 1, unsigned(kSeiTwoMessages.size() - 1)));
    EXPECT_FALSE(
        seiHasRecoveryPoint(kSeiUserData.data() + 1, unsigned(kSeiUserData.size() - 1)));
    // 0xFF carries the size on into the next byte, so the message claims 255 + 16 = 271 bytes with
    // none left.
    const uint8_t lyingSize[] = {0x05, 0xFF, 0x10};
    EXPECT_FALSE(seiHasRecoveryPoint(lyingSize, sizeof(lyingSize)));
}

struct DetectorCase {
    const char* name;
    int codec;
    std::vector<Bytes> earlier;  // inputs fed before the one checked
    Bytes input;
    // Expected return value: false in the table just where a slice comes with no parameter sets
    // known.
    bool result;
    bool key;
    // Type of the slice that ends the pass, or of the last unit when there is no slice: 8 after
    // SPS and PPS.
    int nalType;
};

TEST(H26xPropDetector, Table)
{
    // The property is expected with four-byte start codes even when the input used three-byte
    // ones, and without delimiter or SEI.
    const Bytes h264Prop = cat({nal(kSps), nal(kPps)});
    const Bytes hevcProp = cat({nal(kVps), nal(kHSps), nal(kHPps)});
    const DetectorCase cases[] = {
        {"SPS PPS IDR", AV_CODEC_ID_H264, {}, cat({nal(kSps), nal(kPps), nal(kIdrFirst)}), true,
         true, 5},
        {"3-byte start codes", AV_CODEC_ID_H264, {},
         cat({nal(kSps, 3), nal(kPps, 3), nal(kIdrFirst, 3)}), true, true, 5},
        {"AUD before the parameter sets", AV_CODEC_ID_H264, {},
         cat({nal(kAud), nal(kSps), nal(kPps), nal(kIdrFirst)}), true, true, 5},
        {"P slice with nothing known", AV_CODEC_ID_H264, {}, nal(kPFirst), false, false, 1},
        {"P slice after the sets are known", AV_CODEC_ID_H264, {h264Prop}, nal(kPFirst), true,
         false, 1},
        {"SEI before a P slice is not key", AV_CODEC_ID_H264, {h264Prop},
         cat({nal(kSeiUserData), nal(kPFirst)}), true, false, 1},
        {"recovery point SEI before a P slice is key", AV_CODEC_ID_H264, {h264Prop},
         cat({nal(kSeiRecovery), nal(kPFirst)}), true, true, 1},
        // Fed one NAL unit per call, the SEI comes in the call before its picture.
        {"recovery point SEI in the call before", AV_CODEC_ID_H264, {h264Prop, nal(kSeiRecovery)},
         nal(kPFirst), true, true, 1},
        {"a recovery point makes one picture key", AV_CODEC_ID_H264,
         {h264Prop, nal(kSeiRecovery), nal(kPFirst)}, nal(kPFirst), true, false, 1},
        {"recovery point behind another SEI message", AV_CODEC_ID_H264, {h264Prop},
         cat({nal(kSeiTwoMessages), nal(kPFirst)}), true, true, 1},
        {"parameter sets alone are not key", AV_CODEC_ID_H264, {}, h264Prop, true, false, 8},
        {"the pass stops at the first slice", AV_CODEC_ID_H264, {},
         cat({nal(kPFirst), nal(kSps), nal(kPps)}), false, false, 1},
        {"HEVC VPS SPS PPS IDR", AV_CODEC_ID_HEVC, {},
         cat({nal(kVps), nal(kHSps), nal(kHPps), nal(kHIdrFirst)}), true, true, 19},
        {"HEVC 3-byte start codes", AV_CODEC_ID_HEVC, {},
         cat({nal(kVps, 3), nal(kHSps, 3), nal(kHPps, 3), nal(kHIdrFirst, 3)}), true, true, 19},
        {"HEVC trailing picture", AV_CODEC_ID_HEVC, {hevcProp}, nal(kHTrailFirst), true, false, 1},
        {"HEVC CRA is key", AV_CODEC_ID_HEVC, {hevcProp}, nal(kHCra), true, true, 21},
        {"HEVC recovery point SEI", AV_CODEC_ID_HEVC, {hevcProp},
         cat({nal(kHPrefixSeiRecovery), nal(kHTrailFirst)}), true, true, 1},
        {"HEVC recovery point SEI in the call before", AV_CODEC_ID_HEVC,
         {hevcProp, nal(kHPrefixSeiRecovery)}, nal(kHTrailFirst), true, true, 1},
        {"HEVC recovery point makes one picture key", AV_CODEC_ID_HEVC,
         {hevcProp, nal(kHPrefixSeiRecovery), nal(kHTrailFirst)}, nal(kHTrailFirst), true, false,
         1},
        {"HEVC sets alone are not key", AV_CODEC_ID_HEVC, {}, hevcProp, true, false, 34},
    };
    for (const DetectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        H26xPropDetector detector;
        ASSERT_TRUE(detector.reset(c.codec));
        // State must carry over from these calls: a recovery point seen here marks the next
        // picture as key, and just that one.
        for (const Bytes& input : c.earlier) {
            bool key = false;
            int type = 0;
            detector.input(input.data(), int(input.size()), key, type);
        }
        bool key = false;
        // Starts at -1 so that a call which leaves the type unset fails the comparison.
        int type = -1;
        EXPECT_EQ(detector.input(c.input.data(), int(c.input.size()), key, type), c.result);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(type, c.nalType);
        if (c.result) {
            EXPECT_EQ(detector.getProp(), str(c.codec == AV_CODEC_ID_HEVC ? hevcProp : h264Prop));
        }
    }
}

TEST(H26xPropDetector, RefusesWithoutStartCodeOrCodec)
{
    H26xPropDetector detector;
    Bytes input = cat({nal(kSps), nal(kPps), nal(kIdrFirst)});
    bool key = false;
    int type = 0;
    EXPECT_FALSE(detector.input(input.data(), int(input.size()), key, type));  // no codec yet
    EXPECT_FALSE(detector.reset(AV_CODEC_ID_AAC));
    EXPECT_TRUE(detector.reset(AV_CODEC_ID_H264));
    // The codec is set now, so this refusal comes from the missing start code.
    EXPECT_FALSE(detector.input(kSps.data(), int(kSps.size()), key, type));
    EXPECT_TRUE(detector.input(input.data(), int(input.size()), key, type));
    // A refused codec keeps the one set and the sets found.
    EXPECT_FALSE(detector.reset(AV_CODEC_ID_AAC));
    EXPECT_EQ(detector.getCodec(), AV_CODEC_ID_H264);
    EXPECT_FALSE(detector.getProp().empty());
}

// One input of a joiner sequence and what the call must deliver.
struct JoinStep {
    // Without a start code; runJoiner puts a four-byte one in front.
    Bytes unit;
    int64_t pts;
    int flags;
    std::vector<int> delivers;  // indexes of earlier steps whose bytes form the output
    // Compared only when delivers is not empty, as is outFlags.
    int64_t outPts;
    int outFlags;
};

void runJoiner(int codec, const std::vector<JoinStep>& steps, const std::vector<int>& flushed,
               int64_t flushedPts)
{
    std::unique_ptr<NaluJoiner> joiner(NaluJoiner::create(codec));
    // Kept for the whole run, since later steps compare against earlier inputs by index. Growing
    // the outer vector moves the inner ones without moving their bytes.
    std::vector<Bytes> inputs;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const JoinStep& step = steps[i];
        inputs.push_back(nal(step.unit));
        MPacket in{};
        in.data = inputs.back().data();
        in.size = int(inputs.back().size());
        in.pts = step.pts;
        in.flags = step.flags;
        MPacket out{};
        bool delivered = joiner->join(&in, 0, &out);
        // An empty list means the call must hold its input back.
        ASSERT_EQ(delivered, !step.delivers.empty());
        if (!delivered) continue;
        Bytes expected;
        for (int index : step.delivers) {
            expected.insert(expected.end(), inputs[size_t(index)].begin(),
                            inputs[size_t(index)].end());
        }
        EXPECT_EQ(Bytes(out.data, out.data + out.size), expected);
        EXPECT_EQ(out.pts, step.outPts);
        EXPECT_EQ(out.flags, step.outFlags);
    }
    MPacket out{};
    ASSERT_EQ(joiner->flush(&out), !flushed.empty());
    if (!flushed.empty()) {
        Bytes expected;
        for (int index : flushed) {
            expected.insert(expected.end(), inputs[size_t(index)].begin(),
                            inputs[size_t(index)].end());
        }
        EXPECT_EQ(Bytes(out.data, out.data + out.size), expected);
        EXPECT_EQ(out.pts, flushedPts);
    }
    // The first flush must have emptied the joiner.
    EXPECT_FALSE(joiner->flush(&out));
}

// Flags merge across a picture: the SPS arrives with 0 and the slices with 1, and the output has
// 1. The SEI at step 5 already belongs to the next picture, so it releases steps 0 to 4 and comes
// out with 6 and 7. The delimiter at step 9 likewise releases step 8, and flush returns it with
// step 10.
TEST(NaluJoiner, H264GroupsEachPictureAndDeliversItOneCallLate)
{
    runJoiner(AV_CODEC_ID_H264,
              {
                  {kSps, 0, 0, {}, 0, 0},
                  {kPps, 0, 0, {}, 0, 0},
                  {kSeiUserData, 0, 0, {}, 0, 0},
                  {kIdrFirst, 0, 1, {}, 0, 0},
                  {kIdrSecond, 0, 1, {}, 0, 0},               // second slice of the IDR
                  {kSeiUserData, 40, 0, {0, 1, 2, 3, 4}, 0, 1},  // SEI after a picture
                  {kPFirst, 40, 0, {}, 0, 0},
                  {kPSecond, 40, 0, {}, 0, 0},
                  {kPFirst, 80, 0, {5, 6, 7}, 40, 0},  // a new picture begins
                  {kAud, 120, 0, {8}, 80, 0},
                  {kPFirst, 120, 0, {}, 0, 0},
              },
              {9, 10}, 120);
}

// The suffix SEI at step 5 stays with the picture before it, while the prefix SEI at step 8 closes
// steps 6 and 7 and opens the next one. The final delimiter releases steps 8 and 9; with no slice
// behind it, flush has nothing to deliver.
TEST(NaluJoiner, H265KeepsSuffixSeiWithItsPicture)
{
    runJoiner(AV_CODEC_ID_HEVC,
              {
                  {kVps, 0, 0, {}, 0, 0},
                  {kHSps, 0, 0, {}, 0, 0},
                  {kHPps, 0, 0, {}, 0, 0},
                  {kHIdrFirst, 0, 1, {}, 0, 0},
                  {kHIdrSecond, 0, 1, {}, 0, 0},
                  {kHSuffixSei, 0, 0, {}, 0, 0},
                  {kHTrailFirst, 40, 0, {0, 1, 2, 3, 4, 5}, 0, 1},
                  {kHTrailSecond, 40, 0, {}, 0, 0},
                  {kHPrefixSeiRecovery, 80, 0, {6, 7}, 40, 0},
                  {kHTrailFirst, 80, 1, {}, 0, 0},
                  {kHAud, 120, 0, {8, 9}, 80, 1},
              },
              {}, 0);
}

TEST(NaluJoiner, DeliveredBytesSurviveUntilTheNextDelivery)
{
    std::unique_ptr<NaluJoiner> joiner(NaluJoiner::create(AV_CODEC_ID_H264));
    std::vector<Bytes> inputs = {nal(kIdrFirst), nal(kPFirst), nal(kPSecond), nal(kPFirst)};
    MPacket out{};
    MPacket held{};
    for (size_t i = 0; i < inputs.size(); ++i) {
        MPacket in{};
        in.data = inputs[i].data();
        in.size = int(inputs[i].size());
        MPacket result{};
        if (joiner->join(&in, 0, &result)) {
            // The second input releases the IDR picture, whose packet is kept here without copying
            // its bytes.
            if (i == 1) held = result;
            out = result;
        }
        // The third input has been taken in without a delivery by now, so collecting new bytes
        // must not have touched the ones handed out.
        if (i == 2) {
            EXPECT_EQ(Bytes(held.data, held.data + held.size), inputs[0]);
        }
    }
    // The fourth input released the two slices of the P picture and is itself still waiting.
    EXPECT_EQ(Bytes(out.data, out.data + out.size), cat({inputs[1], inputs[2]}));
}

TEST(NaluJoiner, OtherCodecsPassThrough)
{
    std::unique_ptr<NaluJoiner> joiner(NaluJoiner::create(AV_CODEC_ID_AAC));
    const uint8_t bytes[] = {1, 2, 3};
    MPacket in{};
    in.data = bytes;
    in.size = 3;
    in.pts = 7;
    MPacket out{};
    ASSERT_TRUE(joiner->join(&in, 0, &out));
    // Compares pointers, not contents: the input buffer itself must come back uncopied.
    EXPECT_EQ(out.data, bytes);
    EXPECT_EQ(out.pts, 7);
    EXPECT_FALSE(joiner->flush(&out));
}

// Splits an Annex B access unit into its NAL units, start codes included.
std::vector<Bytes> splitUnits(const Bytes& au)
{
    std::vector<Bytes> units;
    unsigned pos = 0;
    for (;;) {
        // Starting three bytes on steps over the current start code; a search from pos + 1 would
        // find the three-byte code inside a four-byte one.
        int next = findStartCode(au.data(), unsigned(au.size()), pos + 3);
        if (next < 0) break;
        units.emplace_back(au.begin() + pos, au.begin() + next);
        pos = unsigned(next);
    }
    // The last unit runs to the end, and input with no second start code comes back as one unit.
    units.emplace_back(au.begin() + pos, au.end());
    return units;
}

enum class Feed { OneUnitPerCall, OneAccessUnitPerCall };

// Feeds the access units of `packets` (one NAL unit or one whole access unit per call) and
// checks that the joiner gives the access units back whole, with their timestamps, and that
// the detector marks exactly the encoder's key frames.
void checkRebuild(int codec, const std::vector<testsupport::EncodedPacket>& packets,
                  Feed feed = Feed::OneUnitPerCall)
{
    std::unique_ptr<NaluJoiner> joiner(NaluJoiner::create(codec));
    H26xPropDetector detector;
    // One detector serves the whole stream, so later pictures rely on the parameter sets found in
    // earlier ones.
    detector.reset(codec);
    std::vector<Bytes> joined;
    std::vector<int64_t> pts;
    std::vector<bool> keys;
    // Copies the bytes at once, since a delivery is only expected to last until the next one.
    auto collect = [&](const MPacket& out) {
        joined.emplace_back(out.data, out.data + out.size);
        pts.push_back(out.pts);
        bool key = false;
        int type = 0;
        detector.input(out.data, out.size, key, type);
        keys.push_back(key);
    };
    size_t units = 0;
    for (const testsupport::EncodedPacket& packet : packets) {
        std::vector<Bytes> inputs = feed == Feed::OneUnitPerCall ? splitUnits(packet.data)
                                                                 : std::vector<Bytes>{packet.data};
        for (const Bytes& unit : inputs) {
            ++units;
            MPacket in{};
            in.data = unit.data();
            in.size = int(unit.size());
            in.pts = packet.pts_us;
            // Each unit carries the time and key flag of its whole access unit, the parameter sets
            // included.
            in.flags = packet.key ? 1 : 0;
            MPacket out{};
            if (joiner->join(&in, 0, &out)) collect(out);
        }
    }
    MPacket out{};
    // The last access unit has no follower to release it, so it must come from the flush.
    ASSERT_TRUE(joiner->flush(&out));
    collect(out);
    if (feed == Feed::OneUnitPerCall) {
        // Shows that the split really produced several units for some access unit.
        EXPECT_GT(units, packets.size());
    }

    // Must stop here on a mismatch, because the loop indexes all the lists by packet.
    ASSERT_EQ(joined.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("access unit " + std::to_string(i));
        EXPECT_EQ(joined[i], packets[i].data);
        EXPECT_EQ(pts[i], packets[i].pts_us);
        EXPECT_EQ(keys[i], packets[i].key);
    }
    EXPECT_FALSE(detector.getProp().empty());
}

TEST(NaluJoiner, RebuildsTheAccessUnitsOfAnH264Stream)
{
    testsupport::ClipSpec spec;
    spec.seconds = 2.0;
    spec.gop = 25;
    spec.audio = false;
    std::vector<testsupport::EncodedPacket> packets = testsupport::encodeH264(spec);
    ASSERT_GT(packets.size(), 30u);
    checkRebuild(AV_CODEC_ID_H264, packets);
}

// Cameras hand over whole access units, often opened by an access unit delimiter.
TEST(NaluJoiner, RebuildsWholeAccessUnitsGivenOnePerCall)
{
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    spec.gop = 10;
    spec.audio = false;
    std::vector<testsupport::EncodedPacket> packets = testsupport::encodeH264(spec);
    ASSERT_GT(packets.size(), 20u);
    {
        SCOPED_TRACE("H.264");
        checkRebuild(AV_CODEC_ID_H264, packets, Feed::OneAccessUnitPerCall);
    }
    for (testsupport::EncodedPacket& packet : packets) {
        // The packets themselves are changed, so the delimiter is also part of the expected
        // output.
        packet.data.insert(packet.data.begin(), {0, 0, 0, 1, kAud[0], kAud[1]});
    }
    {
        SCOPED_TRACE("H.264 with delimiters");
        checkRebuild(AV_CODEC_ID_H264, packets, Feed::OneAccessUnitPerCall);
    }
    std::vector<testsupport::EncodedPacket> hevc = storetest::encodeHevc(20, 10);
    // The H.264 parts have already run, so their result stands instead of the whole test being
    // marked as skipped.
    if (hevc.empty()) return;  // no libx265 in this FFmpeg
    for (testsupport::EncodedPacket& packet : hevc) {
        packet.data.insert(packet.data.begin(), {0, 0, 0, 1, kHAud[0], kHAud[1], kHAud[2]});
    }
    SCOPED_TRACE("H.265 with delimiters");
    checkRebuild(AV_CODEC_ID_HEVC, hevc, Feed::OneAccessUnitPerCall);
}

TEST(NaluJoiner, RebuildsTheAccessUnitsOfAnHevcStreamWithTwoSlicesPerPicture)
{
    std::vector<testsupport::EncodedPacket> packets = storetest::encodeHevc(30, 10);
    if (packets.empty()) GTEST_SKIP() << "no libx265 in this FFmpeg";
    size_t slices = 0;
    for (const testsupport::EncodedPacket& packet : packets) {
        for (const Bytes& unit : splitUnits(packet.data)) {
            NaluRecord rec;
            // Types 0 to 31 are slices; parameter sets start at 32, and delimiters and SEI lie
            // above as well.
            if (parseNaluHeader(unit.data(), unsigned(unit.size()), rec) &&
                hevcNalType(rec.data[0]) <= 31) {
                ++slices;
            }
        }
    }
    // Thirty pictures must give sixty slices; with one slice per picture the grouping of later
    // segments would go untested.
    EXPECT_EQ(slices, 2 * packets.size());
    checkRebuild(AV_CODEC_ID_HEVC, packets);
}

}  // namespace
}  // namespace av
