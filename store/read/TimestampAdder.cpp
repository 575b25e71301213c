#include "TimestampAdder.h"

#include "SaturatingMath.h"

namespace util {

void TimestampAdder::beginClip(int64_t clipOrigin_us)
{
    m_offset = saturatingSub(m_end, clipOrigin_us);
}

int64_t TimestampAdder::adjust(int64_t ts) const
{
    return saturatingAdd(ts, m_offset);
}

void TimestampAdder::noteEnd(int64_t end_us)
{
    if (end_us > m_end) m_end = end_us;
}

}  // namespace util
