#include "DecodeTimeGate.h"

#include <cinttypes>

#include "Log.h"

namespace av {

namespace {

// Frame length assumed where neither the format nor the stream tells it (25 a second).
constexpr int kFallbackFrameRate = 25;

}  // namespace

DecodeTimeGate::DecodeTimeGate(Output& output, int64_t ticksPerSecond, int frameRate)
    : m_output(output),
      m_ticksPerSecond(ticksPerSecond > 0 ? ticksPerSecond : DecodeTimeline::kMicroseconds),
      m_frameRate(frameRate),
      m_timeline(m_ticksPerSecond)
{
}

void DecodeTimeGate::setClock(int64_t ticksPerSecond, int frameRate)
{
    m_ticksPerSecond = ticksPerSecond > 0 ? ticksPerSecond : DecodeTimeline::kMicroseconds;
    m_frameRate = frameRate;
}

void DecodeTimeGate::startFile()
{
    m_held.clear();
    m_heldVideo = 0;
    m_mode = Mode::Probing;
    m_timeline = DecodeTimeline(m_ticksPerSecond);
    m_anyVideo = false;
    m_lateReorderLogged = false;
}

int64_t DecodeTimeGate::frameFallback() const
{
    return m_ticksPerSecond / (m_frameRate > 0 ? m_frameRate : kFallbackFrameRate);
}

bool DecodeTimeGate::hold(bool video, const uint8_t* data, int size, int64_t pts, int flags)
{
    m_held.push_back(Held{video, std::vector<uint8_t>(data, data + size), pts, flags});
    if (video) ++m_heldVideo;
    return true;
}

bool DecodeTimeGate::video(const uint8_t* data, int size, int64_t pts, int flags)
{
    // Back, but by less than a restarted clock: a reordered picture. After a restart the
    // pictures are measured against the new clock.
    const bool restart = m_anyVideo && m_timeline.isDiscontinuity(pts, m_lastPts);
    const bool back = m_anyVideo && !restart && pts < m_maxPts;
    if (!m_anyVideo || restart || pts > m_maxPts) m_maxPts = pts;
    m_anyVideo = true;
    m_lastPts = pts;
    switch (m_mode) {
    case Mode::Probing:
        hold(true, data, size, pts, flags);
        if (back) {
            m_mode = Mode::Reordered;
        } else if (m_heldVideo >= kProbePackets) {
            m_mode = Mode::InOrder;
        } else {
            return true;
        }
        return release();
    case Mode::InOrder:
        if (back && !m_lateReorderLogged) {
            m_lateReorderLogged = true;
            CLog::warning("video presentation times go back (%" PRId64 " after %" PRId64
                          ") in a file begun without B-frames: such pictures are refused\n",
                          pts, m_maxPts);
        }
        return send(data, size, pts, flags);
    case Mode::Reordered:
        return send(data, size, pts, flags);
    }
    return false;
}

bool DecodeTimeGate::audio(const uint8_t* data, int size, int64_t pts, int flags)
{
    if (holding()) return hold(false, data, size, pts, flags);
    return m_output.writeTimedAudio(data, size, pts, flags);
}

void DecodeTimeGate::flush()
{
    if (!holding()) return;
    // The file ends before its presentation times went back: none did.
    if (m_mode == Mode::Probing) m_mode = Mode::InOrder;
    release();
}

bool DecodeTimeGate::release()
{
    std::vector<Held> held;
    held.swap(m_held);
    m_heldVideo = 0;
    bool ok = true;
    for (const Held& h : held) {
        if (h.video) {
            ok = send(h.data.data(), int(h.data.size()), h.pts, h.flags);
        } else {
            m_output.writeTimedAudio(h.data.data(), int(h.data.size()), h.pts, h.flags);
        }
    }
    return ok;
}

bool DecodeTimeGate::send(const uint8_t* data, int size, int64_t pts, int flags)
{
    int64_t dts = pts;
    if (m_mode == Mode::Reordered) dts = m_timeline.next(pts, 0, frameFallback());
    return m_output.writeTimedVideo(data, size, pts, dts, flags);
}

}  // namespace av
