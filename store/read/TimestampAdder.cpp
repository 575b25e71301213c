#include "TimestampAdder.h"

namespace util {

void TimestampAdder::learnStep(int64_t ts)
{
    if (m_step <= 0 && m_hasLast && ts > m_last) m_step = ts - m_last;
    m_last = ts;
    m_hasLast = true;
}

int64_t TimestampAdder::adjustVideo(int64_t ts)
{
    if (m_newClip || !m_started) {
        m_newClip = false;
        // The first clip starts at 0; a further one a step after the last output.
        m_offset = m_started ? ts - m_step : ts;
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
    if (m_newClip) {
        m_newClip = false;
        m_hasLast = false;
    }
    learnStep(ts);
    if (m_started) m_output += m_step;
    m_started = true;
    return m_output;
}

}  // namespace util
