/*
 * Turns a texture region into a positioned quad. The setters only store fields. corners()
 * recomputes the four corners from position, origin, scale and rotation whenever they are needed,
 * and both getBoundingRectangle and draw use it, so the box always matches what is drawn.
 */
#include "framework/gfx/Sprite.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Texture.h"

namespace fw {

Sprite::Sprite(const Texture& texture)
    : Sprite(texture, 0, 0, texture.getWidth(), texture.getHeight()) {}

Sprite::Sprite(const Texture& texture, int srcX, int srcY, int srcWidth, int srcHeight)
    : TextureRegion(texture, srcX, srcY, srcWidth, srcHeight) {
    // abs keeps the drawn size positive for a source with a negative size. The origin is centred
    // only after the size is set, so it uses the new size.
    setSize(static_cast<float>(std::abs(srcWidth)), static_cast<float>(std::abs(srcHeight)));
    setOriginCenter();
}

Sprite::Sprite(const TextureRegion& region) : TextureRegion(region) {
    setSize(static_cast<float>(region.getRegionWidth()),
            static_cast<float>(region.getRegionHeight()));
    setOriginCenter();
}

void Sprite::setPosition(float x, float y) {
    x_ = x;
    y_ = y;
}

void Sprite::translate(float dx, float dy) {
    x_ += dx;
    y_ += dy;
}

void Sprite::setSize(float width, float height) {
    width_ = width;
    height_ = height;
}

void Sprite::setBounds(float x, float y, float width, float height) {
    setPosition(x, y);
    setSize(width, height);
}

void Sprite::setOrigin(float originX, float originY) {
    originX_ = originX;
    originY_ = originY;
}

// The origin is computed from the current size; calling setSize later does not move it.
void Sprite::setOriginCenter() {
    setOrigin(width_ / 2.0f, height_ / 2.0f);
}

void Sprite::setScale(float scaleX, float scaleY) {
    scaleX_ = scaleX;
    scaleY_ = scaleY;
}

namespace {

// Corners in batch order: bottom-left, top-left, top-right, bottom-right.
void corners(const Sprite& s, float (&xs)[4], float (&ys)[4]) {
    const float worldOriginX = s.getX() + s.getOriginX();
    const float worldOriginY = s.getY() + s.getOriginY();
    // Corners are taken relative to the origin and then scaled: a 10 x 20 sprite with its origin
    // at the centre and scale 2 gives lx -10, hx 10, ly -20 and hy 20.
    const float lx = -s.getOriginX() * s.getScaleX();
    const float ly = -s.getOriginY() * s.getScaleY();
    const float hx = (s.getWidth() - s.getOriginX()) * s.getScaleX();
    const float hy = (s.getHeight() - s.getOriginY()) * s.getScaleY();
    const float px[4] = {lx, lx, hx, hx};
    const float py[4] = {ly, hy, hy, ly};
    const float rad = s.getRotation() * std::numbers::pi_v<float> / 180.0f;
    // Zero rotation uses exactly 1 and 0, so upright sprites get no rounding error from cos and
    // sin.
    const float c = s.getRotation() == 0.0f ? 1.0f : std::cos(rad);
    const float sn = s.getRotation() == 0.0f ? 0.0f : std::sin(rad);
    for (int i = 0; i < 4; ++i) {
        xs[i] = worldOriginX + c * px[i] - sn * py[i];
        ys[i] = worldOriginY + sn * px[i] + c * py[i];
    }
}

}  // namespace

Rectangle Sprite::getBoundingRectangle() const {
    float xs[4];
    float ys[4];
    corners(*this, xs, ys);
    const float minX = *std::min_element(xs, xs + 4);
    const float maxX = *std::max_element(xs, xs + 4);
    const float minY = *std::min_element(ys, ys + 4);
    const float maxY = *std::max_element(ys, ys + 4);
    // Rotating the 20 x 40 example by 90 degrees gives a box 40 wide and 20 high.
    return {minX, minY, maxX - minX, maxY - minY};
}

void Sprite::draw(SpriteBatch& batch) const {
    draw(batch, 1.0f);
}

void Sprite::draw(SpriteBatch& batch, float alphaModulation) const {
    if (getTexture() == nullptr) return;
    float xs[4];
    float ys[4];
    corners(*this, xs, ys);
    Color c = color_;
    // Only the copy is modulated, so the sprite's own colour stays unchanged.
    c.a *= alphaModulation;
    const BatchVertex quad[4] = {
        {xs[0], ys[0], c, getU(), getV2()},
        {xs[1], ys[1], c, getU(), getV()},
        {xs[2], ys[2], c, getU2(), getV()},
        {xs[3], ys[3], c, getU2(), getV2()},
    };
    batch.draw(*getTexture(), quad);
}

}  // namespace fw
