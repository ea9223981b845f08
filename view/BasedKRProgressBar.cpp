#include "view/BasedKRProgressBar.h"

#include <algorithm>
#include <cmath>

#include "framework/core/Files.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/SpriteBatch.h"

namespace {

// The filled part's longest growth in texels, and the fixed cap that the
// shown part of the image always carries at its right end.
constexpr std::int32_t kFillRange = 250;
constexpr std::int32_t kFillCap = 20;

// Rounds half up (0.5 to 1). The sum is exact in double precision.
std::int32_t roundHalfUp(float value) {
    return static_cast<std::int32_t>(std::floor(static_cast<double>(value) + 0.5));
}

}  // namespace

BasedKRProgressBar::BasedKRProgressBar(float x, float y, float width, float height,
                                       std::int32_t zOrder, std::int32_t type)
    : BasedKRView(x, y, width, height, zOrder, type),
      backgroundTexture(smoothTexture("progress_bar.png")),
      shadowTexture(smoothTexture("progress_shadow.png")),
      foregroundTexture(smoothTexture("progress_knob.png")),
      headerTexture(smoothTexture("progress_knob.png")),
      backgroundProgressBar(*backgroundTexture),
      shadowProgressBar(*shadowTexture),
      foregroundProgressBar(*foregroundTexture),
      foregroundProgressBarHeader(*headerTexture, 0, 0, foregroundProgressBarHeaderWidth,
                                  headerTexture->getHeight()) {}

std::unique_ptr<fw::Texture> BasedKRProgressBar::smoothTexture(const std::string& name) {
    auto texture = std::make_unique<fw::Texture>(fw::FileHandle::internal(name), true);
    texture->setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    return texture;
}

void BasedKRProgressBar::drawProgressBar(fw::SpriteBatch& batch, std::int32_t done,
                                         std::int32_t total) {
    drawProgressBar(batch, nullptr, done, total);
}

void BasedKRProgressBar::drawProgressBar(fw::SpriteBatch& batch, fw::BitmapFont* font,
                                         std::int32_t done, std::int32_t total) {
    batch.draw(backgroundProgressBar, x, y);
    batch.draw(shadowProgressBar, x - 7.0f, y - 20.0f);
    if (total == 0) return;

    updateProgressBar(done, total);
    batch.draw(foregroundProgressBarHeader, x + 6.0f, y + 5.0f);
    batch.draw(foregroundProgressBar, getAdjustX(), y + 5.0f);
    if (font != nullptr) font->draw(batch, printPercent(), 2.0f * x - 15.0f, y + 16.0f);
}

void BasedKRProgressBar::updateProgressBar(std::int32_t done, std::int32_t total) {
    if (total == 0) return;
    // Counters that run past the total (or below zero) show a full (or an
    // empty) bar rather than a picture wider than the track.
    // Single precision, products included: 57 of 200 shows 29 % (28.5 rounded
    // half up), where double precision would land just below and show 28 %.
    const float fraction =
        std::clamp(static_cast<float>(done) / static_cast<float>(total), 0.0f, 1.0f);
    percent = roundHalfUp(100.0f * fraction);
    const std::int32_t filled = roundHalfUp(static_cast<float>(kFillRange) * fraction);
    foregroundProgressBar.setRegion(kFillRange + kFillCap - filled, 0, filled + kFillCap,
                                    getProgressBarHeight());
}

float BasedKRProgressBar::getAdjustX() const { return x + 20.0f; }

std::int32_t BasedKRProgressBar::getProgressBarWidth() const {
    return roundHalfUp(static_cast<float>(progressBarWidth) * ratio);
}

std::int32_t BasedKRProgressBar::getProgressBarHeight() const {
    return roundHalfUp(static_cast<float>(progressBarHeight) * ratio);
}

void BasedKRProgressBar::setRatio(float r) { ratio = r; }

std::int32_t BasedKRProgressBar::getPercent() const { return percent; }

std::string BasedKRProgressBar::printPercent() const { return std::to_string(percent) + " %"; }

const fw::TextureRegion& BasedKRProgressBar::getBackgroundProgressBar() const {
    return backgroundProgressBar;
}
const fw::TextureRegion& BasedKRProgressBar::getForegroundProgressBar() const {
    return foregroundProgressBar;
}
const fw::TextureRegion& BasedKRProgressBar::getForegroundProgressBarHeader() const {
    return foregroundProgressBarHeader;
}
const fw::TextureRegion& BasedKRProgressBar::getShadowProgressBar() const {
    return shadowProgressBar;
}

void BasedKRProgressBar::dispose() {
    // The regions keep pointing at the texture objects, which stay alive but
    // empty, so a late draw draws nothing.
    backgroundTexture->dispose();
    shadowTexture->dispose();
    foregroundTexture->dispose();
    headerTexture->dispose();
}
