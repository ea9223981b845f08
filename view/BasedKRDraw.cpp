/*
 * Carries out the drawable base's static draws: plain overloads go straight to the batch, while
 * the clipped overloads ask beginClippedDraw whether to skip, draw plainly or draw under the
 * parent's scissor rectangle, and only in the last case call endClippedDraw to flush and pop it.
 */
#include "view/BasedKRDraw.h"

#include "framework/core/Log.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/Sprite.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Texture.h"
#include "framework/gfx/TextureRegion.h"
#include "framework/gfx/Viewport.h"

fw::Viewport* BasedKRDraw::viewport = nullptr;
fw::Rectangle BasedKRDraw::clipBounds;
fw::Rectangle BasedKRDraw::scissors;

BasedKRDraw::BasedKRDraw(float x, float y, float width, float height, std::int32_t zOrder,
                         std::int32_t type)
    : x(x), y(y), width(width), height(height), zOrder(zOrder), type(type) {}

void BasedKRDraw::draw(fw::SpriteBatch& batch, const fw::Texture& texture, float x, float y) {
    batch.draw(texture, x, y);
}

void BasedKRDraw::draw(fw::SpriteBatch& batch, const fw::Texture& texture, float x, float y,
                       float width, float height) {
    batch.draw(texture, x, y, width, height);
}

void BasedKRDraw::draw(fw::SpriteBatch& batch, const fw::TextureRegion& region, float x, float y,
                       float width, float height) {
    batch.draw(region, x, y, width, height);
}

void BasedKRDraw::draw(fw::SpriteBatch& batch, const fw::OrthographicCamera* /*camera*/,
                       const fw::Texture& texture, float x, float y, float width, float height,
                       const BasedKRDraw* parent) {
    // Only DrawClipped pushed a scissor, so the pop must stay conditional to keep the stack
    // balanced.
    const ClipStep step = beginClippedDraw(batch, x, y, width, height, parent);
    if (step == ClipStep::Skip) return;
    batch.draw(texture, x, y, width, height);
    if (step == ClipStep::DrawClipped) endClippedDraw(batch);
}

void BasedKRDraw::draw(fw::SpriteBatch& batch, const fw::OrthographicCamera* /*camera*/,
                       const fw::Sprite& sprite, float x, float y, float width, float height,
                       const BasedKRDraw* parent) {
    // Checked before the clip step, so nothing is flushed or pushed for a sprite that cannot draw.
    if (sprite.getTexture() == nullptr) {
        fw::Log::error("BasedKRDraw", "sprite without a texture");
        return;
    }
    const ClipStep step = beginClippedDraw(batch, x, y, width, height, parent);
    if (step == ClipStep::Skip) return;
    batch.draw(static_cast<const fw::TextureRegion&>(sprite), x, y, width, height);
    if (step == ClipStep::DrawClipped) endClippedDraw(batch);
}

BasedKRDraw::ClipStep BasedKRDraw::beginClippedDraw(fw::SpriteBatch& batch, float x, float y,
                                                    float width, float height,
                                                    const BasedKRDraw* parent) {
    if (parent == nullptr) return ClipStep::DrawPlain;

    const float px = parent->getX();
    const float py = parent->getY();
    const float pw = parent->getWidth();
    const float ph = parent->getHeight();
    // Rectangles that only touch do not overlap.
    const bool overlaps = x < px + pw && x + width > px && y < py + ph && y + height > py;
    if (!overlaps) return ClipStep::Skip;

    // A child at 10,10 sized 80 by 30 in that parent stays inside (90 ≤ 100, 40 ≤ 50) and draws
    // without a scissor.
    const bool needsClipping =
        x < px || y < py || (x - px) + width > pw || (y - py) + height > ph;
    if (!needsClipping) return ClipStep::DrawPlain;

    if (viewport == nullptr) {
        fw::Log::error("BasedKRDraw", "clipped draw without a viewport");
        return ClipStep::Skip;
    }
    clipBounds.set(px, py, pw, ph);
    // What was drawn before must not be clipped.
    batch.flush();
    // The parent's world rectangle goes through the batch's current transform into the shared
    // scissors rectangle.
    viewport->calculateScissors(batch.getTransformMatrix(), clipBounds, scissors);
    // An empty area pushes nothing, so there is nothing to pop either.
    if (!fw::ScissorStack::pushScissors(scissors)) return ClipStep::Skip;
    return ClipStep::DrawClipped;
}

void BasedKRDraw::endClippedDraw(fw::SpriteBatch& batch) {
    // This flush draws the clipped picture while its scissor is still pushed; popping first would
    // let it spill past the parent.
    batch.flush();
    fw::ScissorStack::popScissors();
}
