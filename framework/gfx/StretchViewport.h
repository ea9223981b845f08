// A viewport that stretches its virtual world over the whole screen; the
// aspect ratio is not kept. Render thread.
#pragma once

#include "framework/gfx/Viewport.h"

namespace fw {

class StretchViewport : public Viewport {
  public:
    // With a camera of its own.
    StretchViewport(float worldWidth, float worldHeight);
    // On `camera`, borrowed: it must outlive the viewport.
    StretchViewport(float worldWidth, float worldHeight, OrthographicCamera& camera);

    void update(int screenWidth, int screenHeight, bool centerCamera = false) override;
};

}  // namespace fw
