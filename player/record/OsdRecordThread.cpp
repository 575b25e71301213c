#include "OsdRecordThread.h"

#include <cstring>

#include "Log.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

OsdRecordThread::OsdRecordThread() = default;

OsdRecordThread::~OsdRecordThread() {
    // The thread reads the queue and the encoder: it ends before they go.
    stop();
    m_queue.clear();
}

void OsdRecordThread::setEncoder(std::shared_ptr<EncoderLibrary> library, int handle) {
    m_library = std::move(library);
    m_handle = handle;
    m_timeline.reset();
}

bool OsdRecordThread::push(const AVFrame& frame) {
    AVFrame* copy = av_frame_alloc();
    if (!copy) {
        return false;
    }
    if (av_frame_ref(copy, &frame) < 0) {
        av_frame_free(&copy);
        return false;
    }
    const int dropped = m_queue.pushDroppingOldest(copy, kMaxQueuedFrames);
    if (dropped > 0) {
        const int total = m_dropped.fetch_add(dropped) + dropped;
        // The first drop of a recording and then every hundredth, so a slow machine does not
        // also flood the log.
        if (total == dropped || total / 100 != (total - dropped) / 100) {
            CLog::warning("encoded recording falls behind: %d frames dropped so far\n", total);
        }
    }
    m_wake.set();
    return true;
}

void OsdRecordThread::clear() {
    m_queue.clear();
    m_dropped = 0;
}

MFrame OsdRecordThread::makeRecord(const AVFrame& frame) {
    MFrame record;
    std::memset(&record, 0, sizeof(record));
    record.type = frame.width >= 1 ? ME_FRAME_VIDEO : ME_FRAME_AUDIO;
    record.format = frame.format;
    for (int i = 0; i < 8; ++i) {
        record.data[i] = frame.data[i];
        record.linesize[i] = frame.linesize[i];
    }
    record.pts = frame.pts;
    record.reserved = 0;
    record.width = frame.width;
    record.height = frame.height;
    record.channels = frame.ch_layout.nb_channels;
    record.sampleRate = frame.sample_rate;
    record.nbSamples = frame.nb_samples;
    return record;
}

int OsdRecordThread::run() {
    while (!getExitFlag()) {
        AVFrame* frame = m_queue.pop();
        if (!frame) {
            m_wake.wait();
            continue;
        }
        MFrame record = makeRecord(*frame);
        record.pts = m_timeline.place(frame->pts);
        // A picture the encoder refuses is lost; the recording goes on with the next one.
        m_library->input(m_handle, record);
        av_frame_free(&frame);
    }
    return 0;
}

void OsdRecordThread::doStop() {
    m_queue.clear();
    m_wake.set();
}

}  // namespace av
