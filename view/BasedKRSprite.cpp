/*
 * Gives the sprite drawable its accessors, each reading or writing the matching protected base
 * field; the constructor only forwards to the base.
 */
#include "view/BasedKRSprite.h"

BasedKRSprite::BasedKRSprite(float x, float y, float width, float height, std::int32_t zOrder,
                             std::int32_t type)
    : BasedKRSpriteBase(x, y, width, height, zOrder, type) {}

float BasedKRSprite::getHeight() const { return height; }
BasedKRDraw* BasedKRSprite::getParent() const { return parent; }
std::int32_t BasedKRSprite::getType() const { return type; }
float BasedKRSprite::getWidth() const { return width; }
float BasedKRSprite::getX() const { return x; }
float BasedKRSprite::getY() const { return y; }
std::int32_t BasedKRSprite::getZOrder() const { return zOrder; }
// Stores the borrowed pointer; the parent's child list is not touched.
void BasedKRSprite::setParent(BasedKRDraw* newParent) { parent = newParent; }
