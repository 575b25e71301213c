#pragma once

// Codes of the events a player reports to its av::MediaEventSink. The value that accompanies
// an event is always 0. av::Utility::getEventName gives the text of each code.
namespace av {

enum MediaEventType : int {
    MEDIA_EVENT_OPENING = 256,       // "opening": a source was made and starts opening
    MEDIA_EVENT_FAILED = 257,        // "failed": the source or a decoder failed to open
    MEDIA_EVENT_OPENED = 258,        // "opened": the source opened
    MEDIA_EVENT_CLOSED = 259,        // "closed": an open source was closed
    MEDIA_EVENT_END = 260,           // "end": end of the stream, or a read error
    MEDIA_EVENT_FORMAT_READY = 261,  // "format ready": getFormat now answers the media's format
    MEDIA_EVENT_SEEKING = 262,       // "seeking"
    MEDIA_EVENT_SEEKED = 263,        // "seeked": also when the source refused the seek
    MEDIA_EVENT_FULLSCREEN = 264,    // "fullscreen": never fired
    MEDIA_EVENT_VOLUME = 265,        // "volume": never fired
    MEDIA_EVENT_MUTE = 266,          // "mute": never fired
    MEDIA_EVENT_SCALE = 267,         // "scale": a speed change took effect
    MEDIA_EVENT_PLAYING = 268,       // "playing"
    MEDIA_EVENT_PAUSED = 269,        // "paused"
    MEDIA_EVENT_STOPPED = 270,       // "stopped"
};

}  // namespace av
