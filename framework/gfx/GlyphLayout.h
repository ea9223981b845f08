// The laid-out lines of a text in a font: where each glyph goes, the width
// of the widest line and the height from the top of the capitals of the
// first line to the baseline of the last. A value type; render thread (it
// may render missing glyphs into the font).
#pragma once

#include <string_view>
#include <vector>

#include "framework/gfx/Color.h"

namespace fw {

class BitmapFont;

// One line of glyphs. x and y place the line relative to the draw position:
// y is 0 for the first line and goes down by the line height for each next
// one; xPositions are relative to x.
struct GlyphRun {
    std::vector<char32_t> glyphs;
    std::vector<float> xPositions;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    Color color = Color::WHITE;
};

class GlyphLayout {
  public:
    GlyphLayout() = default;
    GlyphLayout(BitmapFont& font, std::string_view text) { setText(font, text); }
    GlyphLayout(BitmapFont& font, std::string_view text, const Color& color, float targetWidth,
                int halign, bool wrap) {
        setText(font, text, color, targetWidth, halign, wrap);
    }

    // One line per '\n'-separated part, left aligned, in the font's colour.
    void setText(BitmapFont& font, std::string_view text);
    // Aligned within targetWidth (Align::left, center or right); with `wrap`,
    // lines break at blanks (or inside a word longer than the width) so that
    // none is wider than targetWidth.
    void setText(BitmapFont& font, std::string_view text, const Color& color, float targetWidth,
                 int halign, bool wrap);
    void reset();

    // One run per line, empty lines included.
    std::vector<GlyphRun> runs;
    float width = 0.0f;
    float height = 0.0f;

    int lineCount() const { return static_cast<int>(runs.size()); }
};

}  // namespace fw
