/*
 * Hands out padded packet buffers from lazily created size-class pools or, for large packets,
 * allocated singly.
 */
#include "PacketBufferPool.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace av {

PacketBufferPool::~PacketBufferPool()
{
    for (AVBufferPool*& pool : m_pools) av_buffer_pool_uninit(&pool);
}

AVBufferRef* PacketBufferPool::get(int size)
{
    if (size < 1 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return nullptr;
    const int padded = size + AV_INPUT_BUFFER_PADDING_SIZE;
    // Finds the smallest power of two that holds data and padding: 1024 bytes plus padding exceed
    // class 0 and take class 1, 2048 bytes.
    int sizeClass = 0;
    while (sizeClass < kClasses && (1 << (kSmallestClass + sizeClass)) < padded) ++sizeClass;
    AVBufferRef* buffer = nullptr;
    if (sizeClass == kClasses) {
        buffer = av_buffer_alloc(size_t(padded));
    } else {
        AVBufferPool*& pool = m_pools[size_t(sizeClass)];
        if (!pool) pool = av_buffer_pool_init(size_t(1) << (kSmallestClass + sizeClass), av_buffer_alloc);
        if (pool) buffer = av_buffer_pool_get(pool);
    }
    // A recycled buffer still holds old bytes, so the padding is cleared on each get.
    if (buffer) std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return buffer;
}

}  // namespace av
