/*
 * Tests the reading of recorded packet files, built here byte by byte and opened through
 * PacketIndex, PacketFileSource, the media source factory or a whole player. A test queues records
 * in a PacketFileBuilder, calls flush() to put them on disk and then opens the source, because
 * open() needs both the data file and its `.idx` file. Some tests flush again after opening,
 * acting as a writer that is still recording. Short text payloads show which record a read landed
 * on. Timestamps and the source's seek offsets are in microseconds, but the durations it reports
 * are in milliseconds.
 */
#include "PacketFileSource.h"
#include "CMediaSourceFactory.h"
#include "PacketIndex.h"

#include "CAudioDecoder.h"
#include "CVideoDecoder.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "ResultCodes.h"
#include "ScriptedSource.h"
#include "SourceTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using av::PacketFileSource;
using av::PacketIndex;
using sourcetest::putLE;
using sourcetest::ReadResult;

// One packet record in the order of its header fields; the size field is taken from the payload
// string. The timestamp is in microseconds. The signed types let a test write stream -1 or
// duration -1, which both reach the file as the four bytes of 0xffffffff.
struct Rec {
    int32_t stream;
    int32_t flags;
    int64_t ts;
    int32_t duration;
    std::string payload;
};

// Writes recorded-packet files byte by byte from the file layout: a data file of 32-byte
// record headers and bodies, and an index of 24-byte entries.
class PacketFileBuilder {
public:
    explicit PacketFileBuilder(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The 24 zero bytes stand between type and size, so the header comes to 4 + 24 + 4 = 32 bytes.
    // No index entry is made: the index lists packets, and the first entry points just past this
    // record. A test passes another `type` to get a file that does not start with a format record.
    void formatRecord(const std::string& json, uint32_t type = 1) {
        putLE(data_, type, 4);
        data_.append(24, '\0');
        putLE(data_, json.size(), 4);
        data_ += json;
    }

    // A packet record and its index entry (unless withEntry is false).
    void packet(const Rec& r, uint32_t type = 2, bool withEntry = true) {
        if (withEntry) {
            // The position has to be taken before the header is appended, since it is the offset
            // of the record's first byte in the whole file. Bytes already flushed count too: with
            // 132 bytes on disk and 34 pending, the entry says 166. Only bit 0 of the flags goes
            // into the entry's key field, while the record keeps them whole.
            indexEntry(r.stream, r.ts, r.flags & 1, static_cast<int64_t>(flushed_ + data_.size()));
        }
        // The fields add up to 4 + 4 + 4 + 4 + 8 + 4 + 4 = 32 bytes. The casts to unsigned keep
        // the bit pattern of negative values, so a reader gets them back by sign extension.
        putLE(data_, type, 4);
        putLE(data_, 0, 4);
        putLE(data_, static_cast<uint32_t>(r.stream), 4);
        putLE(data_, static_cast<uint32_t>(r.flags), 4);
        putLE(data_, static_cast<uint64_t>(r.ts), 8);
        putLE(data_, static_cast<uint32_t>(r.duration), 4);
        putLE(data_, r.payload.size(), 4);
        data_ += r.payload;
    }

    // The entry is packed as 4 + 8 + 4 + 8 = 24 bytes, which puts the timestamp at byte 4. A
    // struct with the usual alignment would pad there, so the index cannot simply be copied over
    // one. Tests may call this without packet() to build an index that has no data file.
    void indexEntry(int32_t stream, int64_t ts, int32_t key, int64_t position) {
        putLE(index_, static_cast<uint32_t>(stream), 4);
        putLE(index_, static_cast<uint64_t>(ts), 8);
        putLE(index_, static_cast<uint32_t>(key), 4);
        putLE(index_, static_cast<uint64_t>(position), 8);
    }

    // Gives tests the bytes not yet flushed, to cut or extend them before they reach the disk.
    // Positions of later packets follow such a change, because packet() measures this buffer;
    // entries already queued keep their old values.
    std::string& data() { return data_; }
    std::string& index() { return index_; }

    // Appends what was built since the last flush to both files (creating them).
    void flush(bool data = true, bool index = true) {
        // A part that is switched off stays pending for the next flush. Writing an empty buffer
        // still creates the file, which is what open() looks for.
        if (data) {
            // The stream is a temporary, so it closes at the end of this statement and its bytes
            // are visible to a reader before the test goes on. Append mode lets a later flush
            // extend a file that a source has already opened.
            std::ofstream(path_, std::ios::binary | std::ios::app) << data_;
            flushed_ += data_.size();
            data_.clear();
        }
        if (index) {
            std::ofstream(path_ + ".idx", std::ios::binary | std::ios::app) << index_;
            index_.clear();
        }
    }

private:
    std::string path_;
    std::string data_;
    std::string index_;
    // Data bytes already on disk. Added to the pending size it gives the file offset of the next
    // record, so it must grow together with each clearing of data_.
    size_t flushed_ = 0;
};

// H.264 (legacy number 28) and AAC; the duration is replaced by the index's.
const char* const kFormatJson =
    R"({"duration": 99999, "codec": 28, "width": 320, "height": 240, )"
    R"("audioCodec": 86018, "channels": 2, "sampleRate": 44100})";

// Uses a fresh packet for the call and copies its fields out before freeing it, so the result
// stays usable after the packet's buffer is gone. On a non-zero code nothing but rc is filled in.
ReadResult readOne(PacketFileSource& source) {
    AVPacket* packet = av_packet_alloc();
    ReadResult r;
    r.rc = source.read(*packet);
    if (r.rc == 0) {
        sourcetest::copyPacket(*packet, r);
    }
    av_packet_free(&packet);
    return r;
}

// Video key frames at 0, 40000 and 80000 µs.
void writeThreeKeys(PacketFileBuilder& b) {
    b.formatRecord(kFormatJson);
    b.packet({0, 1, 0, 40000, "p0"});
    b.packet({0, 1, 40000, 40000, "p1"});
    b.packet({0, 1, 80000, 40000, "p2"});
    b.flush();
}

// find() answers with the first entry at or after the offset: 40000 gives the entry at 40000,
// 40001 the one at 80000, and 80001 none. Negative offsets give the first entry. It does not look
// for a key frame; going back to one belongs to the source's seek(). The duration is the last
// timestamp minus the first.
TEST(PacketIndexTest, FindTable) {
    testsupport::TempDir dir;
    PacketFileBuilder three(dir.file("three.pkt"));
    writeThreeKeys(three);
    PacketIndex index;
    ASSERT_TRUE(index.open((three.path() + ".idx").c_str()));
    ASSERT_EQ(index.entries().size(), 3u);
    EXPECT_EQ(index.getDuration(), 80000);

    struct Row {
        int64_t offset;
        bool found;
        int64_t ts;
    };
    const Row rows[] = {
        {0, true, 0},          {1, true, 40000},        {39999, true, 40000},
        {40000, true, 40000},  {40001, true, 80000},    {80000, true, 80000},
        {80001, false, 0},     {-1, true, 0},           {INT64_MIN, true, 0},
        {INT64_MAX, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        PacketIndex::Entry entry;
        size_t at = 99;
        ASSERT_EQ(index.find(row.offset, entry, &at), row.found);
        if (row.found) {
            EXPECT_EQ(entry.timestamp, row.ts);
            EXPECT_EQ(index.entries()[at].timestamp, row.ts);
        }
    }

    // A single entry answers every offset; no entry answers none.
    PacketFileBuilder one(dir.file("one.pkt"));
    one.indexEntry(0, 5000, 1, 32);
    one.flush(false, true);
    ASSERT_TRUE(index.open((one.path() + ".idx").c_str()));
    EXPECT_EQ(index.getDuration(), 0);
    for (int64_t offset : {int64_t(0), int64_t(-7), int64_t(123456789), INT64_MAX}) {
        PacketIndex::Entry entry;
        ASSERT_TRUE(index.find(offset, entry)) << offset;
        EXPECT_EQ(entry.position, 32);
    }
    std::ofstream(dir.file("empty.idx"), std::ios::binary).flush();
    // The same index object still holds the entry of the previous file. Opening an empty one
    // succeeds and must drop that entry, or find(0) below would go on answering.
    ASSERT_TRUE(index.open(dir.file("empty.idx").c_str()));
    PacketIndex::Entry entry;
    EXPECT_FALSE(index.find(0, entry));
    EXPECT_FALSE(index.open(dir.file("missing.idx").c_str()));
}

TEST(PacketIndexTest, EntriesAreReadFieldByFieldAndPartialOnesWait) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("a.pkt"));
    // The position has eight different bytes, so a swapped or shifted byte changes the value. The
    // next entry's timestamp needs the full 64 bits and would not survive a read through 32.
    b.indexEntry(1, -3, 0, 0x0102030405060708LL);
    b.indexEntry(0, 0x7fffffff00000001LL, 1, 64);
    b.flush(false, true);
    // Half of a third entry: not taken until the rest arrives.
    b.indexEntry(0, 90000, 1, 96);
    // The earlier flush emptied the buffer, so it now holds exactly this 24-byte entry. Ten bytes
    // of it go to disk first and the other 14 later.
    const std::string third = b.index();
    b.index() = third.substr(0, 10);
    b.flush(false, true);

    PacketIndex index;
    ASSERT_TRUE(index.open((b.path() + ".idx").c_str()));
    ASSERT_EQ(index.entries().size(), 2u);
    EXPECT_EQ(index.entries()[0].streamIndex, 1);
    EXPECT_EQ(index.entries()[0].timestamp, -3);
    EXPECT_EQ(index.entries()[0].key, 0);
    EXPECT_EQ(index.entries()[0].position, 0x0102030405060708LL);
    EXPECT_EQ(index.entries()[1].timestamp, 0x7fffffff00000001LL);
    EXPECT_EQ(index.entries()[1].key, 1);

    // reload() reports whether entries were added. The ten stray bytes are not an entry, and they
    // must not be skipped either: once the rest arrives, the entry has to be read from its first
    // byte. The last reload() finds nothing new and returns false again.
    EXPECT_FALSE(index.reload());
    b.index() = third.substr(10);
    b.flush(false, true);
    EXPECT_TRUE(index.reload());
    ASSERT_EQ(index.entries().size(), 3u);
    EXPECT_EQ(index.entries()[2].timestamp, 90000);
    EXPECT_EQ(index.entries()[2].position, 96);
    EXPECT_FALSE(index.reload());
}

TEST(PacketFileSourceTest, OpensWithFormatFromJsonAndDurationFromIndex) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("clip.pkt"));
    writeThreeKeys(b);

    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), "ignored=1"), 0);
    EXPECT_TRUE(source.isOpen());
    av::MediaFormat format;
    EXPECT_TRUE(source.getFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 320);
    EXPECT_EQ(format.height, 240);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    // The index runs from 0 to 80000 µs, which gives 80 ms and overrides the 99999 of the format
    // text. getFormat() and getDuration() have to agree on it.
    EXPECT_EQ(format.duration, 80);
    EXPECT_EQ(source.getDuration(), 80);
    EXPECT_TRUE(source.isSeekable());
    EXPECT_FALSE(source.isLive());
    EXPECT_EQ(source.getState(), 2);
    EXPECT_EQ(source.seek(0), 0);

    source.close();
    EXPECT_FALSE(source.isOpen());
}

TEST(PacketFileSourceTest, ReadsToTheEndAndSeekZeroStartsAgain) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("clip.pkt"));
    b.formatRecord(kFormatJson);
    // The length is passed explicitly because the payload starts with zero bytes; built from a
    // plain C string it would be empty.
    b.packet({0, 1, 0, 40000, std::string("\x00\x00\x00\x01\x65", 5)});
    b.packet({1, 0, 21333, 1024, std::string(300, 'a')});
    // An empty body is still a packet: the read must return 0 with an empty payload and not take
    // it for the end of the file.
    b.packet({0, 0, 40000, -1, ""});
    b.flush();

    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ReadResult r = readOne(source);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.stream, 0);
        EXPECT_EQ(r.flags, AV_PKT_FLAG_KEY);
        EXPECT_EQ(r.pts, 0);
        EXPECT_EQ(r.dts, 0);
        EXPECT_EQ(r.duration, 40000);
        EXPECT_EQ(r.payload, std::string("\x00\x00\x00\x01\x65", 5));

        r = readOne(source);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.stream, 1);
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.pts, 21333);
        EXPECT_EQ(r.duration, 1024);
        EXPECT_EQ(r.payload, std::string(300, 'a'));
        EXPECT_EQ(source.getTime(), 21333);

        r = readOne(source);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.payload, "");
        EXPECT_EQ(r.duration, -1);  // sign-extended

        // The end is reported again on a repeated read. The seek to 0 then has to clear that
        // condition, or the second round would fail at its first packet.
        EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
        EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
        ASSERT_EQ(source.seek(0), 0);
    }
}

TEST(PacketFileSourceTest, SeekTable) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("clip.pkt"));
    writeThreeKeys(b);
    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);

    struct Row {
        int64_t offset;
        int rc;
        const char* next;  // payload read after the seek
    };
    // A refused seek leaves the position where it was: after p0, at p1.
    const Row rows[] = {
        {40000, 0, "p1"}, {40001, 0, "p1"}, {79999, 0, "p1"}, {0, 0, "p0"}, {-40000, 0, "p0"},
        {80000, 0, "p2"}, {80001, 34, "p1"}, {INT64_MAX, 34, "p1"},
    };
    // Reading p0 first gives the rows a common starting point, so a refused seek shows as p1 being
    // next. For 79999 the index lookup yields the entry at 80000, which lies past the offset, so
    // the seek steps back to the key frame at 40000. For 80001 the lookup finds nothing and the
    // seek returns 34.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        ASSERT_EQ(source.seek(0), 0);
        ASSERT_EQ(readOne(source).payload, "p0");
        EXPECT_EQ(source.seek(row.offset), row.rc);
        EXPECT_EQ(readOne(source).payload, row.next);
    }

    // A single entry: every offset lands on it.
    PacketFileBuilder single(dir.file("single.pkt"));
    single.formatRecord(kFormatJson);
    single.packet({0, 1, 7000, 40000, "only"});
    single.flush();
    PacketFileSource one;
    ASSERT_EQ(one.open(single.path(), ""), 0);
    EXPECT_EQ(one.getDuration(), 0);
    for (int64_t offset : {int64_t(0), int64_t(-1), int64_t(999999999)}) {
        ASSERT_EQ(one.seek(offset), 0) << offset;
        EXPECT_EQ(readOne(one).payload, "only");
        EXPECT_EQ(readOne(one).rc, AVERROR_EOF);
    }
}

TEST(PacketFileSourceTest, SeekStartsAtTheKeyFrameOfTheGop) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("gop.pkt"));
    b.formatRecord(kFormatJson);
    b.packet({0, 1, 0, 40000, "k0"});
    b.packet({1, 1, 20000, 1024, "a20"});  // audio "key": not a GOP start
    b.packet({0, 0, 40000, 40000, "v40"});
    b.packet({1, 1, 60000, 1024, "a60"});
    b.packet({0, 0, 80000, 40000, "v80"});
    b.packet({0, 1, 120000, 40000, "k120"});
    b.packet({0, 0, 160000, 40000, "v160"});
    b.flush();
    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);

    // The entry found by timestamp is just a starting point; the seek walks back to a video key
    // frame at or before the offset. 60000 finds a60 and goes back to k0, passing a20 although its
    // key bit is set. 119999 finds k120, a key frame but too late, so it too ends at k0. 150000
    // finds v160 and goes back to k120.
    const struct {
        int64_t offset;
        const char* next;
    } rows[] = {
        {0, "k0"}, {30000, "k0"}, {60000, "k0"}, {80000, "k0"},
        {100000, "k0"}, {119999, "k0"}, {120000, "k120"}, {150000, "k120"}, {160000, "k120"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        ASSERT_EQ(source.seek(row.offset), 0);
        EXPECT_EQ(readOne(source).payload, row.next);
    }

    // Without video key frames the entry found is taken as it is.
    PacketFileBuilder audio(dir.file("audio.pkt"));
    audio.formatRecord(R"({"audioCodec": 86018, "channels": 1, "sampleRate": 8000})");
    audio.packet({1, 0, 0, 1024, "a0"});
    audio.packet({1, 0, 40000, 1024, "a40"});
    audio.packet({1, 0, 80000, 1024, "a80"});
    audio.flush();
    PacketFileSource audioSource;
    ASSERT_EQ(audioSource.open(audio.path(), ""), 0);
    // No entry here is a video key frame, so there is nothing to walk back to. Falling back to the
    // start of the file would make the next payload a0.
    ASSERT_EQ(audioSource.seek(40000), 0);
    EXPECT_EQ(readOne(audioSource).payload, "a40");
}

// open() returns 2 when either file is missing and 9 when both exist but the data does not begin
// with a usable format record. In both cases the source must stay closed.
TEST(PacketFileSourceTest, OpenFailures) {
    testsupport::TempDir dir;
    struct Row {
        const char* name;
        int rc;
        std::string data;  // null data file when empty and noData
        bool noData;
        bool noIndex;
    };
    // The builder serves just to assemble the bytes; it has no path and must not be flushed.
    // Passing type 2 gives a packet record where the format record belongs.
    auto formatOnly = [](const std::string& json, uint32_t type = 1) {
        PacketFileBuilder b("");
        b.formatRecord(json, type);
        return b.data();
    };
    // 20 bytes are less than the 32-byte header. The cut body below has its header whole, but that
    // header announces three bytes more than the file holds.
    std::string shortHeader = formatOnly(kFormatJson).substr(0, 20);
    std::string cutBody = formatOnly(kFormatJson);
    cutBody.resize(cutBody.size() - 3);
    // Valid JSON, just longer than any format record may be.
    std::string padded = std::string("{\"codec\": 28}") + std::string((1u << 20) - 12, ' ');
    const Row rows[] = {
        {"no index", 2, formatOnly(kFormatJson), false, true},
        {"no data", 2, "", true, false},
        {"packet record first", 9, formatOnly(kFormatJson, 2), false, false},
        {"empty data file", 9, "", false, false},
        {"short header", 9, shortHeader, false, false},
        {"cut body", 9, cutBody, false, false},
        {"not json", 9, formatOnly("{\"codec\": 28"), false, false},
        {"rejected format", 9, formatOnly(R"({"codec": 28, "width": "wide"})"), false, false},
        {"not an object", 9, formatOnly("[28]"), false, false},
        // Deeper than jsoncpp's nesting limit: the reader throws rather than answer false.
        {"nested too deep", 9, formatOnly(std::string(1001, '[') + std::string(1001, ']')), false, false},
        {"body over 1 MiB", 9, formatOnly(padded), false, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A separate file name for each row keeps an index left by one row from satisfying open()
        // in another.
        const std::string path = dir.file("f" + std::to_string(n++) + ".pkt");
        if (!row.noData) {
            std::ofstream(path, std::ios::binary) << row.data;
        }
        if (!row.noIndex) {
            std::ofstream(path + ".idx", std::ios::binary).flush();
        }
        PacketFileSource source;
        EXPECT_EQ(source.open(path, ""), row.rc);
        EXPECT_FALSE(source.isOpen());
    }

    // Comments are allowed in the format text, and a body right at the bound is taken.
    const std::string path = dir.file("ok.pkt");
    // The comment, the object and the two single spaces take 29 characters, so the padding brings
    // the body to exactly 2^20 bytes, the largest size accepted.
    std::ofstream(path, std::ios::binary)
        << formatOnly("/* recorded */ {\"codec\": 28} " + std::string((1u << 20) - 29, ' '));
    std::ofstream(path + ".idx", std::ios::binary).flush();
    PacketFileSource source;
    EXPECT_EQ(source.open(path, ""), 0);
}

TEST(PacketFileSourceTest, HostileTimestampsAndSizesAreClamped) {
    testsupport::TempDir dir;
    // The duration is last minus first, held to 0 from below and INT64_MAX from above, and then to
    // INT32_MAX once it is in milliseconds. For the two extreme rows the plain 64-bit subtraction
    // would overflow, which is undefined for signed integers. The last row gives 2147483657 ms,
    // ten more than an int32 can hold.
    const struct {
        const char* name;
        int64_t first;
        int64_t last;
        int64_t indexDuration_us;
        int duration_ms;
    } rows[] = {
        {"ordinary", 1000, 81000, 80000, 80},
        {"running backwards", 5000000, 1000000, 0, 0},
        {"extremes backwards", INT64_MAX, INT64_MIN, 0, 0},
        {"extremes forwards", INT64_MIN, INT64_MAX, INT64_MAX, INT32_MAX},
        {"beyond the int32 milliseconds", 0, (int64_t{INT32_MAX} + 10) * 1000, (int64_t{INT32_MAX} + 10) * 1000,
         INT32_MAX},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PacketFileBuilder b(dir.file("t" + std::to_string(n++) + ".pkt"));
        // -5 and 99999 lie outside the accepted range on either side. They do not make open()
        // fail, unlike a width of the wrong JSON type.
        b.formatRecord(R"({"codec": 28, "width": -5, "height": 99999})");
        b.packet({0, 1, row.first, 40000, "p0"});
        b.packet({0, 1, row.last, 40000, "p1"});
        b.flush();

        PacketIndex index;
        ASSERT_TRUE(index.open((b.path() + ".idx").c_str()));
        EXPECT_EQ(index.getDuration(), row.indexDuration_us);

        PacketFileSource source;
        ASSERT_EQ(source.open(b.path(), ""), 0);
        EXPECT_EQ(source.getDuration(), row.duration_ms);
        av::MediaFormat format;
        ASSERT_TRUE(source.getFormat(format));
        EXPECT_EQ(format.duration, row.duration_ms);
        // Sizes outside 0..16384 mean nothing: unknown.
        EXPECT_EQ(format.width, 0);
        EXPECT_EQ(format.height, 0);
        // A packet with flags reloads the index: the same clamping holds.
        EXPECT_EQ(readOne(source).rc, 0);
        EXPECT_EQ(source.getDuration(), row.duration_ms);
        EXPECT_EQ(readOne(source).rc, 0);
        EXPECT_EQ(source.getDuration(), row.duration_ms);
    }
}

TEST(PacketFileSourceTest, TruncatedRecordEndsTheFile) {
    testsupport::TempDir dir;
    // The cuts fall after the first byte of the header, inside it, right after it with no body,
    // and three bytes into the body. The four cases must end the file alike, with no partial
    // packet handed out.
    for (size_t cut : {size_t(1), size_t(20), size_t(32), size_t(35)}) {
        SCOPED_TRACE(cut);
        PacketFileBuilder b(dir.file("t" + std::to_string(cut) + ".pkt"));
        b.formatRecord(kFormatJson);
        b.packet({0, 1, 0, 40000, "p0"});
        b.packet({0, 0, 40000, 40000, std::string(10, 'x')});  // 42 bytes in all
        // Takes away the whole 42-byte last record and gives `cut` bytes of it back. The index
        // entry stays, so the index names a record that the data file does not hold in full.
        b.data().resize(b.data().size() - 42 + cut);
        b.flush();
        PacketFileSource source;
        ASSERT_EQ(source.open(b.path(), ""), 0);
        EXPECT_EQ(readOne(source).payload, "p0");
        EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
        EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
    }

    // A header announcing far more than the file holds ends it as well.
    PacketFileBuilder huge(dir.file("huge.pkt"));
    huge.formatRecord(kFormatJson);
    huge.packet({0, 1, 0, 40000, "p0"});
    // A hand-made packet header: type 2, 24 zero bytes and a size of almost 4 GiB, followed by
    // four bytes of body. The announced size has to be measured against what the file holds and
    // not be taken as given.
    putLE(huge.data(), 2, 4);
    huge.data().append(24, '\0');
    putLE(huge.data(), 0xfffffff0u, 4);
    huge.data() += "tail";
    huge.flush();
    PacketFileSource source;
    ASSERT_EQ(source.open(huge.path(), ""), 0);
    EXPECT_EQ(readOne(source).payload, "p0");
    EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
}

TEST(PacketFileSourceTest, SkipsRecordsOfOtherTypesAndStreams) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("mixed.pkt"));
    b.formatRecord(kFormatJson);
    b.packet({0, 1, 0, 40000, "p0"});
    // Type 1 in the middle of the file, with no index entry, as for a format record. The next two
    // are packet records whose streams, 2 and -1, are neither video (0) nor audio (1).
    b.packet({0, 0, 10000, 0, "format again"}, 1, false);
    b.packet({2, 1, 20000, 0, "subtitle"});
    b.packet({-1, 0, 30000, 0, "bad"});
    b.packet({1, 0, 40000, 1024, "a40"});
    b.flush();
    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);
    EXPECT_EQ(readOne(source).payload, "p0");
    // A skipped record uses up one call, which returns -11 without a packet. A caller has to take
    // this code as "read again", not as an error or the end; the position has already moved past
    // the record.
    EXPECT_EQ(readOne(source).rc, -11);
    EXPECT_EQ(readOne(source).rc, -11);
    EXPECT_EQ(readOne(source).rc, -11);
    const ReadResult audio = readOne(source);
    ASSERT_EQ(audio.rc, 0);
    EXPECT_EQ(audio.payload, "a40");
    EXPECT_EQ(audio.stream, 1);
    EXPECT_EQ(source.getTime(), 40000);
    EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
}

TEST(PacketFileSourceTest, RecordsAppendedAfterOpenExtendTheDuration) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("growing.pkt"));
    b.formatRecord(kFormatJson);
    // p0 carries no flags on purpose: reading it must not reload the index, which lets the test
    // tell the two cases apart below.
    b.packet({0, 0, 0, 40000, "p0"});
    b.packet({0, 1, 40000, 40000, "p1"});
    b.flush();
    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);
    EXPECT_EQ(source.getDuration(), 40);

    b.packet({0, 0, 80000, 40000, "p2"});
    b.flush();
    // Flags 0: the index is not looked at again.
    EXPECT_EQ(readOne(source).payload, "p0");
    EXPECT_EQ(source.getDuration(), 40);
    // A key frame reloads it.
    EXPECT_EQ(readOne(source).payload, "p1");
    EXPECT_EQ(source.getDuration(), 80);
    av::MediaFormat format;
    source.getFormat(format);
    EXPECT_EQ(format.duration, 80);
    EXPECT_EQ(readOne(source).payload, "p2");

    // The writer is half-way through the next record: it ends reading for now, and is read
    // whole once the writer has finished it.
    b.packet({0, 1, 120000, 40000, "p3-with-a-longer-body"});
    // The record is 32 + 21 = 53 bytes long. The first 40 hold the header and eight bytes of the
    // body, and the index entry for the full record is already on disk with them.
    const std::string record = b.data();
    b.data() = record.substr(0, 40);
    b.flush();
    // The read must leave the position at the start of the unfinished record. Had it moved on past
    // the header, the next read would take body bytes for a header.
    EXPECT_EQ(readOne(source).rc, AVERROR_EOF);
    b.data() = record.substr(40);
    b.flush();
    const ReadResult last = readOne(source);
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.payload, "p3-with-a-longer-body");
    // The record's key flag made the source reload the index, which brings in the entry at 120000.
    // The seek to that offset depends on it: against the older entries it would lie past the end.
    EXPECT_EQ(source.getDuration(), 120);
    EXPECT_EQ(source.seek(120000), 0);
}

TEST(PacketFileSourceTest, FactoryMakesThePacketFileSource) {
    av::CMediaSourceFactory factory;
    // create() picks the class without opening the file, so a path that does not exist is no
    // obstacle. The pointer is owned by the caller until it goes back through destroy().
    av::MediaSource* source = factory.create("/data/record/cam1.pkt", "");
    ASSERT_NE(source, nullptr);
    EXPECT_NE(dynamic_cast<PacketFileSource*>(source), nullptr);
    EXPECT_EQ(source->open("/nonexistent/cam1.pkt", ""), 2);
    factory.destroy(source);
}

// A recording of 2 s of H.264 (a key frame every 10th of 50 pictures) and A-law audio.
// `videoCount` and `audioSamples` receive what it holds.
void writeRecording(PacketFileBuilder& b, size_t& videoCount, size_t& audioSamples) {
    sourcetest::GeneratedMedia media;
    // An ASSERT inside a helper leaves just the helper, so callers wrap this function in
    // ASSERT_NO_FATAL_FAILURE as well. ASSERT also needs a void return type, which is why the
    // counts come back through reference parameters.
    ASSERT_NO_FATAL_FAILURE(sourcetest::generateMedia(2.0, media));
    ASSERT_EQ(media.videoCount, 50u);
    b.formatRecord(media.formatJson);
    for (const sourcetest::GeneratedPacket& p : media.packets) {
        b.packet({p.stream, p.key ? 1 : 0, p.dts_us, p.duration_us, p.data});
    }
    b.flush();
    videoCount = media.videoCount;
    audioSamples = media.audioSamples;
}

TEST(PacketFileSourceTest, GeneratedRecordingDecodesAndSeeksToWholeGops) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("recording.pkt"));
    size_t videoCount = 0;
    size_t audioSamples = 0;
    ASSERT_NO_FATAL_FAILURE(writeRecording(b, videoCount, audioSamples));

    PacketFileSource source;
    ASSERT_EQ(source.open(b.path(), ""), 0);
    av::MediaFormat format;
    ASSERT_TRUE(source.getFormat(format));
    // The duration ends at the timestamp of the last packet, not at the end of its playing time,
    // so 2 s of media gives a little less than 2000 ms.
    EXPECT_GE(source.getDuration(), 1900);
    sourcetest::CountingSink sink;
    av::CVideoDecoder videoDecoder(&sink);
    av::CAudioDecoder audioDecoder(&sink);
    ASSERT_EQ(videoDecoder.open(format), 0);
    ASSERT_EQ(audioDecoder.open(format), 0);

    // Decodes from the current position to the end; the number of video packets fed.
    auto decodeToEnd = [&](bool& startsWithKey) {
        size_t pictures = 0;
        bool first = true;
        for (;;) {
            ffmpeg::SharedPacket packet = ffmpeg::Util::newSharedPacket();
            const int rc = source.read(*packet);
            if (rc != 0) {
                EXPECT_EQ(rc, AVERROR_EOF);
                break;
            }
            if (packet->stream_index == 0) {
                if (first) startsWithKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                first = false;
                ++pictures;
                EXPECT_EQ(videoDecoder.input(packet), 0);
            } else {
                EXPECT_EQ(audioDecoder.input(packet), 0);
            }
        }
        return pictures;
    };

    bool key = false;
    ASSERT_EQ(decodeToEnd(key), videoCount);
    EXPECT_TRUE(key);
    // The decoder may still hold some pictures at the end of the input, as nothing has told it to
    // give them out; the test allows for four.
    EXPECT_TRUE(sink.waitForPictures(videoCount - 4));
    EXPECT_EQ(sink.samples(), audioSamples);

    // 1.1 s lies inside the GOP that starts at 0.8 s: reading starts at its key frame.
    ASSERT_EQ(source.seek(1100000), 0);
    // The packets now jump back in time, so what both decoders still hold from the first pass is
    // dropped before they are fed again.
    videoDecoder.flush();
    audioDecoder.flush();
    key = false;
    // Key frames come every 10 of 25 pictures per second, so every 0.4 s. The one at 0.8 s is
    // picture 20, which leaves 50 - 20 = 30 to read.
    EXPECT_EQ(decodeToEnd(key), videoCount - 20);
    EXPECT_TRUE(key);
    // The sink's count runs on from the first pass: 50 - 4 pictures from there and 30 - 4 from
    // this one make 72.
    EXPECT_TRUE(sink.waitForPictures(2 * videoCount - 4 - 20 - 4));
    videoDecoder.close();
    audioDecoder.close();
}

class PacketFilePlayerTest : public sourcetest::EngineSuite {};

TEST_F(PacketFilePlayerTest, PlaysAndSeeksAGeneratedRecording) {
    testsupport::TempDir dir;
    PacketFileBuilder b(dir.file("recording.pkt"));
    size_t videoCount = 0;
    size_t audioSamples = 0;
    ASSERT_NO_FATAL_FAILURE(writeRecording(b, videoCount, audioSamples));

    // The two recorders are declared before the player, so they are destroyed after it and its
    // pointers to them stay valid for as long as it exists.
    playertest::EventRecorder events;
    playertest::PacketRecorder packets;
    playertest::PlayerPtr player = playertest::makePlayer();
    ASSERT_NE(player, nullptr);
    player->setEventSink(&events);
    player->setPacketSink(&packets);
    ASSERT_EQ(player->open(b.path().c_str(), nullptr), 0);
    // open() returns before the format is known; the getters below give meaningful answers once
    // this event has come.
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    av::MediaFormat format;
    ASSERT_TRUE(player->getFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_PCM_ALAW);
    EXPECT_TRUE(player->seekable());
    EXPECT_GE(player->getDuration(), 1900);

    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    size_t video = 0;
    for (const playertest::PacketNote& note : packets.packets()) {
        video += note.mediaIndex == 0 ? 1 : 0;
    }
    EXPECT_EQ(video, videoCount);

    // 1.1 s lies inside the GOP that starts at 0.8 s: playing resumes at its key frame.
    const size_t before = packets.packets().size();
    // The player takes milliseconds, the source microseconds: this is the same 1.1 s as the
    // 1100000 in the source test.
    ASSERT_EQ(player->seek(1100), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
    // The end event of the first pass is already recorded, so a wait for a single one would return
    // at once. The count of 2 asks for the end that follows the seek.
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END, 2));
    const std::vector<playertest::PacketNote> seen = packets.packets();
    std::vector<playertest::PacketNote> videoAfter;
    for (size_t i = before; i < seen.size(); ++i) {
        if (seen[i].mediaIndex == 0) videoAfter.push_back(seen[i]);
    }
    ASSERT_EQ(videoAfter.size(), videoCount - 20);
    EXPECT_EQ(videoAfter.front().pts, 800000);
    EXPECT_NE(videoAfter.front().flags & AV_PKT_FLAG_KEY, 0);

    player->close();
    EXPECT_TRUE(events.waitFor(av::MEDIA_EVENT_CLOSED));
}

TEST(PacketFileSourceTest, OperationsOnAClosedSource) {
    PacketFileSource source;
    EXPECT_FALSE(source.isOpen());
    // Seeking and reading need a file and return 2 without one, while play, pause and setScale
    // succeed in any case. setScale(2.0f) is accepted but has no effect: the scale stays 1.0.
    // close() has to bear being called twice, also on a source that was never opened.
    EXPECT_EQ(source.seek(0), 2);
    EXPECT_EQ(readOne(source).rc, 2);
    EXPECT_EQ(source.play(), 0);
    EXPECT_EQ(source.pause(), 0);
    EXPECT_EQ(source.setScale(2.0f), 0);
    EXPECT_EQ(source.getScale(), 1.0);
    EXPECT_FALSE(source.control(1, 1));
    source.interrupt();
    source.close();
    source.close();
}

}  // namespace
