#include "overlay_helpers.h"

#include <cstdlib>
#include <cstring>

#include <fontconfig/fontconfig.h>

namespace overlaytest {

namespace {
constexpr uint8_t kSentinel = 0xA5;
}

TestPicture::Plane TestPicture::makePlane(int w, int h, int extraStride, bool bottomUp,
                                          uint8_t fill) {
    Plane p;
    p.width = w;
    p.height = h;
    const int stride = w + extraStride;
    p.stride = bottomUp ? -stride : stride;
    p.fill = fill;
    p.bytes.assign(static_cast<size_t>(h - 1) * stride + w, kSentinel);
    for (int r = 0; r < h; ++r) {
        std::memset(p.bytes.data() + static_cast<size_t>(r) * stride, fill, static_cast<size_t>(w));
    }
    return p;
}

uint8_t* TestPicture::Plane::origin() {
    return stride >= 0 ? bytes.data() : bytes.data() + static_cast<size_t>(height - 1) * -stride;
}

const uint8_t* TestPicture::Plane::origin() const {
    return const_cast<Plane*>(this)->origin();
}

uint8_t TestPicture::Plane::at(int x, int y) const {
    return origin()[static_cast<ptrdiff_t>(y) * stride + x];
}

TestPicture::TestPicture(int width, int height, int extraStride, bool bottomUp, uint8_t y,
                         uint8_t u, uint8_t v)
    : width_(width),
      height_(height),
      y_(makePlane(width, height, extraStride, bottomUp, y)),
      u_(makePlane((width + 1) / 2, (height + 1) / 2, extraStride, bottomUp, u)),
      v_(makePlane((width + 1) / 2, (height + 1) / 2, extraStride, bottomUp, v)) {}

pranel::YuvPicture TestPicture::picture() {
    return {width_, height_, y_.origin(), y_.stride, u_.origin(), u_.stride, v_.origin(),
            v_.stride};
}

uint8_t TestPicture::lumaAt(int x, int y) const { return y_.at(x, y); }
uint8_t TestPicture::uAt(int cx, int cy) const { return u_.at(cx, cy); }
uint8_t TestPicture::vAt(int cx, int cy) const { return v_.at(cx, cy); }

bool TestPicture::paddingIntact() const {
    for (const Plane* p : {&y_, &u_, &v_}) {
        const int stride = std::abs(p->stride);
        for (int r = 0; r + 1 < p->height; ++r) {
            for (int c = p->width; c < stride; ++c) {
                if (p->bytes[static_cast<size_t>(r) * stride + c] != kSentinel) return false;
            }
        }
    }
    return true;
}

int TestPicture::changedLuma() const {
    int n = 0;
    for (int r = 0; r < y_.height; ++r)
        for (int c = 0; c < y_.width; ++c) n += y_.at(c, r) != y_.fill;
    return n;
}

int TestPicture::changedChroma() const {
    int n = 0;
    for (const Plane* p : {&u_, &v_})
        for (int r = 0; r < p->height; ++r)
            for (int c = 0; c < p->width; ++c) n += p->at(c, r) != p->fill;
    return n;
}

std::vector<uint8_t> TestPicture::pixels() const {
    std::vector<uint8_t> out;
    for (const Plane* p : {&y_, &u_, &v_})
        for (int r = 0; r < p->height; ++r)
            for (int c = 0; c < p->width; ++c) out.push_back(p->at(c, r));
    return out;
}

int TestPicture::render(int handle) {
    pranel::YuvPicture p = picture();
    return osd_RenderYUV(handle, p.width, p.height, p.y, p.yStride, p.u, p.uStride, p.v,
                         p.vStride);
}

OsdParam makeItem(int type, const std::string& text, int x, int y) {
    OsdParam item;
    std::memset(&item, 0, sizeof item);
    item.type = type;
    item.x = x;
    item.y = y;
    item.transparent = 1;
    item.textColor = 0xFFFFFF;
    std::strncpy(item.text, text.c_str(), sizeof item.text - 1);
    return item;
}

bool someFontCovers(char32_t cp) {
    // A private configuration: the default one is never freed (no FcFini here).
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    const bool covered = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return covered;
}

}  // namespace overlaytest
