/*
 * Shifts a clip's times by one offset, which beginClip() derives from the ends noted so far; note
 * them before the next clip begins.
 */
#include "TimestampAdder.h"

#include <algorithm>

#include "SaturatingMath.h"

namespace util {

void TimestampAdder::beginClip(int64_t firstVideo_us, int64_t firstAudio_us)
{
    int64_t offset = kNone;
    // With ends 1000 and 900 and first times 0 and 50 the candidates are 1000 and 850; 1000 wins.
    if (firstVideo_us != kNone) offset = saturatingSub(m_videoEnd, firstVideo_us);
    if (firstAudio_us != kNone) offset = std::max(offset, saturatingSub(m_audioEnd, firstAudio_us));
    m_offset = offset == kNone ? std::max(m_videoEnd, m_audioEnd) : offset;
}

int64_t TimestampAdder::adjust(int64_t ts) const
{
    return saturatingAdd(ts, m_offset);
}

void TimestampAdder::noteVideoEnd(int64_t end_us)
{
    m_videoEnd = std::max(m_videoEnd, end_us);
}

void TimestampAdder::noteAudioEnd(int64_t end_us)
{
    m_audioEnd = std::max(m_audioEnd, end_us);
}

}  // namespace util
