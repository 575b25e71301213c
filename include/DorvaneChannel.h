#pragma once

// One recording channel of the store: the media of one device, recorded into a chain of
// files in the store's record directories, one index row per file.
//
// Made by av::Dorvane::openChannel and given back to av::Dorvane::closeChannel (never
// deleted by the host); valid until then, also when the store closes first (its recording
// then ends for good: see Dorvane.h). The host feeds a channel from one thread; startRecord,
// stopRecord and the setters may come from other threads. Timestamps are microseconds.
//
// Results of the write operations:
//   0  written, or nothing to do (not started, or a stop request was served)
//   2  no file could be opened yet, or the data waits for the file that video will open
//   9  the video parameter sets are not known yet, or the data was held back to be joined
//      with the next picture
//   14 the writer refused the data, or there is no file for a video packet

#include <cstdint>

#include "MediaFormat.h"
#include "MtExport.h"

namespace av {

class DORVANE_API DorvaneChannel {
public:
    DorvaneChannel();
    DorvaneChannel(const DorvaneChannel& other);
    virtual ~DorvaneChannel();
    DorvaneChannel& operator=(const DorvaneChannel& other);

    // The device name given to openChannel; valid while the channel is open.
    virtual const char* getName() = 0;
    // Starts recording with the format (codecs as AV_CODEC_ID_*); the first file opens at the
    // first video key frame (audio-only: the first audio frame). false, recording nothing,
    // when the format names no codec or is null, when the channel's worker thread cannot
    // start, and once the store has closed the channel.
    virtual bool startRecord(const MFormat* format) = 0;
    // Closes the current file; the channel stays open.
    virtual void stopRecord() = 0;
    // Annex B NAL units (one or several, start codes included).
    virtual int writeVideo(const uint8_t* data, int size, int64_t pts) = 0;
    // One audio frame.
    virtual int writeAudio(const uint8_t* data, int size, int64_t pts) = 0;
    // av::MediaFileFormat of the next file.
    virtual void setFileFormat(int format) = 0;
    // Seconds per file, checked at every video key frame; 0 or less is ignored.
    virtual void setFileDuration(int seconds) = 0;
    // Null or empty: the name.
    virtual void setAlias(const char* alias) = 0;
    // strftime pattern with {c}, {d} (the name) and {n} (the alias); null: the store's.
    virtual bool setFileNamePattern(const char* pattern) = 0;
    // Sub-directory pattern (same placeholders); null clears it.
    virtual bool setDirPattern(const char* pattern) = 0;
    // Text for "{key}" in file names; null or empty removes it.
    virtual void setPlaceholder(char key, const char* value) = 0;
    // One packet: media index 0 video, anything else audio; flags bit 0 marks a key frame.
    virtual int writePacket(const MPacket* packet) = 0;
    // Copied into the next file's row.
    virtual void setRecordType(int type) = 0;
    virtual void setRecorder(const char* recorder) = 0;
    // A record directory to prefer at the next directory choice; null clears it.
    virtual void setPreferredDir(const char* dir) = 0;
};

}  // namespace av
