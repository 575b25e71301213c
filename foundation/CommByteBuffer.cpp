/*
 * Holds the growth rule for raw byte storage and a buffer class that uses it. Callers own the
 * array and pass their pointer and capacity by reference, and both are replaced together when the
 * storage grows.
 */
#include "CommByteBuffer.h"

#include <cstring>
#include <limits>

namespace comn {

namespace {
// Spare room past the requested size, which lets callers put a zero byte behind their contents
// without another check.
constexpr uint64_t kReservedBytes = 16;
constexpr uint64_t kMaxCapacity = std::numeric_limits<unsigned>::max();
}  // namespace

bool growByteStorage(uint8_t*& data, unsigned& capacity, unsigned size, uint64_t required)
{
    if (required > kMaxByteBufferRequest)
        return false;
    if (required + kReservedBytes <= capacity)
        return true;

    // Counting the old capacity in keeps reallocations rare over many small appends. From nothing,
    // 100 bytes give (0 + 100 + 16) * 2 = 232; a later request for 300 gives (232 + 300 + 16) * 2
    // = 1096.
    uint64_t wanted = (uint64_t(capacity) + required + kReservedBytes) * 2;
    if (wanted > kMaxCapacity)
        wanted = kMaxCapacity;  // still >= required + 16, since required <= 2^31

    // Allocated before the old array is deleted, so an exception from new leaves the caller's
    // buffer as it was.
    uint8_t* grown = new uint8_t[wanted];
    if (size > 0)
        std::memcpy(grown, data, size);
    grown[size] = 0;
    delete[] data;
    data = grown;
    capacity = unsigned(wanted);
    return true;
}

ByteBuffer::ByteBuffer() : m_data(nullptr), m_capacity(0), m_size(0) {}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer()
{
    *this = other;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this == &other)
        return *this;
    // Set to 0 first, so growth does not copy bytes about to be replaced, and a refused growth
    // leaves the buffer empty.
    m_size = 0;
    if (other.m_size > 0 && ensure(other.m_size)) {
        std::memcpy(m_data, other.m_data, other.m_size);
        m_size = other.m_size;
        m_data[m_size] = 0;
    }
    return *this;
}

ByteBuffer::~ByteBuffer()
{
    release();
}

bool ByteBuffer::ensure(unsigned n)
{
    return growByteStorage(m_data, m_capacity, m_size, n);
}

bool ByteBuffer::resize(unsigned n)
{
    if (!ensure(n))
        return false;
    m_size = n;
    return true;
}

void ByteBuffer::release()
{
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

}  // namespace comn
