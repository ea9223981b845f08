// The concrete view: a rectangle with borrowed children. Render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "view/BasedKRViewBase.h"

class BasedKRView : public BasedKRViewBase {
public:
    // No parent and no children.
    BasedKRView(float x, float y, float width, float height, std::int32_t zOrder,
                std::int32_t type);

    float getHeight() const override;
    BasedKRDraw* getParent() const override;
    std::int32_t getType() const override;
    float getWidth() const override;
    float getX() const override;
    float getY() const override;
    std::int32_t getZOrder() const override;
    void setParent(BasedKRDraw* parent) override;

    void addChild(BasedKRDraw& child) override;
    const std::vector<BasedKRDraw*>& getChildren() const override;
    bool hasChildren() const override;
};
