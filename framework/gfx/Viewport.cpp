/*
 * A viewport keeps a world size and a screen rectangle. Each subclass works out the rectangle in
 * update() and then calls apply(), which hands the rectangle to the current Graphics and the world
 * size to the camera. project() and unproject() convert through the camera using that rectangle,
 * turning y around against the full screen height. StretchViewport always uses the whole display.
 */
#include "framework/gfx/Viewport.h"

#include "framework/gfx/Graphics.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/StretchViewport.h"

namespace fw {

Viewport::Viewport(float worldWidth, float worldHeight, OrthographicCamera* camera)
    : camera_(camera), worldWidth_(worldWidth), worldHeight_(worldHeight) {
    // With no camera given, the viewport owns one, so camera_ is never null.
    if (camera_ == nullptr) {
        ownCamera_ = std::make_unique<OrthographicCamera>();
        camera_ = ownCamera_.get();
    }
}

Viewport::~Viewport() = default;

void Viewport::setScreenBounds(int x, int y, int width, int height) {
    screenX_ = x;
    screenY_ = y;
    screenWidth_ = width;
    screenHeight_ = height;
}

void Viewport::apply(bool centerCamera) {
    // Without a current Graphics, only the camera is updated.
    if (Graphics* graphics = Graphics::current()) {
        graphics->setViewport(screenX_, screenY_, screenWidth_, screenHeight_);
    }
    camera_->viewportWidth = worldWidth_;
    camera_->viewportHeight = worldHeight_;
    // A world of 800 × 480 puts the camera at (400, 240).
    if (centerCamera) camera_->position.set(worldWidth_ / 2.0f, worldHeight_ / 2.0f, 0.0f);
    camera_->update();
}

Vector2& Viewport::unproject(Vector2& screenCoords) const {
    const Graphics* graphics = Graphics::current();
    // Without a Graphics, the top of the rectangle stands in for the screen height.
    const int screenHeight = graphics ? graphics->getHeight() : screenY_ + screenHeight_;
    Vector3 v(screenCoords.x, screenCoords.y, 1.0f);
    camera_->unproject(v, static_cast<float>(screenX_), static_cast<float>(screenY_),
                       static_cast<float>(screenWidth_), static_cast<float>(screenHeight_),
                       screenHeight);
    return screenCoords.set(v.x, v.y);
}

Vector2& Viewport::project(Vector2& worldCoords) const {
    const Graphics* graphics = Graphics::current();
    const int screenHeight = graphics ? graphics->getHeight() : screenY_ + screenHeight_;
    Vector3 v(worldCoords.x, worldCoords.y, 1.0f);
    camera_->project(v, static_cast<float>(screenX_), static_cast<float>(screenY_),
                     static_cast<float>(screenWidth_), static_cast<float>(screenHeight_));
    // The camera's y counts from the bottom, so subtracting it from the screen height gives a
    // top-down y. On a screen 600 pixels high, 100 becomes 500.
    return worldCoords.set(v.x, static_cast<float>(screenHeight) - v.y);
}

void Viewport::calculateScissors(const Matrix4& batchTransform, const Rectangle& area,
                                 Rectangle& scissor) const {
    ScissorStack::calculateScissors(*camera_, static_cast<float>(screenX_),
                                    static_cast<float>(screenY_), static_cast<float>(screenWidth_),
                                    static_cast<float>(screenHeight_), batchTransform, area,
                                    scissor);
}

StretchViewport::StretchViewport(float worldWidth, float worldHeight)
    : Viewport(worldWidth, worldHeight, nullptr) {}

StretchViewport::StretchViewport(float worldWidth, float worldHeight, OrthographicCamera& camera)
    : Viewport(worldWidth, worldHeight, &camera) {}

// The world size is left as it is, so the whole world is drawn over the whole display whatever its
// aspect ratio.
void StretchViewport::update(int screenWidth, int screenHeight, bool centerCamera) {
    setScreenBounds(0, 0, screenWidth, screenHeight);
    apply(centerCamera);
}

}  // namespace fw
