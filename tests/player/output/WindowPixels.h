#pragma once

// Frames of one colour and what a window shows, for the video window tests. The pixel is read
// on the SDL event thread, where every use of the window's renderer belongs.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <SDL.h>

#include "EventManager.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "SdlVideoWindow.h"

namespace rendertest {

// A planar 4:2:0 frame of one colour (Y, U, V), flagged as full-range BT.709 or without colour
// information.
inline ffmpeg::AVFramePtr solidFrame(int w, int h, const uint8_t (&yuv)[3], bool fullRange709 = false) {
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(w, h, AV_PIX_FMT_YUV420P, 0));
    if (fullRange709) {
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_JPEG;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? h : h / 2;
        const int cols = plane == 0 ? w : w / 2;
        for (int y = 0; y < rows; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], yuv[plane], cols);
    }
    return frame;
}

// The pixel (ARGB) at (x, y) of what the window's renderer last drew.
inline Uint32 pixelAt(av::SdlVideoWindow& window, int x, int y) {
    std::shared_ptr<sdl::EventManager> manager = sdl::EventManager::acquire();
    Uint32 pixel = 0;
    manager->invoke([&] {
        SDL_Renderer* renderer = SDL_GetRenderer(SDL_GetWindowFromID(window.windowId()));
        const SDL_Rect at{x, y, 1, 1};
        if (renderer) SDL_RenderReadPixels(renderer, &at, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    });
    sdl::EventManager::release(manager);
    return pixel;
}

// The pixels (ARGB, row by row) of a rectangle of what the window's renderer last drew.
inline std::vector<Uint32> pixelsIn(av::SdlVideoWindow& window, const SDL_Rect& rect) {
    std::shared_ptr<sdl::EventManager> manager = sdl::EventManager::acquire();
    std::vector<Uint32> pixels(static_cast<size_t>(rect.w) * rect.h, 0);
    manager->invoke([&] {
        SDL_Renderer* renderer = SDL_GetRenderer(SDL_GetWindowFromID(window.windowId()));
        if (renderer) SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_ARGB8888, pixels.data(), rect.w * 4);
    });
    sdl::EventManager::release(manager);
    return pixels;
}

}  // namespace rendertest
