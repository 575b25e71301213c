#pragma once

// Growable byte buffer of the public interface: the storage of a media format's parameter
// bytes, and the store's payload buffer.
//
// Every growth keeps RESERVED_SIZE spare bytes beyond the request and at least doubles the
// storage, so appending is amortised; after a growth, a write, a set or the copy of a
// non-empty buffer the byte after the data is 0, so text can be handed out with c_str().
// A request above 2^31 bytes fails (false, nothing changed) instead of wrapping.
//
// Not thread-safe: a buffer shared between threads is guarded by its owner. Each library
// that exports this class carries its own copy of it (hidden visibility, local binding).

#include "MtExport.h"

class MT_API ByteBuffer {
public:
    // Spare bytes every growth keeps beyond the requested size.
    static constexpr unsigned RESERVED_SIZE = 16;

    ByteBuffer();
    explicit ByteBuffer(unsigned size);  // empty, with room for `size` bytes
    ByteBuffer(const ByteBuffer& other);
    virtual ~ByteBuffer();

    ByteBuffer& operator=(const ByteBuffer& other);

    // No range check: index must be below size().
    unsigned char& operator[](unsigned index) { return m_data[index]; }
    const unsigned char& operator[](unsigned index) const { return m_data[index]; }

    // Size 0, then the bytes are written.
    void assign(const char* data, unsigned length);
    void set(const char* data, unsigned length);
    void set(const unsigned char* data, unsigned length);

    unsigned capacity() const { return m_capacity; }
    unsigned size() const { return m_size; }
    unsigned length() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool isValid() const { return m_data != nullptr; }

    // Null until the first growth.
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    const char* c_str() const { return reinterpret_cast<const char*>(m_data); }

    // Frees the storage: data null, capacity 0, size 0.
    void cleanup();
    // Size 0; the storage and its bytes stay, no zero byte is written.
    void clear();

    // Room for n more bytes beyond the current size.
    bool expect(unsigned n);
    // Room for n bytes in all.
    bool ensure(unsigned n);
    void reserve(unsigned n);
    // Room for n bytes, then size n; new bytes are not initialised. False when n cannot be had.
    bool resize(unsigned n);

    // Appends and keeps a zero byte after the data. False when the room cannot be had.
    // A null source or a zero length changes nothing and answers true.
    bool write(char c);
    bool write(unsigned char c);
    bool write(const char* data, unsigned length);
    bool write(const unsigned char* data, unsigned length);

    // Drops the first n bytes; n >= size() empties the buffer.
    void trim(unsigned n);

protected:
    void assign(const ByteBuffer& other);
    // The growth rule for a request of n bytes in all.
    bool internalEnsure(unsigned n);

private:
    bool append(const unsigned char* data, unsigned length);

    unsigned char* m_data;
    unsigned m_capacity;
    unsigned m_size;
};
