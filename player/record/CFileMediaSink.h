#pragma once

// The file recording sink: packets are queued by the producer (the player's read loop) and
// muxed by the sink's own writer thread, so the producer only ever pushes a reference.
//
// Each file: video packets are copied with their timestamps moved so that the first video
// packet's decoding time is 0 (presentation and decoding times kept apart for B-frames), and
// after a seek (onMediaEvent with MEDIA_EVENT_SEEKED) or a decoding time that goes back the
// file goes on after its last packet;
// audio goes through an AudioTranscoder to AAC, counted in samples from 0. A file is opened
// lazily by the first packet that finds a file name and a format with a codec and can start
// it: a video key frame when the media has video (packets before it, audio included, are not
// written), any packet otherwise. A file switch (setFile) finishes the current file at the
// next packet that can start the new one. Packets still queued when the sink closes are
// written before the trailer.
//
// A file that waits for its key frame says so in the log, once, and every file logs its start.
//
// A codec the container cannot hold is refused with a log line naming both; no file is left
// and the sink writes nothing more until the next setFile. Video packets whose decoding time
// is missing or equal to their presentation time get decoding times from a DecodeTimeline.
// H.264 and H.265 pictures that come in several packets are joined first (PictureJoiner), so
// each picture is one sample; each is written when the next picture comes (the last at close),
// and the audio that came behind it waits for it.
//
// Threading: the public operations come from any thread. The file name, the format and the
// pending switch are guarded by `lock_`; the queue has its own lock and the two are never
// held together. Everything else (the muxer, the transcoder, stream indexes, the time
// base) belongs to the writer thread, and to `close()` once it has joined that thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioTranscoder.h"
#include "CriticalSection.h"
#include "DecodeTimeline.h"
#include "FfmpegUtil.h"
#include "FileMediaSink.h"
#include "MediaFormat.h"
#include "PacketQueue.h"
#include "PictureParts.h"
#include "Thread.h"

namespace av {

class CFileMediaSink : public FileMediaSink, private comn::Thread {
public:
    CFileMediaSink();
    ~CFileMediaSink() override;

    CFileMediaSink(const CFileMediaSink&) = delete;
    CFileMediaSink& operator=(const CFileMediaSink&) = delete;

    bool open(const char* file) override;
    void close() override;
    bool isOpen() override;
    void setFormat(const MediaFormat& format) override;
    void onMediaPacket(const std::shared_ptr<AVPacket>& packet) override;
    void onMediaEvent(int type) override;
    int setFile(const char* file) override;
    std::string getFile() override;

    // Why a file of this name cannot hold video of this codec ("hevc into avi"); empty when it
    // can or when FFmpeg cannot tell.
    static std::string refusal(const std::string& file, int codec);

private:
    int run() override;
    void doStop() override;

    void writePacket(const AVPacket& packet);
    // A packet that holds a whole picture (or audio): into the file, which it may start.
    void writeWhole(const AVPacket& packet);
    // The picture the joiner completed, then the packets that came behind it.
    void writeJoinedPicture();
    // Whether packet may be the first of a file of the current format.
    bool startsFile(const AVPacket& packet);
    // Logs, once per file, that the named file waits for a key frame to start.
    void noteWaitForKeyFrame();
    bool openOutput(const AVPacket& first);
    // A file whose header the muxer refused: closed and removed.
    void discardOutput(ffmpeg::AVFormatOutputPtr output, const std::string& file, int codec);
    void closeOutput();
    void writeVideo(const AVPacket& packet);
    // Length given to a video packet that carries none: the interval since the previous
    // packet, else one frame at the format's frame rate, else 0.
    int64_t frameInterval_us(int64_t dts) const;
    void writeAudio(const AVPacket& packet);
    // Writes one packet of the transcoder (encoder time base) into the audio stream.
    void writeEncodedAudio(AVPacket* packet);

    // Guarded by lock_.
    comn::CriticalSection lock_;
    MediaFormat format_;
    std::string file_;  // empty: no file
    bool reopen_ = false;

    // Writer thread only.
    int videoIndex_ = -1;  // -1: the output has no such stream
    int audioIndex_ = -1;
    // Decoding time that is time 0 of the current file; AV_NOPTS_VALUE until the first
    // video packet (a source may well start at 0).
    int64_t videoBase_us_ = AV_NOPTS_VALUE;
    int64_t lastVideoDts_us_ = AV_NOPTS_VALUE;
    bool seeked_ = false;  // a seek came since the last video packet
    bool refused_ = false;  // the container refused the media: nothing until the next setFile
    bool deriveDts_ = false;  // the current file's video carries no decoding times of its own
    DecodeTimeline decodeTimes_;
    PictureJoiner pictures_;  // H.264 and H.265 pictures that come in parts
    std::vector<ffmpeg::AVPacketPtr> behindPicture_;  // audio that came after the picture held
    int videoFrameRate_ = 0;  // of the current file's format; 0 when unknown
    ffmpeg::AVFormatOutputPtr output_;  // null while no file is open
    std::string openFile_;  // the name output_ was opened with
    bool waitNoted_ = false;  // the wait of the next file for its key frame is logged
    AudioTranscoder transcoder_;
    ffmpeg::AVPacketPtr audioOut_;  // reused for every encoded audio packet

    PacketQueue queue_;
    // Queued between the packets read before and after a seek; told apart by its address, as
    // every stream index is a peer's to choose.
    const std::shared_ptr<AVPacket> seekMark_;
};

}  // namespace av
