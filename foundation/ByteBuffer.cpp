/*
 * Keeps a growable byte array, with comn::growByteStorage deciding when and how far it grows. The
 * write overloads all end in append, which makes room, copies and puts a zero byte behind the
 * contents. Growth can move the storage, so a pointer into it must not be kept across a call that
 * may grow it.
 */
#include "ByteBuffer.h"

#include <cstdint>
#include <cstring>

#include "CommByteBuffer.h"

ByteBuffer::ByteBuffer() : m_data(nullptr), m_capacity(0), m_size(0) {}

ByteBuffer::ByteBuffer(unsigned size) : ByteBuffer()
{
    internalEnsure(size);
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer()
{
    assign(other);
}

ByteBuffer::~ByteBuffer()
{
    cleanup();
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    assign(other);
    return *this;
}

void ByteBuffer::assign(const ByteBuffer& other)
{
    if (this == &other)
        return;
    // A refused growth returns before anything is changed, so the old contents stay.
    if (!internalEnsure(other.m_size))
        return;
    if (other.m_size > 0) {
        std::memcpy(m_data, other.m_data, other.m_size);
        m_size = other.m_size;
        m_data[m_size] = 0;
    } else {
        m_size = 0;
    }
}

void ByteBuffer::assign(const char* data, unsigned length)
{
    // Emptied before the write, so a length that write refuses leaves the buffer empty, not with
    // its old contents.
    m_size = 0;
    write(data, length);
}

void ByteBuffer::set(const char* data, unsigned length)
{
    m_size = 0;
    write(data, length);
}

void ByteBuffer::set(const unsigned char* data, unsigned length)
{
    m_size = 0;
    write(data, length);
}

void ByteBuffer::cleanup()
{
    if (!m_data)
        return;
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

// Keeps the storage for later writes; cleanup is the method that frees it.
void ByteBuffer::clear()
{
    m_size = 0;
}

// Counts from the current end: with 100 bytes held, expect(50) asks for room for 150, while
// ensure(50) asks for 50 in total.
bool ByteBuffer::expect(unsigned n)
{
    return comn::growByteStorage(m_data, m_capacity, m_size, uint64_t(m_size) + n);
}

bool ByteBuffer::ensure(unsigned n)
{
    return internalEnsure(n);
}

void ByteBuffer::reserve(unsigned n)
{
    internalEnsure(n);
}

bool ByteBuffer::internalEnsure(unsigned n)
{
    return comn::growByteStorage(m_data, m_capacity, m_size, n);
}

// Bytes between the old size and a larger n are not set to anything; the caller has to fill them.
bool ByteBuffer::resize(unsigned n)
{
    if (!internalEnsure(n))
        return false;
    m_size = n;
    return true;
}

bool ByteBuffer::write(char c)
{
    return append(reinterpret_cast<const unsigned char*>(&c), 1);
}

bool ByteBuffer::write(unsigned char c)
{
    return append(&c, 1);
}

bool ByteBuffer::write(const char* data, unsigned length)
{
    return append(reinterpret_cast<const unsigned char*>(data), length);
}

bool ByteBuffer::write(const unsigned char* data, unsigned length)
{
    return append(data, length);
}

bool ByteBuffer::append(const unsigned char* data, unsigned length)
{
    // Null or empty input counts as success and changes nothing, so m_data may still be null
    // afterwards.
    if (!data || length == 0)
        return true;
    // A source inside our own storage (appending part of ourselves) must survive the growth.
    const uintptr_t source = reinterpret_cast<uintptr_t>(data);
    const uintptr_t storage = reinterpret_cast<uintptr_t>(m_data);
    const bool inside = m_data && source >= storage && source < storage + m_capacity;
    // An offset outlasts the growth where the pointer would not: held bytes are copied to the same
    // positions in the new storage, and the old one is deleted.
    const uintptr_t offset = inside ? source - storage : 0;
    // The sum is taken in 64 bits: a peer's length near 2^32 must fail, not wrap.
    if (!comn::growByteStorage(m_data, m_capacity, m_size, uint64_t(m_size) + length))
        return false;
    if (inside)
        data = m_data + offset;
    // A source inside the buffer may reach into the destination, which memcpy does not allow.
    std::memmove(m_data + m_size, data, length);
    m_size += length;
    // There is room for this byte because growByteStorage keeps 16 bytes beyond the requested
    // size.
    m_data[m_size] = 0;
    return true;
}

// Drops the first n bytes and moves the rest to the front: trim(4) on 10 bytes leaves 6. An n at
// or above the size empties the buffer; the capacity stays.
void ByteBuffer::trim(unsigned n)
{
    if (!m_data)
        return;
    if (n >= m_size) {
        m_size = 0;
        return;
    }
    std::memmove(m_data, m_data + n, m_size - n);
    m_size -= n;
}
