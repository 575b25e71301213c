/* Preloaded into a player process by the playback benchmark: records when the first picture
 * reached the screen, the same way for every player measured. The first SDL_RenderPresent that
 * follows an upload into a texture is taken as the first frame shown; its CLOCK_MONOTONIC time in
 * nanoseconds is written to the file named by PRESENT_PROBE_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <SDL.h>

static atomic_int uploaded;
static atomic_int recorded;

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int SDL_UpdateYUVTexture(SDL_Texture* texture, const SDL_Rect* rect, const Uint8* y, int yPitch,
                         const Uint8* u, int uPitch, const Uint8* v, int vPitch) {
    atomic_store(&uploaded, 1);
    return NEXT(SDL_UpdateYUVTexture)(texture, rect, y, yPitch, u, uPitch, v, vPitch);
}

int SDL_UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch) {
    atomic_store(&uploaded, 1);
    return NEXT(SDL_UpdateTexture)(texture, rect, pixels, pitch);
}

void SDL_UnlockTexture(SDL_Texture* texture) {
    atomic_store(&uploaded, 1);
    NEXT(SDL_UnlockTexture)(texture);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    NEXT(SDL_RenderPresent)(renderer);
    if (!atomic_load(&uploaded) || atomic_exchange(&recorded, 1)) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = getenv("PRESENT_PROBE_FILE");
    FILE* file = path ? fopen(path, "w") : NULL;
    if (!file) return;
    fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(file);
}
