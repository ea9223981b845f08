/*
 * Forwards clearing and frame capture to the current Graphics. With no display, clear does nothing
 * and the capture calls return a "no display" failure.
 */
#include "framework/gfx/ScreenUtils.h"

#include "framework/gfx/Graphics.h"

namespace fw {

void ScreenUtils::clear(float r, float g, float b, float a) {
    clear(Color(r, g, b, a));
}

void ScreenUtils::clear(const Color& color) {
    // The colour's channels reach Graphics unchanged; any clamping happens there.
    if (Graphics* graphics = Graphics::current()) graphics->clear(color);
}

Result<Pixmap> ScreenUtils::getFrameBufferPixmap() {
    Graphics* graphics = Graphics::current();
    if (graphics == nullptr) return Result<Pixmap>::failure("no display");
    return graphics->readPixels();
}

Status ScreenUtils::saveScreenshot(const std::string& path) {
    Graphics* graphics = Graphics::current();
    if (graphics == nullptr) return Status::failure("no display");
    return graphics->screenshot(path);
}

}  // namespace fw
