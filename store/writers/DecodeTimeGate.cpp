/*
 * Holds a file's first pictures and the audio between them until their order shows whether
 * decoding times can equal presentation times. Both the verdict in video and an early flush settle
 * the mode before release, which replays the queue through send. Later packets skip the queue, and
 * startFile returns to probing.
 */
#include "DecodeTimeGate.h"

namespace av {

namespace {

// Frame length assumed where neither the format nor the stream tells it (25 a second).
constexpr int kFallbackFrameRate = 25;

}  // namespace

// The timeline and order are built from the checked member, not the parameter, so m_ticksPerSecond
// must stay declared before them.
DecodeTimeGate::DecodeTimeGate(Output& output, int64_t ticksPerSecond, int frameRate)
    : m_output(output),
      m_ticksPerSecond(ticksPerSecond > 0 ? ticksPerSecond : DecodeTimeline::kMicroseconds),
      m_frameRate(frameRate),
      m_timeline(m_ticksPerSecond),
      m_order(m_ticksPerSecond)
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
    m_order = PictureOrder(m_ticksPerSecond);
}

int64_t DecodeTimeGate::frameFallback() const
{
    // Integer ticks: at 1000000 a second, 30 frames give 33333 and an unknown rate gives 40000.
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
    m_order.take(pts);
    if (m_mode != Mode::Probing) return send(data, size, pts, flags);
    // Queued before the verdict is acted on, so the deciding picture leaves last and release
    // returns its answer.
    hold(true, data, size, pts, flags);
    switch (m_order.kind()) {
    case PictureOrder::Kind::Unknown:
        return true;
    case PictureOrder::Kind::InOrder:
        m_mode = Mode::InOrder;
        break;
    case PictureOrder::Kind::Reordered:
        m_mode = Mode::Reordered;
        break;
    }
    return release();
}

bool DecodeTimeGate::audio(const uint8_t* data, int size, int64_t pts, int flags)
{
    // Tests the queue, not the mode: audio ahead of the first picture passes straight through
    // while still probing.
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
    // Emptied before sending, so holding() is already false during the output calls.
    held.swap(m_held);
    m_heldVideo = 0;
    bool ok = true;
    for (const Held& h : held) {
        if (h.video) {
            ok = send(h.data.data(), int(h.data.size()), h.pts, h.flags);
        } else {
            // The result is dropped because audio() already answered true when it queued this
            // packet.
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
