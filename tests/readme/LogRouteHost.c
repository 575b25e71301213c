/* A host of the engine and the encoder at once: FFmpeg's messages go through the engine's log
 * once the engine has started, whichever library asked for them first. */
#include <libavutil/log.h>

#include "PlayerApi.h"
#include "Tavrel.h"

int main(void) {
    /* The encoder routes FFmpeg into its own log, which writes nothing. */
    int handle = ME_Open(64, 64, 0, 25, 0, 0, 0);
    av_log(NULL, AV_LOG_WARNING, "ffmpeg line before the engine\n");

    /* The engine takes the route: its log, without a configuration, writes to standard error. */
    player_startup();
    av_log(NULL, AV_LOG_WARNING, "ffmpeg line after the engine\n");

    /* Another encoder handle leaves the route with the engine. */
    ME_Close(handle);
    handle = ME_Open(64, 64, 0, 25, 0, 0, 0);
    av_log(NULL, AV_LOG_WARNING, "ffmpeg line after another encoder\n");
    ME_Close(handle);
    player_cleanup();
    return handle > 0 ? 0 : 1;
}
