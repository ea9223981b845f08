// The stack of scissor rectangles that clip drawing. Rectangles are in window
// pixels with the origin at the bottom left; the top of the stack (the
// intersection of everything pushed) is the display's clip rectangle.
// Flush the sprite batch before pushing and before popping. Render thread.
#pragma once

#include <cstddef>

#include "framework/gfx/Matrix4.h"
#include "framework/gfx/Rectangle.h"

namespace fw {

class OrthographicCamera;
class Viewport;

class ScissorStack {
  public:
    ScissorStack() = delete;

    // Pushes `scissor` intersected with the current top and clips to it.
    // Returns false, and pushes nothing, when the area is empty.
    static bool pushScissors(const Rectangle& scissor);
    // Pops the top and clips to the one below (or not at all). Popping an
    // empty stack is logged and returns an empty rectangle.
    static Rectangle popScissors();
    // The current top, or nullptr.
    static const Rectangle* peekScissors();
    static std::size_t size();
    // Drops every rectangle and stops clipping.
    static void clear();

    // Projects `area` (world units, drawn with `batchTransform`) through the
    // camera onto the viewport rectangle (window pixels, origin bottom-left).
    static void calculateScissors(const OrthographicCamera& camera, float viewportX,
                                  float viewportY, float viewportWidth, float viewportHeight,
                                  const Matrix4& batchTransform, const Rectangle& area,
                                  Rectangle& scissor);
    // The same over the display's current drawing viewport.
    static void calculateScissors(const OrthographicCamera& camera, const Matrix4& batchTransform,
                                  const Rectangle& area, Rectangle& scissor);
    // The same over `viewport`'s screen rectangle and camera.
    static void calculateScissors(const Viewport& viewport, const Matrix4& batchTransform,
                                  const Rectangle& area, Rectangle& scissor);
};

}  // namespace fw
