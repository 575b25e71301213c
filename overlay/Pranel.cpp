/*
 * Exposes the overlay functions with C linkage. Each one passes its arguments unchanged to the
 * process-wide registry and returns its result code or handle as is, so argument checks, locking
 * and handle lookup all happen behind it. The registry is created by whichever call comes first.
 */
#include "Pranel.h"

#include "OsdRegistry.h"

using pranel::OsdRegistry;

extern "C" {

PRANEL_API int osd_Init(void) { return OsdRegistry::global().init(); }

PRANEL_API int osd_Quit(void) { return OsdRegistry::global().quit(); }

PRANEL_API int osd_Create(int count) { return OsdRegistry::global().create(count); }

PRANEL_API int osd_Destroy(int handle) { return OsdRegistry::global().destroy(handle); }

PRANEL_API int osd_Reset(int handle) { return OsdRegistry::global().reset(handle); }

PRANEL_API int osd_SetOverlay(int handle, int index, const OsdParam* item) {
    return OsdRegistry::global().setOverlay(handle, index, item);
}

PRANEL_API int osd_RenderYUV(int handle, int width, int height, uint8_t* y, int yStride,
                             uint8_t* u, int uStride, uint8_t* v, int vStride) {
    return OsdRegistry::global().render(handle, width, height, y, yStride, u, uStride, v,
                                        vStride);
}

}  // extern "C"
