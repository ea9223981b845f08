/*
 * Implements the hit test, the bounds setters, the listener list and removal from the stage. hit()
 * measures the point from the actor's lower-left corner, so callers convert stage coordinates
 * first with stageToLocalCoordinates(). Listeners are unique by pointer identity.
 */
#include "framework/gfx/Actor.h"

#include <algorithm>

#include "framework/gfx/Stage.h"

namespace fw {

Actor* Actor::hit(float x, float y, bool touchable) {
    if (!visible_) return nullptr;
    // Both disabled and childrenOnly fail here when touchability is asked for.
    if (touchable && touchable_ != Touchable::enabled) return nullptr;
    // The ranges are half-open: a point on the right or top edge misses, and a zero width or
    // height never hits.
    return x >= 0.0f && x < width_ && y >= 0.0f && y < height_ ? this : nullptr;
}

void Actor::setBounds(float x, float y, float width, float height) {
    setPosition(x, y);
    setSize(width, height);
}

void Actor::setPosition(float x, float y) {
    x_ = x;
    y_ = y;
}

void Actor::setSize(float width, float height) {
    width_ = width;
    height_ = height;
}

bool Actor::addListener(std::shared_ptr<InputListener> listener) {
    if (!listener) return false;
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return false;
    listeners_.push_back(std::move(listener));
    return true;
}

bool Actor::removeListener(const InputListener* listener) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                 [&](const auto& l) { return l.get() == listener; });
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
}

bool Actor::remove() {
    // The stage does the removal.
    return stage_ != nullptr && stage_->removeActor(*this);
}

}  // namespace fw
