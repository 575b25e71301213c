#pragma once

// Media writer over FFmpeg's muxers: the container is chosen by the file extension (".mp4",
// ".ts", ...). The file is created by the first write that can start it: the first video key
// frame of a recording with video, the first audio frame of an audio-only one. reopen makes
// the next key frame close the current file (event 4097) and start the new one (4096, or 4098
// when it cannot be created). After closeFile nothing is written until openFile or reopen
// gives a path again, so a finished file is never overwritten.
//
// Time: where each packet goes in the file is the FileTimeline's (origin at the first picture,
// late audio kept ahead of it, restarted source clocks moved on, transcoded audio placed).
// Video given with presentation times only (writeVideoFrame) gets its decoding times from a
// DecodeTimeGate: equal to the presentation times, or derived from the file's start when they
// arrive reordered (B-frames). H.264 and H.265 pictures that come in parts are joined first
// (as PictureJoiner does, in the buffer the muxer gets): a picture's first part decides the file (and the answer), and the picture is
// written when the next one begins (the last when the file closes), the audio given behind it
// waiting for it. Timestamps are clamped to +-2^60 us. G.711 going into MP4 (or any audio when
// the AAC target is set) is transcoded to AAC. AAC with ADTS headers goes to MP4 without them
// (with or without CRC); the stream's AudioSpecificConfig comes from the format, or is made
// from its profile, rate and channels.
//
// MP4 is written in fragments, a new one at each video key frame (every second without
// video), each handed to the system as it is finished: a file left open by a crash reads up to
// the last key frame written. Its index (moov) is written with the first fragment, once the
// streams' start times are known; a closed file ends with an index of its fragments for seeking.
//
// Threading: one lock guards output creation, packet writes, close and the switch request,
// so closeFile may come from another thread than the writes. Listener calls are made on the
// calling thread with the lock released.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CAudioTranscoder.h"
#include "CommByteBuffer.h"
#include "CriticalSection.h"
#include "DecodeTimeGate.h"
#include "FfmpegUtil.h"
#include "FileTimeline.h"
#include "MediaWriter.h"
#include "PacketBufferPool.h"
#include "PictureParts.h"
#include "StoreMediaFormat.h"

namespace av {

class CMediaWriter : public MediaWriter, private DecodeTimeGate::Output {
public:
    CMediaWriter();
    ~CMediaWriter() override;

    bool openFile(const char* path, const MFormat* format) override;
    void closeFile() override;
    bool isFileOpen() override;
    // Takes the format; with an audio target set, the caller's record gets it as audio codec.
    bool setFormat(MFormat* format) override;
    // Timestamps in microseconds; decoding times from the gate. true while the packet is held.
    bool writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    bool writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    int64_t getDuration() override;
    int64_t getFileSize() override;
    bool reopen(const char* path) override;
    bool setAudioTarget(int codec) override;
    void setListener(MediaWriterListener* listener) override;
    bool isReady(int a, int b, int c) override;

    // A video frame with its own decoding timestamp (microseconds), for streams with
    // B-frames. The time origin is the first decoding timestamp of the file.
    bool writeVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);

    // The options this writer gives a muxer of `format` (video: the file has a video stream).
    static ffmpeg::AVDictionaryPtr muxerOptions(const AVOutputFormat& format, bool video);

private:
    // Both answer with the lock released; the result says whether an output exists.
    bool startOutput();
    void closeOutput();

    bool openOutput();
    bool addVideoStream(AVFormatContext* output);
    bool addAudioStream(AVFormatContext* output);
    // dts: AV_NOPTS_VALUE for presentation times only. H.264 and H.265 pictures are held until
    // the next one begins, their later parts joined to them (as by PictureJoiner); the answer says
    // whether a file takes the picture.
    bool joinVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);
    // The first part of a picture, held for the current file; false when out of memory.
    bool holdPicture(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);
    // A later part (from its first slice on) joined to the picture held.
    bool joinPart(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);
    // The picture held, then the audio behind it, into the current file.
    void writeHeldPicture();
    // A whole picture: prepareVideo, then placeVideo.
    bool acceptVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);
    // At a key frame, switches or starts the file; whether a file takes video.
    bool prepareVideo(int size, int flags);
    // A picture into the current file, through the decoding-time gate.
    bool placeVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags);
    bool acceptAudio(const uint8_t* data, int size, int64_t pts, int flags);
    // The gate's output: packets whose decoding times are settled, under the lock.
    bool writeTimedVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags) override;
    bool writeTimedAudio(const uint8_t* data, int size, int64_t pts, int flags) override;
    bool writeVideoPacket(const uint8_t* data, int size, int64_t pts, int64_t dts, bool derived, int flags);
    // Gives the packet a pooled copy of the data (for TS H.264 with what the muxer would put in
    // front of it), so the muxer need not copy it again; the picture held is given its own
    // buffer instead, uncopied.
    void setVideoData(AVPacket* packet, const uint8_t* data, int size, int flags);
    void ownData(AVPacket* packet);
    bool writeAudio(const uint8_t* data, int size, int64_t fileTime, int flags);
    bool writeTranscoded(const uint8_t* data, int size, int64_t pts, int flags);
    bool writeAudioPacket(AVPacket* packet, AVRational timeBase);
    // A transcoder packet (encoder time) onto the file's time line.
    bool writeTranscodedPacket(AVPacket* packet);
    // Writes what the transcoder still holds; before the trailer of a file.
    void drainTranscoder();
    void fire(int code);

    comn::CriticalSection m_lock;
    StoreMediaFormat m_format;
    std::string m_path;
    bool m_switchPending = false;
    AVFormatContext* m_output = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    FileTimeline m_timeline;
    std::shared_ptr<CAudioTranscoder> m_transcoder;
    bool m_transcoding = false;
    comn::ByteBuffer m_transcodeBuffer;
    int m_audioTarget = 0;
    int64_t m_bytesWritten = 0;
    MediaWriterListener* m_listener = nullptr;
    bool m_tsH264 = false;  // the output is TS with H.264 video
    bool m_stripAdts = false;  // the output is MP4 with AAC
    PacketBufferPool m_buffers;
    ffmpeg::AVPacketPtr m_packet;
    DecodeTimeGate m_decodeTimes;

    // An H.264 or H.265 picture held until the next one begins, in the buffer the muxer gets:
    // `room` bytes free in front for what setVideoData puts before it, then the picture.
    struct HeldPicture {
        ffmpeg::AVBufferRefPtr buffer;
        int room = 0;
        int size = 0;
        PictureTimes times;
        uint8_t* data() const { return buffer->data + room; }
    };
    struct HeldAudio {
        std::vector<uint8_t> data;
        int64_t pts = 0;
        int flags = 0;
    };
    HeldPicture m_picture;  // none while its buffer is null
    // Audio given after the picture held: the first m_audioHeld; the others keep their room for
    // the next picture's.
    std::vector<HeldAudio> m_audioBehind;
    size_t m_audioHeld = 0;
};

}  // namespace av
