#pragma once

/*
 * Pranel: overlay renderers that draw text and time-stamp items into planar
 * YUV 4:2:0 pictures in place.
 *
 * Threads: the handle table is locked, so every call may come from any thread.
 * A renderer also locks itself, so setting items from one thread while another
 * draws is safe; different renderers draw concurrently without contention.
 *
 * osd_Init/osd_Quit are optional and reference-counted: every other call
 * initialises what it needs lazily, and the fonts stay loaded until osd_Quit
 * has balanced osd_Init and the last renderer is destroyed.
 *
 * Results: 0 success, 2 unknown or destroyed handle, 22 invalid argument.
 */

#include <stddef.h>
#include <stdint.h>

#include "MtExport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSD_TYPE_TEXT 1
#define OSD_TYPE_TIME 2

/* One overlay item. 632 bytes, little-endian; zero every byte not listed. */
typedef struct OsdParam {
    int32_t y;             /* top edge of the box, pixels (may be negative) */
    int32_t x;             /* left edge of the box, pixels (may be negative) */
    int32_t width;         /* box width; 0 fits the text, smaller grows to hold it */
    int32_t height;        /* box height; 0 fits the text, smaller grows to hold it */
    uint8_t alpha;         /* background opacity: 0 invisible .. 255 opaque */
    uint8_t pad0[3];
    uint32_t bkColor;      /* background colour, 0x00BBGGRR */
    int32_t transparent;   /* 1: no background at all */
    int32_t fontSize;      /* em size in pixels; <= 0 picks the default */
    int32_t italic;        /* 1: italic */
    int32_t bold;          /* 1: bold */
    uint8_t reserved[64];
    uint32_t textColor;    /* text colour, 0x00BBGGRR */
    int32_t type;          /* OSD_TYPE_TEXT, OSD_TYPE_TIME; anything else is drawn as text */
    char text[520];        /* UTF-8, zero-terminated (read at most 520 bytes);
                              for OSD_TYPE_TIME a strftime format of local time */
} OsdParam;

#ifdef __cplusplus
#define PRANEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PRANEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
PRANEL_STATIC_ASSERT(sizeof(OsdParam) == 632, "OsdParam is 632 bytes");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, y) == 0, "OsdParam.y");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, x) == 4, "OsdParam.x");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, width) == 8, "OsdParam.width");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, height) == 12, "OsdParam.height");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, alpha) == 16, "OsdParam.alpha");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, bkColor) == 20, "OsdParam.bkColor");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, transparent) == 24, "OsdParam.transparent");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, fontSize) == 28, "OsdParam.fontSize");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, italic) == 32, "OsdParam.italic");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, bold) == 36, "OsdParam.bold");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, reserved) == 40, "OsdParam.reserved");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, textColor) == 104, "OsdParam.textColor");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, type) == 108, "OsdParam.type");
PRANEL_STATIC_ASSERT(offsetof(OsdParam, text) == 112, "OsdParam.text");
#undef PRANEL_STATIC_ASSERT

/* Takes a reference on the library state (fonts). Always 0. */
PRANEL_API int osd_Init(void);

/* Drops the reference osd_Init took; extra calls do nothing. Always 0. */
PRANEL_API int osd_Quit(void);

/* A renderer with `count` item slots (1..64): a handle >= 0, or -1.
 * Handles are never reused. */
PRANEL_API int osd_Create(int count);

/* Destroys a renderer: 0, or 2 for an unknown handle. */
PRANEL_API int osd_Destroy(int handle);

/* Removes every item: 0, or 2 for an unknown handle. */
PRANEL_API int osd_Reset(int handle);

/* Copies `item` into slot `index`, replacing what was there:
 * 0; 2 unknown handle; 22 index outside 0..count-1 or null item. */
PRANEL_API int osd_SetOverlay(int handle, int index, const OsdParam* item);

/* Draws every item, in slot order, into a planar 4:2:0 picture in place.
 * Chroma planes are (width+1)/2 x (height+1)/2. Strides are in bytes, at least
 * the plane width in magnitude (negative for bottom-up pictures). Items are
 * clipped to the picture, and a renderer with no items writes nothing.
 * Time-stamp items show the local time of the call.
 * 0; 2 unknown handle; 22 null plane, bad size or stride. */
PRANEL_API int osd_RenderYUV(int handle, int width, int height,
                             uint8_t* y, int yStride,
                             uint8_t* u, int uStride,
                             uint8_t* v, int vStride);

#ifdef __cplusplus
}
#endif
