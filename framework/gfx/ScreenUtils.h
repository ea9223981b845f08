// Clearing and capturing the current display. Render thread only; without a
// display these log nothing and do nothing (the capture reports a failure).
#pragma once

#include <string>

#include "framework/core/Result.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/Pixmap.h"

namespace fw {

class ScreenUtils {
  public:
    ScreenUtils() = delete;

    // Fills the whole display with the colour, ignoring the scissor.
    static void clear(float r, float g, float b, float a);
    static void clear(const Color& color);
    // The frame drawn so far, rows from the top.
    static Result<Pixmap> getFrameBufferPixmap();
    // Writes the frame drawn so far as a PNG. Call it before the frame ends.
    static Status saveScreenshot(const std::string& path);
};

}  // namespace fw
