#pragma once

// A media writer turns encoded video access units and audio frames into one file.
//
// Threading: a writer is driven by one caller at a time (the recording channel serialises its
// calls); the FFmpeg writer additionally takes its own lock around output creation, packet
// writes, close and the switch request, so closeFile may come from another thread. Listener
// calls run synchronously on the thread that made the writer call, with no writer lock held.
//
// Timestamps are int64 microseconds for the FFmpeg writer; the program-stream and raw writers
// take the caller's clock units (the format's clockRate / audioRate). `flags` bit 0 marks a
// key frame. Data handed in is only read during the call.

#include <cstdint>

#include "MediaFormat.h"
#include "MtExport.h"

namespace av {

class MediaWriter;

// Container of a record file; MediaWriterFactory maps it to a writer and an extension.
enum MediaFileFormat : int {
    MEDIA_FILE_RAW = 0,  // ".raw": video payload appended as given
    MEDIA_FILE_TS = 1,   // ".ts": MPEG transport stream through FFmpeg
    MEDIA_FILE_MP4 = 2,  // ".mp4": through FFmpeg
    MEDIA_FILE_PS = 3,   // ".ps": MPEG program stream, own muxer
    // any other value: ".av" through FFmpeg
};

// Codes of MediaWriterListener::onWriterEvent.
enum MediaWriterEvent : int {
    MEDIA_WRITER_FILE_OPENED = 4096,       // the output file was created and its header written
    MEDIA_WRITER_FILE_CLOSING = 4097,      // the output file is about to be finished and closed
    MEDIA_WRITER_FILE_OPEN_FAILED = 4098,  // creating the output failed
};

class DORVANE_API MediaWriterListener {
public:
    virtual ~MediaWriterListener();
    virtual void onWriterEvent(MediaWriter* writer, int code) = 0;
};

class DORVANE_API MediaWriter {
public:
    MediaWriter();
    MediaWriter(const MediaWriter& other);
    virtual ~MediaWriter();
    // Copies nothing: a writer's state belongs to its file.
    MediaWriter& operator=(const MediaWriter& other);

    // Remembers the path and copies the format. false for a null or empty path, or (FFmpeg
    // writer) a format with neither video nor audio. The FFmpeg writer creates its file at the
    // first write; the program-stream and raw writers create it here.
    virtual bool openFile(const char* path, const MFormat* format) = 0;
    // Finishes and closes the current file (event 4097 first, FFmpeg writer). Idempotent.
    virtual void closeFile() = 0;
    virtual bool isFileOpen() = 0;
    // Writes the description of the file as it will be into `format` (see each writer).
    virtual bool setFormat(MFormat* format) = 0;
    // One Annex B access unit. false when nothing could be written (no file, bad input, a
    // refused or short write).
    virtual bool writeVideoFrame(const uint8_t* data, int size, int64_t pts, int flags) = 0;
    // One audio frame (AAC with or without ADTS header, G.711 bytes, ...).
    virtual bool writeAudioFrame(const uint8_t* data, int size, int64_t pts, int flags) = 0;
    // Whole seconds of video written to the current file.
    virtual int64_t getDuration() = 0;
    // Payload bytes handed to the container for the current file.
    virtual int64_t getFileSize() = 0;
    // Continue in a new file: the FFmpeg writer switches at the next video key frame, the
    // others at once.
    virtual bool reopen(const char* path) = 0;
    // AV_CODEC_ID_AAC makes the FFmpeg writer transcode other audio to AAC; anything else
    // clears the target and answers false.
    virtual bool setAudioTarget(int codec) = 0;
    // Not owned; must outlive the writer or be replaced first.
    virtual void setListener(MediaWriterListener* listener) = 0;
    // Always true.
    virtual bool isReady(int a, int b, int c) = 0;
};

}  // namespace av
