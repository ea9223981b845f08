// The concrete sprite drawable. Render thread only.
#pragma once

#include <cstdint>

#include "view/BasedKRSpriteBase.h"

class BasedKRSprite : public BasedKRSpriteBase {
public:
    // No parent and no texture.
    BasedKRSprite(float x, float y, float width, float height, std::int32_t zOrder,
                  std::int32_t type);

    float getHeight() const override;
    BasedKRDraw* getParent() const override;
    std::int32_t getType() const override;
    float getWidth() const override;
    float getX() const override;
    float getY() const override;
    std::int32_t getZOrder() const override;
    void setParent(BasedKRDraw* parent) override;
};
