#pragma once

// Writers that need no FFmpeg muxer: an MPEG program stream through PSMuxer, and a raw
// elementary stream of the video bytes as given.
//
// Both open their file in openFile, write one block per frame and never call their listener.
// Timestamps are in the caller's units: video in the format's clockRate (90 kHz when not
// given), audio in its audioRate (the sample rate when not given); they are not rebased.
// The program stream's video decoding times come from a DecodeTimeGate (equal to the
// presentation times unless these arrive reordered); its first packets of a file may be held
// until that is known, and go out at the latest when the file closes or switches.
//
// Threading: none inside; the caller serialises every call on one writer.

#include <cstdint>
#include <string>

#include "CommByteBuffer.h"
#include "DecodeTimeGate.h"
#include "FileUtil.h"
#include "MediaWriter.h"
#include "PSMuxer.h"
#include "StoreMediaFormat.h"

namespace av {

class PsMediaWriter : public MediaWriter, private DecodeTimeGate::Output {
public:
    PsMediaWriter();
    ~PsMediaWriter() override;

    bool openFile(const char* path, const MFormat* format) override;
    void closeFile() override;
    bool isFileOpen() override;
    // Gives back the format the file was opened with; its pointers alias the writer's copy.
    bool setFormat(MFormat* format) override;
    // false for bad input, without a file, or when the block was not written whole; true
    // while the frame is held.
    bool writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    // false without a file or when the block was not written whole; true when the muxer had
    // nothing to write (no audio codec, no data).
    bool writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    // Whole seconds between the first and the last video timestamp, at the video clock rate.
    int64_t getDuration() override;
    int64_t getFileSize() override;
    // Continues in a new file at once; byte count and timestamps carry on.
    bool reopen(const char* path) override;
    bool setAudioTarget(int codec) override;
    void setListener(MediaWriterListener* listener) override;
    bool isReady(int a, int b, int c) override;

    PSMuxer& muxer() { return m_muxer; }

private:
    bool writeTimedVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags) override;
    bool writeTimedAudio(const uint8_t* data, int size, int64_t pts, int flags) override;
    bool writeBlock(const uint8_t* data, int size);
    const uint8_t* withAdts(const uint8_t* data, int& size);

    comn::FilePtr m_file;
    int64_t m_bytesWritten = 0;
    int64_t m_firstVideoPts = -1;
    int64_t m_lastVideoPts = 0;
    MediaWriterListener* m_listener = nullptr;
    PSMuxer m_muxer;
    StoreMediaFormat m_format;
    comn::ByteBuffer m_adts;  // ADTS header + frame for raw AAC
    DecodeTimeGate m_decodeTimes;
};

class RawMediaWriter : public MediaWriter {
public:
    RawMediaWriter() = default;
    ~RawMediaWriter() override;

    // The format only gives the video clock rate for getDuration.
    bool openFile(const char* path, const MFormat* format) override;
    void closeFile() override;
    bool isFileOpen() override;
    bool setFormat(MFormat* format) override;
    // Appends the bytes; false for bad input, without a file or for a short write.
    bool writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    // Audio is not kept: false, so no caller counts it as written.
    bool writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags) override;
    int64_t getDuration() override;
    int64_t getFileSize() override;
    bool reopen(const char* path) override;
    bool setAudioTarget(int codec) override;
    void setListener(MediaWriterListener* listener) override;
    bool isReady(int a, int b, int c) override;

private:
    comn::FilePtr m_file;
    int64_t m_bytesWritten = 0;
    int64_t m_firstVideoPts = -1;
    int64_t m_lastVideoPts = 0;
    int32_t m_clockRate = 0;
    MediaWriterListener* m_listener = nullptr;
    StoreMediaFormat m_format;
};

}  // namespace av
