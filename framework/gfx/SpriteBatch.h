// Draws textured rectangles in batches on the current display.
//
// Positions are in world units; the projection matrix (the camera's combined
// matrix) times the transform matrix maps them to the display's drawing
// viewport. Each picture is tinted by the batch colour (alpha included).
// Drawing happens between begin() and end(); changing textures, matrices or
// the scissor flushes what is pending. Without a display the batch draws
// nothing. Render thread only.
#pragma once

#include <initializer_list>
#include <memory>

#include "framework/gfx/Color.h"
#include "framework/gfx/Matrix4.h"

struct SDL_Vertex;
struct SDL_Rect;

namespace fw {

class Texture;
class TextureRegion;

// One corner of a quad: world position, colour and texture coordinates.
struct BatchVertex {
    float x = 0.0f;
    float y = 0.0f;
    Color color = Color::WHITE;
    float u = 0.0f;
    float v = 0.0f;
};

class SpriteBatch {
  public:
    // `size`: the number of quads buffered before a flush is forced.
    explicit SpriteBatch(int size = 1000);
    ~SpriteBatch();
    SpriteBatch(const SpriteBatch&) = delete;
    SpriteBatch& operator=(const SpriteBatch&) = delete;

    void begin();
    void end();
    // Sends what is pending to the display.
    void flush();
    bool isDrawing() const { return drawing_; }

    void setColor(const Color& tint) { color_ = tint; }
    void setColor(float r, float g, float b, float a) { color_ = Color(r, g, b, a); }
    const Color& getColor() const { return color_; }

    void setProjectionMatrix(const Matrix4& projection);
    const Matrix4& getProjectionMatrix() const { return projection_; }
    void setTransformMatrix(const Matrix4& transform);
    const Matrix4& getTransformMatrix() const { return transform_; }

    // The texture at its own size.
    void draw(const Texture& texture, float x, float y);
    // The texture stretched to the rectangle.
    void draw(const Texture& texture, float x, float y, float width, float height);
    // Texels (srcX, srcY, srcWidth, srcHeight), y from the top row, stretched
    // to the rectangle.
    void draw(const Texture& texture, float x, float y, float width, float height, int srcX,
              int srcY, int srcWidth, int srcHeight, bool flipX = false, bool flipY = false);
    // Texture coordinates (u, v) .. (u2, v2), v from the top, stretched to the rectangle.
    void draw(const Texture& texture, float x, float y, float width, float height, float u, float v,
              float u2, float v2);
    // The region at its own size.
    void draw(const TextureRegion& region, float x, float y);
    // The region stretched to the rectangle.
    void draw(const TextureRegion& region, float x, float y, float width, float height);
    // The region scaled and rotated (degrees, counter-clockwise) about the
    // origin, which is relative to (x, y).
    void draw(const TextureRegion& region, float x, float y, float originX, float originY,
              float width, float height, float scaleX, float scaleY, float rotation);
    // A quad with its own colours (corners in order: bottom-left, top-left,
    // top-right, bottom-right); the batch colour is not applied.
    void draw(const Texture& texture, const BatchVertex (&quad)[4]);

    // Number of display draw calls since begin().
    int renderCalls() const { return renderCalls_; }

    // Drops pending work; the batch can still be used afterwards.
    void dispose();

    struct Impl;

  private:
    void drawQuad(const Texture& texture, const BatchVertex (&quad)[4]);
    void queue(const SDL_Vertex* vertices, int count, std::initializer_list<int> order,
               bool shared = true);
    void queueClipped(const SDL_Vertex (&rect)[4], const SDL_Rect& clip, float texW, float texH);
    void copyMirrored(const SDL_Vertex (&rect)[4], int textureWidth, int textureHeight);

    std::unique_ptr<Impl> impl_;
    bool drawing_ = false;
    Color color_ = Color::WHITE;
    Matrix4 projection_;
    Matrix4 transform_;
    int renderCalls_ = 0;
};

}  // namespace fw
