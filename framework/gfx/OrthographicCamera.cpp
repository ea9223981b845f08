/*
 * Builds the camera's matrices and maps points between world units and window pixels. update()
 * must run after any field changes, because project() reads only combined and unproject() reads
 * only invProjectionView, and both are computed there and nowhere else.
 */
#include "framework/gfx/OrthographicCamera.h"

namespace fw {

OrthographicCamera::OrthographicCamera(float width, float height)
    : viewportWidth(width), viewportHeight(height) {
    update();
}

void OrthographicCamera::update() {
    // The visible area is viewportWidth * zoom by viewportHeight * zoom world units, centred on
    // the view, so zoom 2 shows twice the area at half the size.
    projection.setToOrtho(zoom * -viewportWidth / 2.0f, zoom * viewportWidth / 2.0f,
                          zoom * -viewportHeight / 2.0f, zoom * viewportHeight / 2.0f, near, far);
    view.setToLookAt(position, position + direction, up);
    combined = projection;
    combined.mul(view);
    invProjectionView = combined;
    // inv() leaves a singular matrix unchanged, so with a zero-sized viewport invProjectionView
    // stays equal to combined.
    invProjectionView.inv();
}

void OrthographicCamera::setToOrtho(bool yDown, float width, float height) {
    if (yDown) {
        up.set(0.0f, -1.0f, 0.0f);
        direction.set(0.0f, 0.0f, 1.0f);
    } else {
        up.set(0.0f, 1.0f, 0.0f);
        direction.set(0.0f, 0.0f, -1.0f);
    }
    position.set(zoom * width / 2.0f, zoom * height / 2.0f, 0.0f);
    viewportWidth = width;
    viewportHeight = height;
    update();
}

Vector3& OrthographicCamera::unproject(Vector3& v, float viewportX, float viewportY, float vpWidth,
                                       float vpHeight, int screenHeight) const {
    float x = v.x - viewportX;
    // Window rows count down from the top. With screenHeight 600 and viewportY 0, pixel row 0
    // becomes y 599 counted from the bottom.
    float y = static_cast<float>(screenHeight) - v.y - 1.0f - viewportY;
    v.x = 2.0f * x / vpWidth - 1.0f;
    v.y = 2.0f * y / vpHeight - 1.0f;
    v.z = 2.0f * v.z - 1.0f;
    return v.prj(invProjectionView);
}

Vector3& OrthographicCamera::project(Vector3& v, float viewportX, float viewportY, float vpWidth,
                                     float vpHeight) const {
    v.prj(combined);
    v.x = vpWidth * (v.x + 1.0f) / 2.0f + viewportX;
    v.y = vpHeight * (v.y + 1.0f) / 2.0f + viewportY;
    v.z = (v.z + 1.0f) / 2.0f;
    return v;
}

}  // namespace fw
