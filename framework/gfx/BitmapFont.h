// A font of pre-rendered glyphs drawn with a sprite batch.
//
// The default constructor gives the framework's built-in font: Liberation
// Sans at 15 pixels, white, from the packaged "fonts/LiberationSans-Regular.ttf".
// Other fonts come from FreeTypeFontGenerator. Glyphs are rendered once, on
// first use, into texture pages that the font owns.
//
// Text is UTF-8. A draw position (x, y) is the left end of the text and the
// top of its capital letters; further lines go down by the line height. The
// font colour tints every glyph (a glyph keeps the colour it was rendered
// with, times the tint); the batch colour is not used. A font that could not
// be loaded is logged and draws nothing. Render thread only.
#pragma once

#include <memory>
#include <string_view>

#include "framework/gfx/Color.h"
#include "framework/gfx/TextureFilter.h"

namespace fw {

class GlyphLayout;
class SpriteBatch;

// The font's metrics, in world units at the current scale.
class BitmapFontData {
  public:
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    // Height of the capital letters above the baseline.
    float capHeight = 0.0f;
    // Distance from one baseline to the next.
    float lineHeight = 0.0f;
    // Above the capital letters to the top of the tallest glyph.
    float ascent = 0.0f;
    // Below the baseline, as a negative value.
    float descent = 0.0f;
    float spaceXadvance = 0.0f;

    void setScale(float scaleXY) { setScale(scaleXY, scaleXY); }
    void setScale(float x, float y);

  private:
    friend class BitmapFont;
    // Unscaled metrics, in pixels.
    float baseCapHeight_ = 0.0f;
    float baseLineHeight_ = 0.0f;
    float baseAscent_ = 0.0f;
    float baseDescent_ = 0.0f;
    float baseSpaceXadvance_ = 0.0f;
};

class BitmapFont {
  public:
    // The built-in default font.
    BitmapFont();
    ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    bool isValid() const;

    // Draws `text` at (x, y); returns the layout it drew (valid until the
    // next draw with this font).
    const GlyphLayout& draw(SpriteBatch& batch, std::string_view text, float x, float y);
    // Draws `text` aligned (Align::left, center or right) within
    // `targetWidth`, wrapped at blanks to that width when `wrap` is set.
    const GlyphLayout& draw(SpriteBatch& batch, std::string_view text, float x, float y,
                            float targetWidth, int halign, bool wrap);
    void draw(SpriteBatch& batch, const GlyphLayout& layout, float x, float y);

    const Color& getColor() const { return color_; }
    void setColor(const Color& color) { color_ = color; }
    void setColor(float r, float g, float b, float a) { color_ = Color(r, g, b, a); }

    BitmapFontData& getData() { return data_; }
    const BitmapFontData& getData() const { return data_; }
    void setScale(float scaleXY) { data_.setScale(scaleXY); }
    void setScale(float scaleX, float scaleY) { data_.setScale(scaleX, scaleY); }
    float getScaleX() const { return data_.scaleX; }
    float getScaleY() const { return data_.scaleY; }
    float getCapHeight() const { return data_.capHeight; }
    float getLineHeight() const { return data_.lineHeight; }
    float getAscent() const { return data_.ascent; }
    float getDescent() const { return data_.descent; }

    // Glyph positions are rounded to whole world units when set (default).
    void setUseIntegerPositions(bool use) { integerPositions_ = use; }
    bool usesIntegerPositions() const { return integerPositions_; }

    // Filters of the glyph pages.
    void setFilter(TextureFilter minFilter, TextureFilter magFilter);

    // Releases the glyph pages; the font draws nothing afterwards.
    void dispose();

    struct Impl;
    Impl& impl() const { return *impl_; }
    explicit BitmapFont(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
    BitmapFontData data_;
    Color color_ = Color::WHITE;
    bool integerPositions_ = true;
    std::unique_ptr<GlyphLayout> cache_;
};

}  // namespace fw
