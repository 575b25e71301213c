#pragma once

/*
 * Tavrel: the flat encoder interface. An encoder handle converts raw video frames to planar
 * YUV 4:2:0 at its own size, draws its overlay items on them, encodes them to H.264 and raw
 * audio blocks to G.711 A-law, and hands every packet to the handle's callback before the
 * feeding call returns. Nothing needs ME_Init: codecs, the overlay library and the handle
 * table all start on first use.
 *
 * Threads: the library has no threads of its own. Calls on different handles may run on
 * different threads at once. Calls that feed or configure one handle must come one at a time;
 * only ME_SetPacketCallback, ME_EnableOsd, ME_Stop, ME_GetState, the overlay item calls and
 * ME_Close may come from another thread while it is fed. The packet callback runs on the
 * feeding thread, inside ME_Input / ME_InputVideo / ME_InputAudio, with no lock of the library
 * held; it must not feed its own handle. ME_Close takes the handle out of the table at once
 * (every later call on it answers 2) but never frees what a running call uses: the codecs and
 * the overlay renderer go when the last running call on the handle returns.
 *
 * Results: 0 success; 2 unknown handle (also: the G.711 codec cannot be opened); 22 invalid
 * argument; 9 the H.264 codec cannot be opened; 19 no scaling context; 11 no packet came out
 * of this input; a negative value is FFmpeg's error from encoding.
 *
 * Handles are 1 to 31; at most 31 are open at once.
 */

#include <stdint.h>

#include "MediaFormat.h"
#include "MtExport.h"
#include "Pranel.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* MFrame.format for planar 4:2:0 with the V plane before the U plane (YV12). */
#define ME_PIX_FMT_YV12 334

#define ME_FRAME_VIDEO 0
#define ME_FRAME_AUDIO 1

/* One raw input: a video picture (channels 0) or an audio block (channels > 0).
 * Native layout; the field order is fixed. The library never keeps the planes. */
typedef struct MFrame {
    int32_t type;          /* ME_FRAME_VIDEO or ME_FRAME_AUDIO; only the YV12 rule reads it */
    int32_t format;        /* video: FFmpeg pixel format or ME_PIX_FMT_YV12; audio: sample format */
    uint8_t* data[8];      /* plane pointers */
    int32_t linesize[8];   /* plane strides in bytes (audio: FFmpeg's line size) */
    int64_t pts;           /* caller's unit (microseconds from the engine); copied to packets */
    int32_t reserved;      /* carried, never read */
    int32_t width;         /* picture width in pixels */
    int32_t height;        /* picture height in pixels */
    int32_t channels;      /* audio channels; 0 for video */
    int32_t sampleRate;    /* audio samples per second */
    int32_t nbSamples;     /* audio samples per channel in this block */
} MFrame;

/* H.264 settings. preset and tune: null or empty keeps the previous text. */
typedef struct ME_H264Params {
    const char* preset;    /* libx264 preset, "ultrafast" until set */
    const char* tune;      /* libx264 tune, "animation+zerolatency" until set; "+zerolatency"
                              is added when missing, so every frame gives its packet at once */
    int32_t threads;       /* encoder threads; 0 lets the encoder choose */
    int32_t intraRefresh;  /* > 0: periodic intra refresh instead of key frames */
    int32_t profile;       /* 66 baseline, 77 main, 100 high (below 77 baseline, 100 and up high) */
} ME_H264Params;

/* packet->mediaIndex is 0 for H.264, 1 for G.711; packet->pts is the pts of the input that
 * produced it. The record and its bytes are valid only during the call. */
typedef void (*ME_PacketCallback)(int handle, const MPacket* packet, void* user);

/* Takes a reference on the overlay library; optional. Always 0. */
TAVREL_API int ME_Init(void);
/* Closes every handle (each is freed when its running calls return), then drops the overlay
 * library reference ME_Init took; the overlay library's result. */
TAVREL_API int ME_Quit(void);

/* A new handle for pictures of width x height (both even and at least 2) at fps frames per
 * second (0: unknown), and audio of channels x sampleRate (0 channels: no audio).
 * pixelFormat and sampleBits are kept but not used. 1 .. 31; 0 refused arguments;
 * -1 all handles in use. */
TAVREL_API int ME_Open(int width, int height, int pixelFormat, int fps, int channels,
                       int sampleRate, int sampleBits);
/* Unknown handle: nothing. */
TAVREL_API void ME_Close(int handle);

/* The next codec opening and ME_GetH264Prop use these; an open codec keeps its settings. */
TAVREL_API int ME_SetVideoBitrate(int handle, int bitrate);
TAVREL_API int ME_SetGop(int handle, int gop);
/* Null params: 0, nothing changed. */
TAVREL_API int ME_SetH264Params(int handle, const ME_H264Params* params);

/* The SPS and PPS (Annex B) that the codec will write with the handle's current settings,
 * assigned to *out (binary bytes: use out->size()). Emptied when the picture size is not a
 * multiple of 4 or the probe fails. Unknown handle or null out: nothing. The string belongs
 * to the caller, which shares this library's C++ runtime. */
#ifdef __cplusplus
TAVREL_API void ME_GetH264Prop(int handle, std::string* out);
#endif

/* Null cb stops delivery. */
TAVREL_API int ME_SetPacketCallback(int handle, ME_PacketCallback cb, void* user);

/* Feeds one video picture or audio block. A YV12 video record is rewritten in place to
 * format 0 with data[1] and data[2] exchanged. Video of another size or format is scaled to
 * the handle's size; planar 4:2:0 at the handle's size is encoded from the caller's planes,
 * and the overlay items are drawn into them. 22 for a null record, a missing plane, a width
 * or height below 1, an unknown format, or audio to a handle opened without audio. */
TAVREL_API int ME_Input(int handle, MFrame* frame);
/* One contiguous picture (FFmpeg's layout, alignment 1); 22 when buffer is null or smaller
 * than the picture. */
TAVREL_API int ME_InputVideo(int handle, int pixelFormat, int width, int height, uint8_t* buffer,
                             int size, int64_t pts, int reserved);
/* Interleaved or planar samples laid out one after the other (alignment 1); 22 when channels
 * or sampleRate is below 1, buffer is null, size holds not one sample per channel, or the
 * sample format is unknown. A partial sample at the end is ignored. */
TAVREL_API int ME_InputAudio(int handle, int sampleFormat, int channels, int sampleRate,
                             uint8_t* buffer, int size, int64_t pts);

/* Opens the codecs now from the current settings (failures show at the next input); state 2. */
TAVREL_API int ME_Start(int handle);
/* State 0 only: later input is still encoded. */
TAVREL_API int ME_Stop(int handle);
/* 22 for a null state (before the handle is looked up); *state 0 stopped or 2 started. */
TAVREL_API int ME_GetState(int handle, int* state);

/* Overlay item index (0 to 7) of the handle's renderer; 22 for an index outside it. */
TAVREL_API int ME_SetOsd(int handle, int index, const OsdParam* param);
TAVREL_API int ME_ClearOsd(int handle);
/* enable > 0 draws the items (the default); otherwise pictures pass untouched. */
TAVREL_API int ME_EnableOsd(int handle, int enable);

/* FFmpeg's buffer size for one picture (YV12 counted as planar 4:2:0); negative on bad input. */
TAVREL_API int ME_ImageGetBufferSize(int pixelFormat, int width, int height, int align);

#ifdef __cplusplus
}
#endif
