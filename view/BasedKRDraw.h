// The base of the drawing widgets: a rectangle with a drawing order value, a
// kind code and an optional parent, plus static draw operations on a sprite
// batch, among them a clipped draw that keeps a picture inside its parent's
// rectangle through the framework's scissor stack.
//
// Every rectangle lives in the caller's world space (the 800 x 452 virtual
// screen on the loading screen), origin at the lower left. A child's position
// is not relative to its parent. Parents are borrowed: a drawable never owns
// its parent, and the parent must outlive the child's use of it.
//
// Render thread only. The clipped draws share class-wide scratch rectangles,
// so they must never run on two threads at once.
#pragma once

#include <cstdint>

#include "framework/gfx/Rectangle.h"

namespace fw {
class OrthographicCamera;
class Sprite;
class SpriteBatch;
class Texture;
class TextureRegion;
class Viewport;
}  // namespace fw

class BasedKRDraw {
public:
    BasedKRDraw(const BasedKRDraw&) = delete;
    BasedKRDraw& operator=(const BasedKRDraw&) = delete;

    virtual float getHeight() const = 0;
    // The parent, or nullptr.
    virtual BasedKRDraw* getParent() const = 0;
    virtual std::int32_t getType() const = 0;
    virtual float getWidth() const = 0;
    virtual float getX() const = 0;
    virtual float getY() const = 0;
    virtual std::int32_t getZOrder() const = 0;
    // `parent` is borrowed; nullptr clears it.
    virtual void setParent(BasedKRDraw* parent) = 0;
    virtual ~BasedKRDraw() = default;

    // The viewport the clipped draws compute their scissor rectangle with.
    // Borrowed; whoever draws clipped sets it first. A clipped draw that
    // needs clipping while it is unset is logged and draws nothing.
    static fw::Viewport* viewport;

    // Static draw operations, between the batch's begin() and end().

    // The texture at its own size.
    static void draw(fw::SpriteBatch& batch, const fw::Texture& texture, float x, float y);
    // The texture stretched to the rectangle.
    static void draw(fw::SpriteBatch& batch, const fw::Texture& texture, float x, float y,
                     float width, float height);
    // The region stretched to the rectangle.
    static void draw(fw::SpriteBatch& batch, const fw::TextureRegion& region, float x, float y,
                     float width, float height);
    // The texture stretched to the rectangle and clipped to `parent`'s
    // rectangle (drawn plainly when `parent` is nullptr). A rectangle that
    // does not overlap the parent (touching is not overlapping) is not drawn.
    // The camera is not used and may be nullptr.
    static void draw(fw::SpriteBatch& batch, const fw::OrthographicCamera* camera,
                     const fw::Texture& texture, float x, float y, float width, float height,
                     const BasedKRDraw* parent);
    // The same for a sprite, drawn as its texture region stretched to the
    // rectangle: the sprite's own position, scale, rotation and colour are
    // not applied.
    static void draw(fw::SpriteBatch& batch, const fw::OrthographicCamera* camera,
                     const fw::Sprite& sprite, float x, float y, float width, float height,
                     const BasedKRDraw* parent);

protected:
    BasedKRDraw(float x, float y, float width, float height, std::int32_t zOrder,
                std::int32_t type);

    // Lower-left corner.
    float x;
    float y;
    float width;
    float height;
    // Drawing order value, kept for the caller; nothing here sorts by it.
    std::int32_t zOrder;
    // Kind code chosen by the caller; not interpreted here.
    std::int32_t type;
    // Borrowed; nullptr when there is none.
    BasedKRDraw* parent = nullptr;

private:
    // What a clipped draw does after its outside and clip tests.
    enum class ClipStep { Skip, DrawPlain, DrawClipped };
    // Runs the tests and, when clipping is needed, flushes the batch and
    // pushes the parent's scissor rectangle.
    static ClipStep beginClippedDraw(fw::SpriteBatch& batch, float x, float y, float width,
                                     float height, const BasedKRDraw* parent);
    // Flushes the clipped picture and pops its scissor rectangle.
    static void endClippedDraw(fw::SpriteBatch& batch);

    // Scratch space of every clipped draw.
    static fw::Rectangle clipBounds;
    static fw::Rectangle scissors;
};
