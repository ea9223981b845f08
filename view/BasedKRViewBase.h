// A drawable that can hold children. The children are borrowed, kept in
// insertion order; adding a child does not set its parent (the caller does
// that with setParent). Render thread only.
#pragma once

#include <vector>

#include "view/BasedKRDraw.h"

class BasedKRViewBase : public BasedKRDraw {
public:
    // `child` is borrowed: it must outlive its place in the list.
    virtual void addChild(BasedKRDraw& child) = 0;
    // The list itself, in insertion order.
    virtual const std::vector<BasedKRDraw*>& getChildren() const = 0;
    virtual bool hasChildren() const = 0;

protected:
    using BasedKRDraw::BasedKRDraw;

    std::vector<BasedKRDraw*> children;
};
