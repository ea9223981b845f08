// A viewport maps a world of a fixed virtual size onto a rectangle of the
// screen and keeps its camera in step. The camera is borrowed (it must
// outlive the viewport) unless the viewport made its own. Render thread.
#pragma once

#include <memory>

#include "framework/gfx/Matrix4.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/Vector2.h"

namespace fw {

class Viewport {
  public:
    virtual ~Viewport();
    Viewport(const Viewport&) = delete;
    Viewport& operator=(const Viewport&) = delete;

    // Makes the screen rectangle the display's drawing viewport and sets the
    // camera's viewport to the world size; centres the camera on the world if
    // asked.
    void apply(bool centerCamera = false);
    // Recomputes the screen rectangle for a display of screenWidth x
    // screenHeight pixels, then apply().
    virtual void update(int screenWidth, int screenHeight, bool centerCamera = false) = 0;

    // Screen pixels (origin top-left, y down) -> world, in place.
    Vector2& unproject(Vector2& screenCoords) const;
    // World -> screen pixels (origin top-left, y down), in place.
    Vector2& project(Vector2& worldCoords) const;

    // The scissor rectangle in window pixels for `area` in world units drawn
    // with `batchTransform`.
    void calculateScissors(const Matrix4& batchTransform, const Rectangle& area,
                           Rectangle& scissor) const;

    OrthographicCamera& getCamera() { return *camera_; }
    const OrthographicCamera& getCamera() const { return *camera_; }
    float getWorldWidth() const { return worldWidth_; }
    float getWorldHeight() const { return worldHeight_; }
    void setWorldSize(float width, float height) {
        worldWidth_ = width;
        worldHeight_ = height;
    }
    // The screen rectangle in pixels, origin bottom-left.
    int getScreenX() const { return screenX_; }
    int getScreenY() const { return screenY_; }
    int getScreenWidth() const { return screenWidth_; }
    int getScreenHeight() const { return screenHeight_; }
    void setScreenBounds(int x, int y, int width, int height);

  protected:
    Viewport(float worldWidth, float worldHeight, OrthographicCamera* camera);

  private:
    std::unique_ptr<OrthographicCamera> ownCamera_;
    OrthographicCamera* camera_;
    float worldWidth_;
    float worldHeight_;
    int screenX_ = 0;
    int screenY_ = 0;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
};

}  // namespace fw
