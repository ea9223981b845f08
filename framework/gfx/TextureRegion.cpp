/*
 * A region is stored as texture coordinates u, v, u2, v2 plus a size in texels. The integer
 * setRegion divides pixel bounds by the texture size and passes them to the float setRegion, which
 * rounds a size back from them. The position getters convert u and v back the same way. flip swaps
 * the coordinates and leaves the size alone.
 */
#include "framework/gfx/TextureRegion.h"

#include <cmath>
#include <utility>

#include "framework/gfx/Texture.h"

namespace fw {

TextureRegion::TextureRegion(const Texture& texture) {
    setRegion(texture);
}

TextureRegion::TextureRegion(const Texture& texture, int x, int y, int width, int height)
    : texture_(&texture) {
    setRegion(x, y, width, height);
}

void TextureRegion::setRegion(const Texture& texture) {
    texture_ = &texture;
    setRegion(0, 0, texture.getWidth(), texture.getHeight());
}

void TextureRegion::setRegion(int x, int y, int width, int height) {
    // A texture of size 0 (or none) would make the division below infinite. The coordinates go to
    // zero instead, but the asked size is still recorded.
    if (texture_ == nullptr || texture_->getWidth() <= 0 || texture_->getHeight() <= 0) {
        u_ = v_ = u2_ = v2_ = 0.0f;
        regionWidth_ = std::abs(width);
        regionHeight_ = std::abs(height);
        return;
    }
    const float invW = 1.0f / static_cast<float>(texture_->getWidth());
    const float invH = 1.0f / static_cast<float>(texture_->getHeight());
    // A 256-texel-wide texture with x = 64 and width = 32 gives u = 64/256 = 0.25 and u2 = 96/256
    // = 0.375. A negative width gives u2 < u, which reads as flipped in x.
    setRegion(static_cast<float>(x) * invW, static_cast<float>(y) * invH,
              static_cast<float>(x + width) * invW, static_cast<float>(y + height) * invH);
    // The exact integer sizes replace the ones the float overload rounded from u and v.
    regionWidth_ = std::abs(width);
    regionHeight_ = std::abs(height);
}

void TextureRegion::setRegion(float u, float v, float u2, float v2) {
    u_ = u;
    v_ = v;
    u2_ = u2;
    v2_ = v2;
    if (texture_ != nullptr) {
        // The width is 0.125 × 256 = 32 for the example above. It is left unchanged when there is
        // no texture.
        regionWidth_ = static_cast<int>(
            std::lround(std::abs(u2 - u) * static_cast<float>(texture_->getWidth())));
        regionHeight_ = static_cast<int>(
            std::lround(std::abs(v2 - v) * static_cast<float>(texture_->getHeight())));
    }
}

void TextureRegion::setRegion(const TextureRegion& region) {
    *this = region;
}

int TextureRegion::getRegionX() const {
    if (texture_ == nullptr) return 0;
    // After a flip in x, u_ holds the former right edge, so this returns that edge.
    return static_cast<int>(std::lround(u_ * static_cast<float>(texture_->getWidth())));
}

int TextureRegion::getRegionY() const {
    if (texture_ == nullptr) return 0;
    return static_cast<int>(std::lround(v_ * static_cast<float>(texture_->getHeight())));
}

int TextureRegion::getRegionWidth() const {
    return regionWidth_;
}
int TextureRegion::getRegionHeight() const {
    return regionHeight_;
}

void TextureRegion::flip(bool x, bool y) {
    if (x) std::swap(u_, u2_);
    if (y) std::swap(v_, v2_);
}

}  // namespace fw
