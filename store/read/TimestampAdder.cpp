#include "TimestampAdder.h"

#include <algorithm>

namespace util {

void TimestampAdder::learnStep(int64_t ts)
{
    if (m_step <= 0 && m_hasLast && ts > m_last) m_step = ts - m_last;
    m_last = ts;
    m_hasLast = true;
}

int64_t TimestampAdder::end() const
{
    return m_started ? m_output + std::max<int64_t>(m_step, 1) : 0;
}

int64_t TimestampAdder::clipStart() const
{
    return m_started ? std::max(m_start, end()) : m_start;
}

int64_t TimestampAdder::adjustVideo(int64_t ts)
{
    if (m_newClip || !m_started) {
        m_newClip = false;
        m_output = clipStart();
        m_offset = ts;
        m_hasLast = false;  // no difference is measured across a join
    }
    learnStep(ts);
    m_output += ts - m_offset;
    m_offset = ts;
    m_started = true;
    return m_output;
}

int64_t TimestampAdder::adjustAudio(int64_t ts)
{
    if (m_newClip || !m_started) {
        m_newClip = false;
        m_output = clipStart();
        m_hasLast = false;
        learnStep(ts);
    } else {
        learnStep(ts);
        m_output += m_step;
    }
    m_started = true;
    return m_output;
}

}  // namespace util
