#pragma once

#include <cstdint>

#include "MediaEvent.h"
#include "MediaEventSink.h"
#include "MediaFormat.h"
#include "MediaFrameSink.h"
#include "MediaPacketSink.h"
#include "MtExport.h"

struct OsdParam;

namespace av {

// A player: plays one media at a time into a host window.
//
// Made by av::SorvanFactory::create and given back to av::SorvanFactory::destroy; the order of
// the operations below is part of the interface (hosts reach them through the virtual table).
//
// Threads: every operation may be called from any host thread. open, openInput and close
// wait for the player's command thread, on which the sinks run: a sink must not call them.
// Operations that change the playing state only post a command and return at once; their
// outcome arrives later as events (av::MediaEventType) on the player's command thread.
// Volume, mute, full screen, aspect ratio and picture go straight to the renders; the overlay
// operations straight to the overlay renderer.
//
// Results: 0 success, 22 invalid argument, 14 the player is not open. An operation whose
// comment names no result answers 0.
class SORVAN_API Sorvan {
public:
    virtual ~Sorvan() {}

    // Opens url (a file, an FFmpeg network address, "mtcp://", a ".pkt" file). Closes an open
    // player first. params is not used: source options come from the "source.*" properties.
    // 22 for a null or empty url, else 0.
    virtual int open(const char* url, const char* params) = 0;
    // Stops, closes the media and ends the command thread; waits for it, and for the recording
    // files that ended to be written whole.
    virtual void close() = 0;
    // The command thread runs (also after a failed open, until close).
    virtual bool isOpen() = 0;
    // The url of the last open; valid until the next open or close.
    virtual const char* getUrl() = 0;
    // Copy of the current format; true.
    virtual bool getFormat(MediaFormat& format) = 0;
    // Milliseconds; 0 without a source.
    virtual int getDuration() = 0;

    // play, pause: 0.
    virtual int play() = 0;
    virtual int pause() = 0;
    virtual void stop() = 0;
    // 0 stopped, 1 paused, 2 playing.
    virtual int getState() = 0;
    virtual void setWindowValue(int value) = 0;
    virtual bool seekable() = 0;
    // 22 for a negative position; getTime answers the target at once.
    virtual int seek(int64_t ms) = 0;
    // Milliseconds.
    virtual int64_t getTime() = 0;
    // 22 outside 0.125 .. 8, else 0; the new speed takes effect with MEDIA_EVENT_SCALE.
    virtual int setScale(float speed) = 0;
    virtual float getScale() = 0;

    // 0 .. 1. The setters of this group answer 0.
    virtual float getVolume() = 0;
    virtual int setVolume(float volume) = 0;
    virtual bool isMute() = 0;
    virtual int setMute(bool mute) = 0;
    virtual bool isFullscreen() = 0;
    virtual int setFullscreen(bool full) = 0;
    // An X11 window id as void*; null: a window of the engine's own. When the host destroys its
    // window, the player logs it, plays on without drawing and opens no window of its own; the
    // next window handed here is drawn into.
    virtual void setVideoWnd(void* window) = 0;
    virtual void setRenderOption(int option) = 0;
    virtual int setRatio(int width, int height) = 0;
    virtual void getRatio(int& width, int& height) = 0;
    virtual int setImage(const char* path) = 0;

    // Saves the next decoded picture (overlay included); ".jpg"/".jpeg" give JPEG, else BMP.
    // 22 for null.
    virtual int snap(const char* path) = 0;
    // An FFmpeg filter-graph description; empty removes the filter. 22 for null.
    virtual int setVideoFilter(const char* filter) = 0;

    // Overlays; the renderer holds the items (they are not copied into the player).
    virtual void setOsd(int index, const OsdParam* param) = 0;
    virtual int setOsdOption(int option) = 0;
    virtual void clearOsd() = 0;
    virtual void setOsdParam(int param, int value) = 0;
    virtual void createOsd(int count) = 0;
    virtual void destroyOsd() = 0;

    // Not owned; null removes. Waits for a call of the replaced sink in flight on the command
    // thread, after which it is never called again. See the sinks' headers for their threads.
    virtual void setPacketSink(MediaPacketSink* sink) = 0;
    virtual void setEventSink(MediaEventSink* sink) = 0;

    virtual int togglePlay() = 0;
    virtual void toggleMute() = 0;
    virtual void toggleFullscreen() = 0;
    // togglePlay: 0. slower, faster: speed -/+ 0.25; 22 when that leaves 0.125 .. 8, else 0.
    virtual int slower() = 0;
    virtual int faster() = 0;

    // File recording of the packets read (container from the extension). 22 for null, else 0;
    // a file that cannot be made is only logged. A recording that stops (stopRecord, stop,
    // close) is written out in the background; close waits for it.
    virtual int startRecord(const char* path) = 0;
    virtual void stopRecord() = 0;

    // Encoded recording: the pictures shown (filter and overlays applied) re-encoded to H.264
    // into a channel of the process-wide recording store. isRecording reports this recorder
    // only. setEncodeStore opens the channel (configuring and opening the store when it is not
    // open; ignored while recording); setEncodeBitrate holds until the next stop.
    // startEncodeRecord: 0 (also while recording); -1 without a channel, without a picture
    // size the encoder takes (none, odd) or without a free encoder. These run on the caller's
    // thread.
    virtual bool isRecording() = 0;
    virtual int startEncodeRecord() = 0;
    virtual void stopEncodeRecord() = 0;
    virtual void setEncodeBitrate(int bitrate) = 0;
    virtual void setEncodeStore(const char* recordDir, const char* channelName, int fileDuration) = 0;

    // Pause, then show one more frame (or move to the next key frame): 14 when not open, else 0.
    virtual int stepFrame() = 0;
    virtual int stepKeyFrame() = 0;

    // The player's own properties. getProp: 0xFFFFFFFF for a null buffer or size 0, else 0
    // (an absent name leaves an empty text). setProp: false for a null argument.
    virtual unsigned getProp(const char* name, char* buffer, int size) = 0;
    virtual bool setProp(const char* name, const char* value) = 0;
    virtual bool existProp(const char* name) = 0;
};

}  // namespace av
