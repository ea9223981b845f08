// The loading screen's horizontal progress bar: a background, a shadow, a
// filled part that grows from left to right with done / total, and
// optionally the percentage as text.
//
// Its four images are packaged assets ("progress_bar.png",
// "progress_shadow.png" and twice "progress_knob.png"), owned by the bar and
// released by dispose(). An image that cannot be loaded is logged by the
// framework and draws nothing. Render thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/gfx/Texture.h"
#include "framework/gfx/TextureRegion.h"
#include "view/BasedKRView.h"

namespace fw {
class BitmapFont;
class SpriteBatch;
}  // namespace fw

class BasedKRProgressBar : public BasedKRView {
public:
    enum class Themes { YELLOW };

    // Loads the four images; percent 0, ratio 1.
    BasedKRProgressBar(float x, float y, float width, float height, std::int32_t zOrder,
                       std::int32_t type);

    // Draws the bar without text, between the batch's begin() and end().
    void drawProgressBar(fw::SpriteBatch& batch, std::int32_t done, std::int32_t total);
    // Draws the bar and, when `font` is not nullptr, the percentage. With a
    // total of 0 only the background and the shadow are drawn.
    void drawProgressBar(fw::SpriteBatch& batch, fw::BitmapFont* font, std::int32_t done,
                         std::int32_t total);
    // Computes the percentage and the part of the filled image shown.
    void updateProgressBar(std::int32_t done, std::int32_t total);

    // x + 20: the left edge of the filled part.
    float getAdjustX() const;
    // round(290 x ratio) and round(11 x ratio).
    std::int32_t getProgressBarWidth() const;
    std::int32_t getProgressBarHeight() const;
    void setRatio(float r);

    std::int32_t getPercent() const;
    // The percentage followed by " %", e.g. "42 %".
    std::string printPercent() const;

    const fw::TextureRegion& getBackgroundProgressBar() const;
    const fw::TextureRegion& getForegroundProgressBar() const;
    const fw::TextureRegion& getForegroundProgressBarHeader() const;
    const fw::TextureRegion& getShadowProgressBar() const;

    // Releases the four textures; the bar draws nothing afterwards.
    void dispose();

private:
    // A packaged image with mipmaps, nearest when shrunk, linear when enlarged.
    static std::unique_ptr<fw::Texture> smoothTexture(const std::string& name);

    static constexpr std::int32_t progressBarWidth = 290;
    static constexpr std::int32_t progressBarHeight = 11;
    static constexpr std::int32_t foregroundProgressBarHeaderWidth = 20;
    static constexpr std::int32_t foregroundProgressBarHeaderHeight = 20;

    std::unique_ptr<fw::Texture> backgroundTexture;
    std::unique_ptr<fw::Texture> shadowTexture;
    std::unique_ptr<fw::Texture> foregroundTexture;
    std::unique_ptr<fw::Texture> headerTexture;

    fw::TextureRegion backgroundProgressBar;
    fw::TextureRegion shadowProgressBar;
    fw::TextureRegion foregroundProgressBar;
    fw::TextureRegion foregroundProgressBarHeader;

    std::int32_t percent = 0;
    float ratio = 1.0f;
    // Kept for modules; nothing here reads it.
    bool vertical = false;
};
