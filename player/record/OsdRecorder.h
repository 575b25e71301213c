#pragma once

// The encoded recorder: re-encodes the pictures the player shows (filter and overlays
// applied) to H.264 through the encoder library and writes the packets into a channel of the
// recording store, which cuts them into MP4 files and indexes them.
//
// The store is process-wide and shared by every player: a recorder configures and opens it
// only when nobody has, and otherwise touches only its own channel (file duration, format,
// preferred directory), which it closes when it is set up anew or destroyed. It never closes
// the store. The host may: the channel stays valid until the recorder gives it back (see
// Dorvane.h), so every order of store close, start, stop and destruction is safe. A recording
// running then ends in the store (logged there) while the recorder encodes on until stopped;
// start fails (logged) until setStore opens a new channel.
//
// Threading: setStore, setBitrate, start and stop come from the player's host threads and
// are serialised by the control lock; offerFrame from the player's decoder thread (no player
// lock held); isRecording from anywhere. The encoder is fed, and the channel written, on the
// record thread only. stop joins that thread before it closes the encoder, and setStore is
// refused while recording, so the channel never changes under the thread.
// Lock order: the control lock, then the store's and the channel's own locks (taken inside
// their calls); the frame queue's lock is a leaf.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Dorvane.h"
#include "EncoderLibrary.h"
#include "MediaFormat.h"
#include "OsdRecordThread.h"

struct AVFrame;

namespace av {

// Gives a channel back to the store that made it.
class DorvaneChannelDeleter {
public:
    // Null: the process-wide store.
    explicit DorvaneChannelDeleter(Dorvane* store = nullptr) : m_store(store) {}
    void operator()(DorvaneChannel* channel) const;

private:
    Dorvane* m_store;
};

class OsdRecorder {
public:
    // Key frames this many pictures apart.
    static constexpr int kGopFrames = 30;
    // Share of a record directory's disk that recordings may fill.
    static constexpr float kRecordDirShare = 0.94f;
    // av::MediaFileFormat MP4.
    static constexpr int kFileFormatMp4 = 2;
    // Space policy handed to a store this recorder opens (delete the oldest records).
    static constexpr int kSpacePolicy = 2;
    static constexpr int kIntParam = -1;
    static constexpr const char* kStoreFileNamePattern = "%Y%m%d_%H%M%S.mp4";
    static constexpr const char* kDirPattern = "%Y_%m_%d";
    static constexpr const char* kFileNamePattern = "{c}_%H_%M_%S";
    // H.264 settings of every recording.
    static constexpr const char* kPreset = "veryfast";
    static constexpr const char* kTune = "film,zerolatency";
    static constexpr int kProfileMain = 77;
    // start's answer when no encoder or channel can be had.
    static constexpr int kStartFailed = -1;

    // The process-wide store and the encoder library.
    OsdRecorder();
    // Tests hand in their own; the store must outlive the recorder.
    OsdRecorder(Dorvane& store, std::shared_ptr<EncoderLibrary> encoder);
    // Stops a running recording and gives the channel back.
    ~OsdRecorder();

    OsdRecorder(const OsdRecorder&) = delete;
    OsdRecorder& operator=(const OsdRecorder&) = delete;

    // Bits per second of the next start; 0 again after every stop.
    void setBitrate(int bitrate);
    // Opens this recorder's channel `channelName`, writing into recordDir with files of
    // fileDuration seconds; configures and opens the store first when it is not open. Closes
    // the channel it had. Ignored while recording. A channel that cannot be opened leaves
    // none (start then fails).
    void setStore(const char* recordDir, const char* channelName, int fileDuration);
    // Opens the encoder at the size of the last picture offered (else the format's), starts
    // the channel with the encoder's parameter sets and the record thread. 0 (also when already
    // recording); kStartFailed without a channel, a media with video, or an encoder, and when
    // the channel refuses to start (the store closed it).
    int start(const MediaFormat& format);
    // Ends the recording: thread, encoder, the channel's current file. 0.
    int stop();
    bool isRecording() const { return m_handle.load() != 0; }

    // Every picture the player shows: its size is noted, and while recording a new reference
    // to it is queued. Pictures of width 0 are ignored.
    void offerFrame(const AVFrame& frame);
    // Queues a new reference to the picture (while recording).
    void pushFrame(const AVFrame& frame);
    // The media ended: the size noted is no longer what the next pictures will have.
    void forgetFrameSize();

    // ME_PacketCallback; user is the recorder. On the record thread.
    static void onEncodedPacket(int handle, const MPacket* packet, void* user);

    // The format of the current (or last) recording (tests).
    MediaFormat format();
    int queuedFrames() const { return m_thread.queued(); }
    int droppedFrames() const { return m_thread.droppedFrames(); }

private:
    using ChannelPtr = std::unique_ptr<DorvaneChannel, DorvaneChannelDeleter>;

    void stopLocked();
    void prepareStore(const char* recordDir, int fileDuration);

    Dorvane& m_store;
    const std::shared_ptr<EncoderLibrary> m_encoder;

    // Written under the control lock, read by isRecording and offerFrame without it.
    std::atomic<int> m_handle{0};
    // The last picture's size, written by offerFrame, read by start: width << 32 | height.
    std::atomic<uint64_t> m_frameSize{0};

    // Guarded by m_control.
    std::mutex m_control;
    MediaFormat m_format;
    int m_bitrate = 0;
    // Read by the record thread while recording; replaced only while idle.
    ChannelPtr m_channel;

    // Last member: its thread ends before the rest goes.
    OsdRecordThread m_thread;
};

}  // namespace av
