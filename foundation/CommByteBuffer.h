#pragma once

// The libraries' internal byte buffer: receive buffers, encoder output, JSON payloads.
// Users grow it with ensure() or resize() and fill data() directly. Same growth rule as the
// public ::ByteBuffer (one implementation, growByteStorage below). Not thread-safe.

#include <cstdint>

namespace comn {

// The growth rule shared by both byte buffers, for a request of `required` bytes in all:
// nothing to do when required + 16 fits the capacity; otherwise the storage becomes
// (capacity + required + 16) * 2 bytes (at most 2^32 - 1), the `size` bytes in use are
// copied over with a zero byte after them, and the old storage is freed.
// False, with nothing changed, when required exceeds kMaxByteBufferRequest.
// Allocation failure throws std::bad_alloc, leaving everything unchanged.
constexpr uint64_t kMaxByteBufferRequest = uint64_t(1) << 31;
bool growByteStorage(uint8_t*& data, unsigned& capacity, unsigned size, uint64_t required);

class ByteBuffer {
public:
    ByteBuffer();
    ByteBuffer(const ByteBuffer& other);  // copies the bytes in use
    ByteBuffer& operator=(const ByteBuffer& other);
    virtual ~ByteBuffer();

    // Room for n bytes in all; false (nothing changed) when n exceeds 2^31.
    bool ensure(unsigned n);
    // ensure(n), then size n; new bytes are not initialised.
    bool resize(unsigned n);

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    unsigned size() const { return m_size; }
    unsigned capacity() const { return m_capacity; }

    // Size 0, storage kept.
    void clear() { m_size = 0; }
    // Frees the storage: data null, capacity 0, size 0.
    void release();

private:
    uint8_t* m_data;
    unsigned m_capacity;
    unsigned m_size;
};

}  // namespace comn
