#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "CoverageMask.h"

namespace pranel {

// The fonts every renderer of the process shares: one FreeType library, the
// faces it opened, and fontconfig's answer to "sans-serif" in each of the four
// styles as an ordered fallback list.
//
// A character is drawn with the first font of its style's list that covers it,
// so text mixing Latin and CJK picks a face per character. Bold and italic come
// from the font's own faces when fontconfig has them; otherwise the outline is
// emboldened or sheared.
//
// Threads: one internal lock guards everything (FreeType faces are not
// thread-safe); rasterising is rare (when an item changes), so renderers on
// different threads barely meet here. It is the innermost lock of the library.
//
// Lifetime: shared by the renderers and by osd_Init. It loads a fontconfig
// configuration of its own and leaves fontconfig's process-wide state alone
// (never FcFini): other code in the process, such as a GUI toolkit, uses it.
class FontLibrary {
public:
    // Nullptr when FreeType cannot start. Missing fonts are no error: text then
    // draws as nothing.
    static std::shared_ptr<FontLibrary> create();
    ~FontLibrary();

    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // One line of text at `pixelSize` pixels per em, laid out left to right from
    // pen position 0. The mask's height is the line's ascent plus descent (at
    // least the primary face's), its width the advance plus any overhang.
    // Control characters take no space. An empty mask when nothing is drawable.
    CoverageMask renderText(const std::u32string& text, int pixelSize, bool bold, bool italic);

    // Widest mask renderText builds; longer text is cut so an item's memory stays bounded.
    static constexpr int kMaxTextWidth = 8192;

private:
    struct FontEntry {
        std::string file;
        int index = 0;
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcCharSet* charset = nullptr;  // owned by the style's font set
    };
    struct StyleFonts {
        bool loaded = false;
        FcFontSet* set = nullptr;
        std::vector<FontEntry> fonts;
        std::unordered_map<char32_t, int> fontByChar;  // -1: no font covers it
    };
    struct FaceSlot {
        FT_Face face = nullptr;  // nullptr: the file could not be opened
        int pixelSize = 0;
    };

    FontLibrary(FT_Library library, FcConfig* config);
    StyleFonts& style(bool bold, bool italic);
    int fontFor(StyleFonts& style, char32_t cp);
    FaceSlot* faceFor(const FontEntry& entry);
    FT_Face sizedFace(const FontEntry& entry, int pixelSize);

    std::mutex mutex_;
    FT_Library library_;
    FcConfig* config_;  // owned; null when fontconfig could not load
    std::map<std::pair<std::string, int>, FaceSlot> faces_;
    StyleFonts styles_[4];
};

}  // namespace pranel
