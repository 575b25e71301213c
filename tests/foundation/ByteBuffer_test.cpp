/*
 * Exercises two growable byte buffers, ByteBuffer and comn::ByteBuffer, which share one growth
 * rule. Storage is kept while the needed size plus 16 fits the capacity; otherwise the new
 * capacity is (old capacity + needed size + 16) * 2. Writing, resizing and reserving all go
 * through this rule, which is why exact capacities are expected throughout. Clearing resets the
 * size but keeps the memory, and a refused request changes nothing.
 */
#include "ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommByteBuffer.h"

namespace {

std::string contents(const ByteBuffer& buffer)
{
    // The explicit size keeps zero bytes inside the data and ignores whatever lies behind it.
    return std::string(buffer.c_str(), buffer.size());
}

// Exposes the protected growth rule to the table below.
class GrowableBuffer : public ByteBuffer {
public:
    using ByteBuffer::internalEnsure;
};

TEST(ByteBufferTest, DefaultBufferHasNoStorage)
{
    ByteBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_FALSE(buffer.isValid());
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(ByteBufferTest, GrowthFollowsTheRuleStepByStep)
{
    // Each row appends, in one write, up to a size; then the capacity expected.
    struct Step {
        unsigned size;
        unsigned capacity;
    };
    const Step steps[] = {
        {5, 42},     // first growth: (5 + 16) * 2
        {26, 42},    // up to capacity - 16 nothing moves
        {27, 170},   // (42 + 27 + 16) * 2
        {154, 170},
        {155, 682},  // (170 + 155 + 16) * 2
    };
    // The buffer lives across all steps, since each expected capacity depends on the one before.
    ByteBuffer buffer;
    std::string expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.size);
        std::string chunk;
        // Tops the data up to the step's size, so the step from 5 to 26 writes 21 bytes. Letters
        // follow their position in the whole text, which makes a lost or shifted byte visible
        // after a move.
        while (expected.size() + chunk.size() < step.size)
            chunk += char('a' + (expected.size() + chunk.size()) % 26);
        ASSERT_TRUE(buffer.write(chunk.data(), unsigned(chunk.size())));
        expected += chunk;
        EXPECT_EQ(buffer.capacity(), step.capacity);
        EXPECT_EQ(contents(buffer), expected);
        // The 16 spare bytes leave room for this terminator, which is not counted in size().
        EXPECT_EQ(buffer.data()[buffer.size()], 0) << "zero byte after the data";
    }
}

TEST(ByteBufferTest, EnsureTable)
{
    struct Row {
        unsigned initialCapacityRequest;  // 0: start without storage
        unsigned request;
        bool result;
        unsigned capacity;
    };
    // A request of 0 without storage still allocates, because 0 + 16 exceeds a capacity of 0: (0 +
    // 0 + 16) * 2 = 32. An initial request of 10 gives the 52 that later rows start from.
    const Row rows[] = {
        {0, 0, true, 32},
        {0, 10, true, 52},
        {10, 36, true, 52},                 // 36 + 16 fits 52 exactly
        {10, 37, true, 210},                // (52 + 37 + 16) * 2
        {0, 0x80000001u, false, 0},         // above 2^31: refused, nothing allocated
        {10, 0xFFFFFFF0u, false, 52},       // would wrap in 32 bits
        {10, 0xFFFFFFFFu, false, 52},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.initialCapacityRequest << " -> " << row.request);
        GrowableBuffer buffer;
        if (row.initialCapacityRequest) {
            ASSERT_TRUE(buffer.internalEnsure(row.initialCapacityRequest));
        }
        EXPECT_EQ(buffer.ensure(row.request), row.result);
        EXPECT_EQ(buffer.capacity(), row.capacity);
        // ensure reserves room and leaves the size alone.
        EXPECT_EQ(buffer.size(), 0u);
    }
}

TEST(ByteBufferTest, HugeRequestsFailWithoutChangingTheBuffer)
{
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.write("abc", 3));
    const unsigned char* storage = buffer.data();
    const unsigned capacity = buffer.capacity();

    // size + n computed in 32 bits would wrap to a small number and then overrun the heap.
    EXPECT_FALSE(buffer.expect(0xFFFFFFFEu));
    const char byte = 'x';
    // The source holds a single byte, so the refusal must come before any copying.
    EXPECT_FALSE(buffer.write(&byte, 0xFFFFFFFEu));
    EXPECT_FALSE(buffer.resize(0x80000001u));
    EXPECT_FALSE(buffer.ensure(0xFFFFFFFFu));

    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(contents(buffer), "abc");
}

TEST(ByteBufferTest, SizedConstructorAndResize)
{
    // The constructor argument is a reservation, not a size: (10 + 16) * 2 = 52 bytes of capacity
    // and no data. resize below does set the size.
    ByteBuffer sized(10);
    EXPECT_EQ(sized.capacity(), 52u);
    EXPECT_EQ(sized.size(), 0u);
    EXPECT_TRUE(sized.isValid());

    ByteBuffer resized;
    EXPECT_TRUE(resized.resize(4));
    EXPECT_EQ(resized.size(), 4u);
    EXPECT_EQ(resized.capacity(), 40u);

    ByteBuffer expected;
    // expect counts from the current end of the data, whereas ensure takes a total size.
    EXPECT_TRUE(expected.expect(4));
    EXPECT_EQ(expected.capacity(), 40u);
    EXPECT_TRUE(expected.write("ab", 2));
    EXPECT_TRUE(expected.expect(22));  // 2 + 22 + 16 = 40: still fits
    EXPECT_EQ(expected.capacity(), 40u);
}

TEST(ByteBufferTest, WrittenTextReadsAsCString)
{
    ByteBuffer buffer;
    // The single-byte overloads for both character types also have to keep the terminator up to
    // date, or c_str() would run on.
    buffer.write('a');
    buffer.write(static_cast<unsigned char>('b'));
    buffer.write("c", 1);
    EXPECT_STREQ(buffer.c_str(), "abc");
    EXPECT_EQ(std::strlen(buffer.c_str()), 3u);
    EXPECT_EQ(buffer.length(), 3u);
    EXPECT_EQ(buffer[1], 'b');
}

TEST(ByteBufferTest, ClearKeepsStorageAndBytes)
{
    ByteBuffer buffer;
    buffer.write("hello", 5);
    const unsigned char* storage = buffer.data();
    const unsigned capacity = buffer.capacity();
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.capacity(), capacity);
    // The old bytes survive, including the first one, so clear does not write a zero at index 0.
    // Emptiness must be read from size(), not from c_str().
    EXPECT_EQ(std::memcmp(buffer.data(), "hello", 5), 0);

    buffer.cleanup();
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.capacity(), 0u);
    buffer.cleanup();  // nothing to free twice
}

TEST(ByteBufferTest, SetReplacesContents)
{
    ByteBuffer buffer;
    buffer.write("long old contents", 17);
    buffer.set("new", 3);
    EXPECT_EQ(contents(buffer), "new");
    // Without a fresh terminator the tail of the longer old text would follow "new".
    EXPECT_EQ(buffer.c_str()[3], 0);
    const unsigned char bytes[] = {1, 2};
    buffer.set(bytes, 2);
    EXPECT_EQ(buffer.size(), 2u);
    EXPECT_EQ(buffer[0], 1);
    buffer.assign("xyz", 3);
    EXPECT_EQ(contents(buffer), "xyz");
}

TEST(ByteBufferTest, CopiesAreIndependent)
{
    ByteBuffer original;
    original.write("abcdef", 6);

    ByteBuffer copy(original);
    ByteBuffer assigned;
    // Existing contents make sure that assignment replaces rather than appends.
    assigned.write("zz", 2);
    assigned = original;

    original[0] = 'X';
    // 6 + 4 + 16 = 26 still fits the capacity of 44, so the original changes in place; a copy
    // sharing its storage would show it.
    original.write("more", 4);
    for (ByteBuffer* b : {&copy, &assigned}) {
        EXPECT_NE(b->data(), original.data());
        EXPECT_EQ(contents(*b), "abcdef");
        EXPECT_EQ(b->data()[6], 0);
    }

    assigned = assigned;  // self-assignment keeps the bytes
    EXPECT_EQ(contents(assigned), "abcdef");
}

TEST(ByteBufferTest, AssigningAnEmptyBufferKeepsTargetStorage)
{
    ByteBuffer target;
    target.write("abc", 3);
    const unsigned char* storage = target.data();
    const ByteBuffer empty;
    // Only the size is taken over from a source without storage; the target keeps its block for
    // later writes.
    target = empty;
    EXPECT_EQ(target.size(), 0u);
    EXPECT_EQ(target.data(), storage);
}

TEST(ByteBufferTest, AppendingPartOfItselfSurvivesGrowth)
{
    ByteBuffer buffer;
    buffer.write("0123456789", 10);
    ASSERT_EQ(buffer.capacity(), 52u);
    // The sizes go 10, 20, 40, 80. The second round needs 40 + 16 = 56, more than 52, so the block
    // is replaced while the source still points into it. The old bytes must stay readable until
    // they are copied.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(buffer.write(buffer.data(), buffer.size()));  // grows on the way
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "0123456789";
    EXPECT_EQ(contents(buffer), expected);
    // Source bytes 2 to 4 and target bytes 0 to 2 share index 2, so the copy must tolerate
    // overlap.
    buffer.set(buffer.data() + 2, 3);  // overlapping source
    EXPECT_EQ(contents(buffer), "234");
}

TEST(ByteBufferTest, NullOrEmptyWritesChangeNothing)
{
    ByteBuffer fresh;
    // A null source counts as nothing to write even with a length of 5: the call returns true and
    // allocates nothing. The cast selects between the two pointer overloads.
    EXPECT_TRUE(fresh.write(static_cast<const char*>(nullptr), 5));
    EXPECT_TRUE(fresh.write(static_cast<const unsigned char*>(nullptr), 0));
    EXPECT_TRUE(fresh.write("abc", 0));
    EXPECT_EQ(fresh.data(), nullptr);
    EXPECT_EQ(fresh.size(), 0u);

    ByteBuffer filled;
    filled.write("abc", 3);
    EXPECT_TRUE(filled.write(static_cast<const char*>(nullptr), 7));
    EXPECT_EQ(contents(filled), "abc");
}

TEST(ByteBufferTest, TrimDropsLeadingBytes)
{
    struct Row {
        unsigned n;
        std::string left;
    };
    // Trimming by the full size or more empties the buffer instead of letting the unsigned size
    // wrap below zero. The storage stays, as isValid shows.
    const Row rows[] = {{0, "abcde"}, {2, "cde"}, {4, "e"}, {5, ""}, {9, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        ByteBuffer buffer;
        buffer.write("abcde", 5);
        buffer.trim(row.n);
        EXPECT_EQ(contents(buffer), row.left);
        EXPECT_TRUE(buffer.isValid());
    }
    ByteBuffer none;
    // Trimming a buffer without storage must not allocate any.
    none.trim(3);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);
}

TEST(CommByteBufferTest, GrowsByTheSameRule)
{
    struct Row {
        unsigned request;
        unsigned capacity;
    };
    // Reservations the libraries make at construction.
    const Row rows[] = {{102400, 204832}, {512000, 1024032}, {49152, 98336}, {0x200000, 4194336}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        comn::ByteBuffer buffer;
        EXPECT_TRUE(buffer.ensure(row.request));
        EXPECT_EQ(buffer.capacity(), row.capacity);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

TEST(CommByteBufferTest, ResizeKeepsBytesAndRefusesHugeSizes)
{
    comn::ByteBuffer buffer;
    ASSERT_TRUE(buffer.resize(4));
    EXPECT_EQ(buffer.capacity(), 40u);
    std::memcpy(buffer.data(), "wxyz", 4);
    ASSERT_TRUE(buffer.resize(30));  // grows: (40 + 30 + 16) * 2
    EXPECT_EQ(buffer.capacity(), 172u);
    EXPECT_EQ(std::memcmp(buffer.data(), "wxyz", 4), 0);

    // The refusal leaves both size and capacity as they were, so the earlier 30 bytes remain
    // usable.
    EXPECT_FALSE(buffer.resize(0x90000000u));
    EXPECT_EQ(buffer.size(), 30u);
    EXPECT_EQ(buffer.capacity(), 172u);

    // Copying gives the new buffer its own block, so releasing the source later does not affect
    // it.
    comn::ByteBuffer copy(buffer);
    EXPECT_NE(copy.data(), buffer.data());
    EXPECT_EQ(copy.size(), 30u);
    EXPECT_EQ(std::memcmp(copy.data(), "wxyz", 4), 0);

    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 172u);
    // Unlike clear, release gives the memory back and returns the buffer to its state without
    // storage.
    buffer.release();
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace
