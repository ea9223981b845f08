// Generates bitmap fonts from a TrueType file with FreeType.
//
// The generator reads the file once; fonts it generated stay usable after
// the generator is disposed. A file that cannot be read or parsed is logged
// ("FreeTypeFontGenerator: ...") and generateFont() then returns nullptr.
// Render thread only.
#pragma once

#include <memory>

#include "framework/core/Files.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/TextureFilter.h"

namespace fw {

class BitmapFont;

struct FreeTypeFontParameter {
    // Pixel size (the em height).
    int size = 16;
    // Colour the glyphs are rendered with.
    Color color = Color::WHITE;
    Color borderColor = Color::BLACK;
    // Border around each glyph in pixels; 0 or less draws no border.
    float borderWidth = 0.0f;
    TextureFilter minFilter = TextureFilter::Nearest;
    TextureFilter magFilter = TextureFilter::Nearest;
    bool kerning = true;
};

class FreeTypeFontGenerator {
  public:
    explicit FreeTypeFontGenerator(const FileHandle& fontFile);
    ~FreeTypeFontGenerator();
    FreeTypeFontGenerator(const FreeTypeFontGenerator&) = delete;
    FreeTypeFontGenerator& operator=(const FreeTypeFontGenerator&) = delete;

    bool isValid() const;
    // A new font; nullptr (logged) when the generator has no usable face.
    std::unique_ptr<BitmapFont> generateFont(const FreeTypeFontParameter& parameter);
    void dispose();

    struct Face;

  private:
    std::shared_ptr<Face> face_;
};

}  // namespace fw
