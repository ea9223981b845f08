/*
 * Gives the view its accessors over the base's protected fields and keeps borrowed children in the
 * base's vector, appended in call order.
 */
#include "view/BasedKRView.h"

BasedKRView::BasedKRView(float x, float y, float width, float height, std::int32_t zOrder,
                         std::int32_t type)
    : BasedKRViewBase(x, y, width, height, zOrder, type) {}

float BasedKRView::getHeight() const { return height; }
BasedKRDraw* BasedKRView::getParent() const { return parent; }
std::int32_t BasedKRView::getType() const { return type; }
float BasedKRView::getWidth() const { return width; }
float BasedKRView::getX() const { return x; }
float BasedKRView::getY() const { return y; }
std::int32_t BasedKRView::getZOrder() const { return zOrder; }
void BasedKRView::setParent(BasedKRDraw* newParent) { parent = newParent; }

// Stores the address only: the child's parent stays unchanged, and a child added twice is listed
// twice.
void BasedKRView::addChild(BasedKRDraw& child) { children.push_back(&child); }
const std::vector<BasedKRDraw*>& BasedKRView::getChildren() const { return children; }
bool BasedKRView::hasChildren() const { return !children.empty(); }
