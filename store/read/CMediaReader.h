#pragma once

// MediaReader over FFmpeg's demuxers. Length-prefixed H.264/H.265 (avcC/hvcC extra data, as MP4,
// Matroska and FLV keep it) goes through FFmpeg's mp4toannexb filters, which convert every NAL
// length prefix and put the parameter sets before each IDR; the format then reports the Annex B
// parameter sets, so an MP4 made from these packets gets matching extra data. H.264 whose extra
// data is already Annex B has the parameter sets put before each IDR key frame here.

#include <atomic>
#include <mutex>
#include <string>

#include "FfmpegUtil.h"
#include "MediaReader.h"

struct AVBSFContext;

namespace av {

class CMediaReader : public MediaReader {
public:
    CMediaReader();
    ~CMediaReader() override;
    CMediaReader(const CMediaReader&) = delete;
    CMediaReader& operator=(const CMediaReader&) = delete;

    int openReader(const std::string& url, const std::string& params) override;
    void closeReader() override;
    bool isReaderOpen() override;
    bool getReaderFormat(StoreMediaFormat& out) override;
    int getReaderDuration() override;
    int play() override;
    int pause() override;
    void stopReader() override;
    int getReaderState() override;
    bool isSeekable() override;
    int seek(int64_t ms) override;
    int64_t getReaderTime() override;
    int getFrameInterval() override;
    float getSpeed() override;
    int readPacket(AVPacket* packet) override;
    void interrupt() override;
    bool isLive() override;

private:
    struct BsfDeleter {
        void operator()(AVBSFContext* bsf) const;
    };

    int openInput();
    void readFormat();
    void setUpAnnexB();
    // Puts a video packet into Annex B form; false when the filter gives nothing back.
    bool toAnnexB(AVPacket* packet);
    // A decoding time for a video packet whose container keeps none: one frame after the
    // previous video packet's, the first one the reorder delay before its presentation.
    int64_t guessVideoDts(const AVPacket& packet, const AVStream& stream) const;
    static int interruptCallback(void* reader);

    std::string m_url;
    std::string m_params;
    ffmpeg::AVDictionaryPtr m_options;
    ffmpeg::AVFormatInputPtr m_input;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    StoreMediaFormat m_format;

    std::mutex m_stateLock;  // guards m_state; the interrupt flag is atomic for the callback
    int m_state = 0;
    std::atomic<bool> m_interruptRequested{false};

    bool m_paused = false;
    bool m_isFile = false;
    int64_t m_lastTime_us = 0;        // last timestamp handed out, either stream
    int64_t m_lastVideoDts_us = AV_NOPTS_VALUE;
    std::unique_ptr<AVBSFContext, BsfDeleter> m_annexBFilter;
    std::string m_annexBProps;  // start code + SPS + start code + PPS, for Annex B H.264 input
};

}  // namespace av
