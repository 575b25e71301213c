#pragma once

// Reference-counted buffers for packets handed to FFmpeg's interleaving muxers. A packet
// without a buffer of its own is copied by the muxer into a freshly allocated one; data
// copied here into a pooled buffer instead costs the same copy and no allocation. Buffers
// come from one pool per power-of-two size; a muxer gives them back when it is done with
// them, also after the pool is gone (the pools are freed with their last buffer).
//
// Threading: none; one pool per writer, used under the writer's lock.

#include <array>

extern "C" {
#include <libavutil/buffer.h>
}

namespace av {

class PacketBufferPool {
public:
    PacketBufferPool() = default;
    ~PacketBufferPool();
    PacketBufferPool(const PacketBufferPool&) = delete;
    PacketBufferPool& operator=(const PacketBufferPool&) = delete;

    // A buffer for `size` bytes followed by FFmpeg's input padding, zeroed; the caller owns the
    // reference. Null for a size below 1 or when memory runs out.
    AVBufferRef* get(int size);

private:
    // 1 KiB to 16 MiB; larger packets get a buffer of their own.
    static constexpr int kSmallestClass = 10;
    static constexpr int kClasses = 15;
    std::array<AVBufferPool*, kClasses> m_pools{};
};

}  // namespace av
