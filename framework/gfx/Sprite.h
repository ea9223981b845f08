// A texture region with its own position, size, origin, scale, rotation and
// colour. The sprite's colour replaces the batch's tint when it is drawn.
// The texture is borrowed. Render thread.
#pragma once

#include "framework/gfx/Color.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/TextureRegion.h"

namespace fw {

class SpriteBatch;

class Sprite : public TextureRegion {
  public:
    Sprite() = default;
    // The whole texture, sized to it, origin at its centre.
    explicit Sprite(const Texture& texture);
    Sprite(const Texture& texture, int srcX, int srcY, int srcWidth, int srcHeight);
    explicit Sprite(const TextureRegion& region);

    void setPosition(float x, float y);
    void setX(float x) { x_ = x; }
    void setY(float y) { y_ = y; }
    void setSize(float width, float height);
    void setBounds(float x, float y, float width, float height);
    void setOrigin(float originX, float originY);
    void setOriginCenter();
    void setScale(float scaleXY) { setScale(scaleXY, scaleXY); }
    void setScale(float scaleX, float scaleY);
    void setRotation(float degrees) { rotation_ = degrees; }
    void setColor(const Color& color) { color_ = color; }
    void setColor(float r, float g, float b, float a) { color_ = Color(r, g, b, a); }
    void setAlpha(float a) { color_.a = a; }
    void translate(float dx, float dy);

    float getX() const { return x_; }
    float getY() const { return y_; }
    float getWidth() const { return width_; }
    float getHeight() const { return height_; }
    float getOriginX() const { return originX_; }
    float getOriginY() const { return originY_; }
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    float getRotation() const { return rotation_; }
    const Color& getColor() const { return color_; }
    // The drawn rectangle after scale and rotation.
    Rectangle getBoundingRectangle() const;

    void draw(SpriteBatch& batch) const;
    // Draws with the sprite's alpha multiplied by `alphaModulation`.
    void draw(SpriteBatch& batch, float alphaModulation) const;

  private:
    float x_ = 0.0f;
    float y_ = 0.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    float originX_ = 0.0f;
    float originY_ = 0.0f;
    float scaleX_ = 1.0f;
    float scaleY_ = 1.0f;
    float rotation_ = 0.0f;
    Color color_ = Color::WHITE;
};

}  // namespace fw
