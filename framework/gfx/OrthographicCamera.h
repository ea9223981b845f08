// An orthographic camera: position and viewport size in world units give
// the combined projection-view matrix that a sprite batch draws with.
// y grows upwards unless setToOrtho(true, ...) turned it down. Render thread.
#pragma once

#include "framework/gfx/Matrix4.h"
#include "framework/gfx/Vector3.h"

namespace fw {

class OrthographicCamera {
  public:
    OrthographicCamera() { update(); }
    OrthographicCamera(float viewportWidth, float viewportHeight);

    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 direction{0.0f, 0.0f, -1.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    float zoom = 1.0f;
    float near = 0.0f;
    float far = 100.0f;

    // Results of update().
    Matrix4 projection;
    Matrix4 view;
    Matrix4 combined;
    Matrix4 invProjectionView;

    // Recomputes the matrices from the fields above.
    void update();
    // Viewport of width x height with the camera centred on it.
    void setToOrtho(bool yDown, float width, float height);
    void translate(float x, float y) { position.set(position.x + x, position.y + y, position.z); }

    // Screen pixels (origin top-left, y down) -> world, for a viewport
    // rectangle given in window pixels with its origin at the bottom left.
    Vector3& unproject(Vector3& screenCoords, float viewportX, float viewportY, float viewportWidth,
                       float viewportHeight, int screenHeight) const;
    // World -> window pixels (origin bottom-left, y up).
    Vector3& project(Vector3& worldCoords, float viewportX, float viewportY, float viewportWidth,
                     float viewportHeight) const;
};

}  // namespace fw
