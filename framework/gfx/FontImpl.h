// Internal to the framework: the glyph cache behind a BitmapFont.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/PresentPages.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Texture.h"

namespace fw {

// The font file, shared by the generator and every font made from it. The
// bytes are shared further, with every face of the same file (unchanged on
// disk) that is alive: the loading page and the lobby open the same fonts.
struct FreeTypeFontGenerator::Face {
    ~Face();
    FT_Library library = nullptr;
    std::shared_ptr<const PresentBytes> bytes;
    std::string name;
};

// One rendered glyph: where it lies on its page and how it sits on the
// baseline, in pixels.
struct Glyph {
    FT_UInt index = 0;
    int page = -1;  // -1: nothing to draw (a blank)
    int srcX = 0;
    int srcY = 0;
    int width = 0;
    int height = 0;
    int left = 0;  // from the pen position to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top edge
    float xadvance = 0.0f;
};

struct BitmapFont::Impl {
    ~Impl();

    // Opens a face of `source` at the parameter's size; false when it fails.
    bool open(std::shared_ptr<FreeTypeFontGenerator::Face> source,
              const FreeTypeFontParameter& parameter);
    void close();
    bool isOpen() const { return face != nullptr; }

    // The glyph of a code point, rendered into a page on first use.
    const Glyph& glyph(char32_t codePoint);
    // Horizontal kerning between two glyphs, in pixels.
    float kerning(const Glyph& left, const Glyph& right) const;

    std::shared_ptr<FreeTypeFontGenerator::Face> source;
    FT_Face face = nullptr;
    FT_Stroker stroker = nullptr;
    FreeTypeFontParameter parameter;
    std::unordered_map<char32_t, Glyph> glyphs;
    std::vector<std::unique_ptr<Texture>> pages;

    // Unscaled metrics in pixels.
    float capHeight = 0.0f;
    float lineHeight = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    float spaceAdvance = 0.0f;

  private:
    Glyph render(char32_t codePoint);
    bool place(int width, int height, int& page, int& x, int& y);

    int penX_ = 0;
    int penY_ = 0;
    int rowHeight_ = 0;
    int pageSize_ = 0;  // the side of the newest page
};

// Reads and checks a font file; nullptr (logged) when it is not usable.
std::shared_ptr<FreeTypeFontGenerator::Face> loadFontFace(const FileHandle& file);

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string decodeUtf8(std::string_view text);

}  // namespace fw
