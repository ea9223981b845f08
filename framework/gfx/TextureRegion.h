// A rectangle of a texture, in texels with y counted from the image's top
// row. The texture is borrowed: it must outlive the region. A value type.
#pragma once

namespace fw {

class Texture;

class TextureRegion {
  public:
    TextureRegion() = default;
    // The whole texture.
    explicit TextureRegion(const Texture& texture);
    TextureRegion(const Texture& texture, int x, int y, int width, int height);
    virtual ~TextureRegion() = default;
    TextureRegion(const TextureRegion&) = default;
    TextureRegion& operator=(const TextureRegion&) = default;

    void setRegion(const Texture& texture);
    void setRegion(int x, int y, int width, int height);
    void setRegion(float u, float v, float u2, float v2);
    void setRegion(const TextureRegion& region);
    void setTexture(const Texture& texture) { texture_ = &texture; }
    // nullptr when the region was default-constructed.
    const Texture* getTexture() const { return texture_; }

    int getRegionX() const;
    int getRegionY() const;
    int getRegionWidth() const;
    int getRegionHeight() const;
    // Texture coordinates in [0, 1], v from the top.
    float getU() const { return u_; }
    float getV() const { return v_; }
    float getU2() const { return u2_; }
    float getV2() const { return v2_; }

    void flip(bool x, bool y);
    bool isFlipX() const { return u_ > u2_; }
    bool isFlipY() const { return v_ > v2_; }

  private:
    const Texture* texture_ = nullptr;
    float u_ = 0.0f;
    float v_ = 0.0f;
    float u2_ = 0.0f;
    float v2_ = 0.0f;
    int regionWidth_ = 0;
    int regionHeight_ = 0;
};

}  // namespace fw
