/*
 * Turns one line of text into an 8-bit coverage mask. renderText takes the lock, gets the style's
 * ordered font list, picks a font for each character and asks for that font's face at the wanted
 * size. Glyph bitmaps are collected first, because the mask's size and left shift are known only
 * after the whole line is laid out; a second pass merges them into the mask. Font lists, character
 * choices and opened faces stay cached until destruction, and the private helpers use them without
 * locking, so they rely on renderText's lock.
 */
#include "FontLibrary.h"

#include <algorithm>

#include FT_SYNTHESIS_H

namespace pranel {

namespace {

constexpr const char* kDefaultFamily = "sans-serif";

struct Glyph {
    int x = 0;    // left edge relative to the line's pen origin
    int top = 0;  // rows above the baseline
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> bits;
};

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Converts 26.6 fixed point (64 units per pixel) to whole pixels, rounding up so no partly used
// row is lost: 64 gives 1, 65 gives 2.
int ceil26(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

}  // namespace

std::shared_ptr<FontLibrary> FontLibrary::create() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    // A configuration of our own (null when fontconfig finds none: no fonts then).
    FcConfig* config = FcInitLoadConfigAndFonts();
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<FontLibrary>(new FontLibrary(library, config));
}

FontLibrary::FontLibrary(FT_Library library, FcConfig* config)
    : library_(library), config_(config) {}

FontLibrary::~FontLibrary() {
    // Faces belong to the FreeType library and must be closed before it; FT_Done_FreeType frees
    // any still open, so closing one afterwards would touch freed memory.
    for (auto& entry : faces_) {
        if (entry.second.face) FT_Done_Face(entry.second.face);
    }
    for (auto& s : styles_) {
        if (s.set) FcFontSetDestroy(s.set);
    }
    FT_Done_FreeType(library_);
    if (config_) FcConfigDestroy(config_);
}

FontLibrary::StyleFonts& FontLibrary::style(bool bold, bool italic) {
    // Bit 0 is bold and bit 1 is italic, so bold italic is entry 3.
    StyleFonts& s = styles_[(bold ? 1 : 0) + (italic ? 2 : 0)];
    if (s.loaded) return s;
    // Set before the work starts, so a style that fails to load stays empty and is not tried again
    // on every call.
    s.loaded = true;
    if (!config_) return s;

    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return s;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kDefaultFamily));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontSort expects a pattern that has been through both substitutions, the configuration's
    // rules first and then the defaults for whatever is still unset.
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Trimmed: fonts that add no coverage to those before them are left out.
    s.set = FcFontSort(config_, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!s.set) return s;

    for (int i = 0; i < s.set->nfont; ++i) {
        FcPattern* font = s.set->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        FontEntry entry;
        // The string belongs to the pattern, so it is copied. The charset below is only borrowed,
        // which is why the font set is kept until the destructor.
        entry.file = reinterpret_cast<const char*>(file);
        // A property the font lacks leaves the entry's default in place: index 0, regular weight,
        // roman slant, no charset.
        FcPatternGetInteger(font, FC_INDEX, 0, &entry.index);
        FcPatternGetInteger(font, FC_WEIGHT, 0, &entry.weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &entry.slant);
        FcPatternGetCharSet(font, FC_CHARSET, 0, &entry.charset);
        s.fonts.push_back(std::move(entry));
    }
    return s;
}

int FontLibrary::fontFor(StyleFonts& s, char32_t cp) {
    // Misses are cached as -1 too, so an uncovered character does not walk the whole list again.
    auto cached = s.fontByChar.find(cp);
    if (cached != s.fontByChar.end()) return cached->second;
    int found = -1;
    for (size_t i = 0; i < s.fonts.size() && found < 0; ++i) {
        const FontEntry& entry = s.fonts[i];
        if (entry.charset) {
            if (FcCharSetHasChar(entry.charset, cp)) found = static_cast<int>(i);
        } else if (FaceSlot* slot = faceFor(entry); slot && slot->face) {
            // Without a charset the face itself is asked; glyph index 0 means it has no glyph for
            // the character.
            if (FT_Get_Char_Index(slot->face, cp) != 0) found = static_cast<int>(i);
        }
    }
    s.fontByChar.emplace(cp, found);
    return found;
}

// Never returns null: a file that fails to open is cached with a null face, so callers test
// slot->face. Styles that name the same file and index share one slot, and std::map keeps its
// address stable as more are added.
FontLibrary::FaceSlot* FontLibrary::faceFor(const FontEntry& entry) {
    auto key = std::make_pair(entry.file, entry.index);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
        FaceSlot slot;
        if (FT_New_Face(library_, entry.file.c_str(), entry.index, &slot.face) != 0) {
            slot.face = nullptr;
        }
        it = faces_.emplace(std::move(key), slot).first;
    }
    return &it->second;
}

FT_Face FontLibrary::sizedFace(const FontEntry& entry, int pixelSize) {
    FaceSlot* slot = faceFor(entry);
    if (!slot->face) return nullptr;
    // A face holds one current size, shared by everyone who uses it. A new slot records 0, which
    // never matches the positive size renderText passes, so the first use sets it.
    if (slot->pixelSize != pixelSize) {
        if (FT_Set_Pixel_Sizes(slot->face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return nullptr;
        slot->pixelSize = pixelSize;
    }
    return slot->face;
}

CoverageMask FontLibrary::renderText(const std::u32string& text, int pixelSize, bool bold,
                                     bool italic) {
    CoverageMask mask;
    if (text.empty() || pixelSize <= 0) return mask;

    std::lock_guard<std::mutex> lock(mutex_);
    StyleFonts& s = style(bold, italic);
    if (s.fonts.empty()) return mask;

    int ascent = 0;
    int descent = 0;
    // The primary face sets the minimum height, so lines without tall or deep glyphs do not
    // shrink. FreeType's descender is normally negative, hence the sign change.
    if (FT_Face primary = sizedFace(s.fonts[0], pixelSize)) {
        ascent = ceil26(primary->size->metrics.ascender);
        descent = ceil26(-primary->size->metrics.descender);
    }

    std::vector<Glyph> glyphs;
    FT_Pos pen = 0;  // 26.6
    bool drewAny = false;
    for (char32_t cp : text) {
        if (isControl(cp)) continue;
        // Stops loading glyphs once the pen reaches the width limit, so very long text does not
        // pile up bitmaps that would be cut anyway.
        if ((pen >> 6) >= kMaxTextWidth) break;
        const int found = fontFor(s, cp);
        // Uncovered characters show the primary face's missing-glyph box.
        const FontEntry& entry = s.fonts[found < 0 ? 0 : found];
        FT_Face face = sizedFace(entry, pixelSize);
        if (!face) continue;
        const FT_UInt index = found < 0 ? 0 : FT_Get_Char_Index(face, cp);
        // Embedded bitmaps are refused because the emboldening and shearing below work on
        // outlines, and must happen before the glyph is rendered.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (bold && entry.weight < FC_WEIGHT_DEMIBOLD) FT_GlyphSlot_Embolden(slot);
        if (italic && entry.slant == FC_SLANT_ROMAN) FT_GlyphSlot_Oblique(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;

        const FT_Bitmap& bitmap = slot->bitmap;
        Glyph g;
        // Rounds the pen to the nearest pixel: 100 units (1.56 pixels) becomes (100 + 32) >> 6 =
        // 2.
        g.x = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
        g.top = slot->bitmap_top;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.width > 0 && bitmap.rows > 0) {
            g.width = static_cast<int>(bitmap.width);
            g.rows = static_cast<int>(bitmap.rows);
            // The pixels are copied because the next FT_Load_Glyph on this face reuses its glyph
            // slot.
            g.bits.resize(static_cast<size_t>(g.width) * g.rows);
            for (int r = 0; r < g.rows; ++r) {
                // A negative pitch means the rows are stored bottom-up.
                const int srcRow = bitmap.pitch >= 0 ? r : g.rows - 1 - r;
                const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(srcRow) *
                                                               std::abs(bitmap.pitch);
                std::copy(src, src + g.width, g.bits.begin() + static_cast<size_t>(r) * g.width);
            }
            ascent = std::max(ascent, g.top);
            // Rows below the baseline: a glyph of 12 rows whose top is 9 above it needs 3.
            descent = std::max(descent, g.rows - g.top);
            glyphs.push_back(std::move(g));
        }
        drewAny = true;  // blanks count: they widen the line
        pen += slot->advance.x;
    }
    if (!drewAny) return mask;
    if (glyphs.empty()) ascent = std::max(ascent, 1);

    // Starting from 0 and the final pen position keeps leading and trailing blanks in the width. A
    // first glyph at x = -2 with the pen ending at 40 gives a width of 42, and everything shifts
    // right by 2.
    int minX = 0;
    int maxX = static_cast<int>((pen + 32) >> 6);
    for (const Glyph& g : glyphs) {
        minX = std::min(minX, g.x);
        maxX = std::max(maxX, g.x + g.width);
    }
    mask.width = std::min(maxX - minX, kMaxTextWidth);
    mask.height = ascent + descent;
    if (mask.width <= 0 || mask.height <= 0) return CoverageMask{};
    mask.alpha.assign(static_cast<size_t>(mask.width) * mask.height, 0);
    for (const Glyph& g : glyphs) {
        const int left = g.x - minX;
        const int top = ascent - g.top;
        for (int r = 0; r < g.rows; ++r) {
            const int y = top + r;
            if (y < 0 || y >= mask.height) continue;
            for (int c = 0; c < g.width; ++c) {
                const int x = left + c;
                // Drops the columns that fall beyond a width cut to kMaxTextWidth.
                if (x < 0 || x >= mask.width) continue;
                uint8_t& dst = mask.alpha[static_cast<size_t>(y) * mask.width + x];
                // Overlapping neighbours keep the stronger coverage, never a sum.
                dst = std::max(dst, g.bits[static_cast<size_t>(r) * g.width + c]);
            }
        }
    }
    return mask;
}

}  // namespace pranel
