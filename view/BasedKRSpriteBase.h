// A drawable that carries a texture. The texture is owned: none unless a
// derived type sets it, released by dispose() (or with the object).
// Render thread only.
#pragma once

#include <memory>

#include "framework/gfx/Texture.h"
#include "view/BasedKRDraw.h"

class BasedKRSpriteBase : public BasedKRDraw {
public:
    // Releases the texture, if any.
    void dispose();

protected:
    using BasedKRDraw::BasedKRDraw;

    std::unique_ptr<fw::Texture> texture;
};
