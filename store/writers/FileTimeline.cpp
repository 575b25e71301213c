#include "FileTimeline.h"

#include <algorithm>
#include <cinttypes>

#include "Log.h"
#include "SaturatingMath.h"

namespace av {

namespace {

using util::saturatingAdd;
using util::saturatingSub;

// Ahead, the file keeps a paused source's gap up to kMaxGap_us. Back, audio comes in order
// give or take some jitter of its stamps and late beside its video: only a jump is a new clock
// (video decoding times, which only grow, are judged stricter where they are placed).
const util::TimestampJump kStreamJump = util::TimestampJump().withAhead(FileTimeline::kMaxGap_us);
// Which stream's clock a time belongs to.
const util::TimestampJump kSameClock;

}  // namespace

void FileTimeline::startFile(bool hasVideo)
{
    *this = FileTimeline();
    m_hasVideo = hasVideo;
}

void FileTimeline::join(Stream& stream, int64_t ts)
{
    stream.started = true;
    stream.offset = m_newestOffset;
    stream.generation = m_generation;
    stream.lastIn = ts;
    stream.lastOut = saturatingAdd(ts, stream.offset);
}

void FileTimeline::advance(Stream& stream, int64_t ts, int64_t out)
{
    // The step over a gap tells nothing about a frame's length.
    if (out > stream.lastOut && !kSameClock.isJumpAhead(out, stream.lastOut)) {
        stream.step = saturatingSub(out, stream.lastOut);
    }
    stream.lastIn = ts;
    stream.lastOut = out;
}

void FileTimeline::followNewClock(Stream& stream, const Stream& other, int64_t ts)
{
    // The other stream moved to this clock already: the same move keeps both in step.
    if (other.started && other.generation > stream.generation && !kSameClock.isJump(ts, other.lastIn) &&
        saturatingAdd(ts, other.offset) > stream.lastOut) {
        stream.offset = other.offset;
        stream.generation = other.generation;
        return;
    }
    CLog::warning("timestamps jumped by %" PRId64 " us: the source's clock started again\n",
                  saturatingSub(ts, stream.lastIn));
    stream.offset = saturatingSub(saturatingAdd(stream.lastOut, stream.step), ts);
    stream.generation = ++m_generation;
    m_newestOffset = stream.offset;
}

FileTimeline::Video FileTimeline::placeVideo(int64_t pts, int64_t dts, bool derived)
{
    if (!m_originSet) {
        m_originSet = true;
        // Derived decoding times run ahead of the pictures: the first picture still shows at 0.
        m_newestOffset = saturatingSub(0, derived ? pts : dts);
    }
    if (!m_video.started) {
        join(m_video, dts);
        m_firstVideoPts = saturatingAdd(pts, m_video.offset);
        m_lastVideoPts = m_firstVideoPts;
    } else {
        const int64_t out = saturatingAdd(dts, m_video.offset);
        if (out <= m_video.lastOut || kStreamJump.isJumpAhead(out, m_video.lastOut)) {
            followNewClock(m_video, m_audio, dts);
        }
    }
    Video placed;
    placed.dts = saturatingAdd(dts, m_video.offset);
    placed.pts = saturatingAdd(pts, m_video.offset);
    advance(m_video, dts, placed.dts);
    placed.duration = m_video.step;
    m_lastVideoPts = std::max(m_lastVideoPts, placed.pts);
    return placed;
}

bool FileTimeline::placeAudio(int64_t pts, int64_t& out)
{
    if (!m_originSet) {
        if (m_hasVideo) return false;  // nothing to place it against yet
        m_originSet = true;
        m_newestOffset = saturatingSub(0, pts);
    }
    if (!m_audio.started) {
        join(m_audio, pts);
    } else if (kStreamJump.isJump(saturatingAdd(pts, m_audio.offset), m_audio.lastOut)) {
        followNewClock(m_audio, m_video, pts);
    }
    out = saturatingAdd(pts, m_audio.offset);
    if (out < -kLateAudio_us) return false;
    advance(m_audio, pts, out);
    if (!m_audioPlaced) {
        m_audioPlaced = true;
        m_firstAudio = out;
    }
    return true;
}

int64_t FileTimeline::placeTranscoded(int64_t encoder_us, int64_t priming_us) const
{
    // The priming plays before the first input sample, not in its place.
    return saturatingSub(saturatingAdd(m_firstAudio, encoder_us), priming_us);
}

int64_t FileTimeline::duration_s() const
{
    if (!m_video.started) return 0;
    return saturatingSub(m_lastVideoPts, m_firstVideoPts) / 1000000;
}

}  // namespace av
