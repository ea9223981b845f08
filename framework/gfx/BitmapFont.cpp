/*
 * Loads the built-in default font and turns glyph layouts into textured quads on a sprite batch.
 * BitmapFontData keeps the unscaled pixel metrics, copied from the implementation at construction,
 * and recomputes the scaled public metrics on each setScale. Both text overloads of draw lay the
 * text out into the font's single cached GlyphLayout and then draw that layout, so the reference
 * they return changes with the next text draw.
 */
#include "framework/gfx/BitmapFont.h"

#include <cmath>
#include <filesystem>

#include "framework/core/Log.h"
#include "framework/gfx/FontImpl.h"
#include "framework/gfx/GlyphLayout.h"
#include "framework/gfx/SpriteBatch.h"

#ifndef KRSHELL_SOURCE_ASSETS
// When empty, defaultFontFile skips the source-tree fallback.
#define KRSHELL_SOURCE_ASSETS ""
#endif

namespace fw {
namespace {

constexpr const char* kDefaultFont = "fonts/LiberationSans-Regular.ttf";
constexpr int kDefaultSize = 15;

// The packaged default font; in a development tree, the source tree's copy.
FileHandle defaultFontFile() {
    FileHandle packaged = FileHandle::internal(kDefaultFont);
    if (packaged.exists()) return packaged;
    const std::string sourceAssets = KRSHELL_SOURCE_ASSETS;
    if (!sourceAssets.empty()) {
        FileHandle source = FileHandle::absolute(sourceAssets + "/" + kDefaultFont);
        if (source.exists()) return source;
    }
    // With no file found, the packaged handle is still returned, so loading fails and
    // openDefaultFont logs the error.
    return packaged;
}

std::unique_ptr<BitmapFont::Impl> openDefaultFont() {
    auto impl = std::make_unique<BitmapFont::Impl>();
    auto face = loadFontFace(defaultFontFile());
    if (!face) {
        Log::error("BitmapFont", std::string("no default font ") + kDefaultFont);
        // An unopened Impl is returned rather than null because the constructor dereferences impl_
        // unconditionally. isValid() is then false and draw returns early.
        return impl;
    }
    FreeTypeFontParameter parameter;
    parameter.size = kDefaultSize;
    parameter.color = Color::WHITE;
    impl->open(std::move(face), parameter);
    return impl;
}

}  // namespace

void BitmapFontData::setScale(float x, float y) {
    scaleX = x;
    scaleY = y;
    capHeight = baseCapHeight_ * y;
    lineHeight = baseLineHeight_ * y;
    // The public ascent excludes the capital height: a base ascent of 14, a cap height of 10 and
    // scale 2 give 8.
    ascent = (baseAscent_ - baseCapHeight_) * y;
    descent = baseDescent_ * y;
    // The space advance follows the x scale; the vertical metrics follow the y scale.
    spaceXadvance = baseSpaceXadvance_ * x;
}

BitmapFont::BitmapFont() : BitmapFont(openDefaultFont()) {}

BitmapFont::BitmapFont(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), cache_(std::make_unique<GlyphLayout>()) {
    data_.baseCapHeight_ = impl_->capHeight;
    data_.baseLineHeight_ = impl_->lineHeight;
    data_.baseAscent_ = impl_->ascent;
    data_.baseDescent_ = impl_->descent;
    data_.baseSpaceXadvance_ = impl_->spaceAdvance;
    data_.setScale(1.0f, 1.0f);
}

BitmapFont::~BitmapFont() = default;

bool BitmapFont::isValid() const {
    return impl_->isOpen();
}

const GlyphLayout& BitmapFont::draw(SpriteBatch& batch, std::string_view text, float x, float y) {
    cache_->setText(*this, text);
    draw(batch, *cache_, x, y);
    return *cache_;
}

const GlyphLayout& BitmapFont::draw(SpriteBatch& batch, std::string_view text, float x, float y,
                                    float targetWidth, int halign, bool wrap) {
    cache_->setText(*this, text, color_, targetWidth, halign, wrap);
    draw(batch, *cache_, x, y);
    return *cache_;
}

void BitmapFont::draw(SpriteBatch& batch, const GlyphLayout& layout, float x, float y) {
    if (!impl_->isOpen()) return;
    const float sx = data_.scaleX;
    const float sy = data_.scaleY;
    for (const GlyphRun& run : layout.runs) {
        // A draw position marks the top of the capitals, so the baseline lies capHeight below it.
        const float baseline = y + run.y - data_.capHeight;
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            const Glyph& g = impl_->glyph(run.glyphs[i]);
            // Glyphs without a page are skipped, but their advance is already in xPositions.
            if (g.page < 0) continue;
            float left = x + run.x + run.xPositions[i] + static_cast<float>(g.left) * sx;
            float top = baseline + static_cast<float>(g.top) * sy;
            // Only the corner is snapped, after the bearing offsets are added; the width and
            // height keep their exact scaled size.
            if (integerPositions_) {
                left = std::round(left);
                top = std::round(top);
            }
            const float right = left + static_cast<float>(g.width) * sx;
            const float bottom = top - static_cast<float>(g.height) * sy;
            const Texture& page = *impl_->pages[static_cast<std::size_t>(g.page)];
            // Pixel coordinates are divided by the page size: srcX 64 on a 256-wide page gives u
            // 0.25.
            const float invW = 1.0f / static_cast<float>(page.getWidth());
            const float invH = 1.0f / static_cast<float>(page.getHeight());
            const float u = static_cast<float>(g.srcX) * invW;
            const float v = static_cast<float>(g.srcY) * invH;
            const float u2 = static_cast<float>(g.srcX + g.width) * invW;
            const float v2 = static_cast<float>(g.srcY + g.height) * invH;
            // The corners run bottom-left, top-left, top-right, bottom-right. Texture v grows
            // downward while world y grows upward, so the top edge takes v and the bottom edge
            // takes v2.
            const BatchVertex quad[4] = {
                {left, bottom, run.color, u, v2},
                {left, top, run.color, u, v},
                {right, top, run.color, u2, v},
                {right, bottom, run.color, u2, v2},
            };
            batch.draw(page, quad);
        }
    }
}

void BitmapFont::setFilter(TextureFilter minFilter, TextureFilter magFilter) {
    impl_->parameter.minFilter = minFilter;
    impl_->parameter.magFilter = magFilter;
    // Pages that already exist take the new filters at once.
    for (auto& page : impl_->pages) page->setFilter(minFilter, magFilter);
}

void BitmapFont::dispose() {
    // The metrics in data_ stay as they were; draw stops at the isOpen check.
    impl_->close();
}

}  // namespace fw
