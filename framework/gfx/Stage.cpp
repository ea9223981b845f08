/*
 * Keeps shared actors in drawing order, acts and draws them through a sprite batch set to the
 * viewport's camera, and routes touches to them. A touch down hit-tests from the last added actor
 * backwards and records each listener that accepts it as a touch focus keyed by pointer and
 * button. Later drags and ups for that pointer go only to those focuses, with no new hit test, and
 * an up removes them. Each actor's stage pointer is set on add and cleared on remove, clear and
 * destruction.
 */
#include "framework/gfx/Stage.h"

#include <algorithm>

#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Viewport.h"

namespace fw {

// The stage owns this batch, and batch_ points at it so the rest of the code uses one pointer in
// both cases.
Stage::Stage(Viewport& viewport)
    : viewport_(viewport), ownBatch_(std::make_unique<SpriteBatch>()), batch_(ownBatch_.get()) {}

// ownBatch_ stays empty here, so dispose leaves the borrowed batch alone.
Stage::Stage(Viewport& viewport, SpriteBatch& batch) : viewport_(viewport), batch_(&batch) {}

// Clearing resets the stage pointer of actors that are still kept alive elsewhere.
Stage::~Stage() {
    clear();
}

OrthographicCamera& Stage::getCamera() {
    return viewport_.getCamera();
}
float Stage::getWidth() const {
    return viewport_.getWorldWidth();
}
float Stage::getHeight() const {
    return viewport_.getWorldHeight();
}

// Null is ignored, and an actor already here keeps its place. An actor on another stage is removed
// there first, which also drops its touch focuses on that stage.
void Stage::addActor(std::shared_ptr<Actor> actor) {
    if (!actor) return;
    if (actor->stage_ == this) return;
    if (actor->stage_ != nullptr) actor->stage_->removeActor(*actor);
    actor->stage_ = this;
    actors_.push_back(std::move(actor));
}

// Matches by address. Focuses on the actor are erased, so no later up or drag reaches its
// listeners. An actor not on this stage gives false and changes nothing.
bool Stage::removeActor(const Actor& actor) {
    const auto it = std::find_if(actors_.begin(), actors_.end(),
                                 [&](const auto& a) { return a.get() == &actor; });
    if (it == actors_.end()) return false;
    std::erase_if(touchFocuses_, [&](const TouchFocus& f) { return f.actor.get() == &actor; });
    (*it)->stage_ = nullptr;
    actors_.erase(it);
    return true;
}

void Stage::clear() {
    touchFocuses_.clear();
    for (auto& actor : actors_) actor->stage_ = nullptr;
    actors_.clear();
}

void Stage::act(float delta) {
    // A copy, so an actor may add or remove actors while acting.
    const auto actors = actors_;
    for (const auto& actor : actors) actor->act(delta);
}

// The viewport is applied and the camera updated even with no actors, but the batch is begun only
// when there is something to draw. Actors get a parent alpha of 1.
void Stage::draw() {
    if (batch_ == nullptr) return;
    viewport_.apply();
    OrthographicCamera& camera = viewport_.getCamera();
    camera.update();
    if (actors_.empty()) return;
    batch_->setProjectionMatrix(camera.combined);
    batch_->begin();
    for (const auto& actor : actors_) {
        if (actor->isVisible()) actor->draw(*batch_, 1.0f);
    }
    batch_->end();
}

// Walks from the last added actor back, so later actors count as on top. Each actor is tested
// relative to its position: an actor at (10, 20) tested at stage point (15, 25) gets (5, 5).
Actor* Stage::hit(float stageX, float stageY, bool touchable) {
    for (auto it = actors_.rbegin(); it != actors_.rend(); ++it) {
        Actor& actor = **it;
        if (Actor* hitActor = actor.hit(stageX - actor.getX(), stageY - actor.getY(), touchable)) {
            return hitActor;
        }
    }
    return nullptr;
}

// unproject rewrites the by-value copy in place, and that copy is returned.
Vector2 Stage::screenToStageCoordinates(Vector2 screenCoords) const {
    viewport_.unproject(screenCoords);
    return screenCoords;
}

bool Stage::touchDown(int screenX, int screenY, int pointer, int button) {
    const Vector2 p =
        screenToStageCoordinates({static_cast<float>(screenX), static_cast<float>(screenY)});
    Actor* target = hit(p.x, p.y, true);
    if (target == nullptr) return false;
    // A focus needs a shared pointer, so the hit actor is looked up among the stage's own actors.
    // Without a match, no listener runs and false is returned.
    std::shared_ptr<Actor> targetRef;
    for (const auto& a : actors_) {
        if (a.get() == target) targetRef = a;
    }
    if (!targetRef) return false;

    InputEvent event;
    event.type = InputEventType::touchDown;
    event.stage = this;
    event.target = target;
    event.listenerActor = target;
    event.stageX = p.x;
    event.stageY = p.y;
    event.pointer = pointer;
    event.button = button;
    const Vector2 local = target->stageToLocalCoordinates(p);
    // A copy: a listener may change the actor's listeners.
    const auto listeners = target->getListeners();
    // Once a listener stops the event, the rest are skipped. Each listener returning true marks
    // the event handled and gets its own focus.
    for (const auto& listener : listeners) {
        if (event.isStopped()) break;
        if (listener->touchDown(event, local.x, local.y, pointer, button)) {
            event.handle();
            touchFocuses_.push_back({listener, targetRef, pointer, button});
        }
    }
    return event.isHandled();
}

// Drags match on pointer alone, so they reach focuses of any button. Ups must match both pointer
// and button.
void Stage::fireTouchFocus(InputEventType type, float stageX, float stageY, int pointer, int button,
                           bool& handled) {
    // Copies: listeners may add or remove actors and touches while running.
    std::vector<TouchFocus> focuses;
    for (const auto& f : touchFocuses_) {
        if (f.pointer == pointer && (type == InputEventType::touchDragged || f.button == button)) {
            focuses.push_back(f);
        }
    }
    // Focuses are removed before any listener runs, so a focus added by a listener during its
    // touchUp survives.
    if (type == InputEventType::touchUp) {
        std::erase_if(touchFocuses_, [&](const TouchFocus& f) {
            return f.pointer == pointer && f.button == button;
        });
    }
    for (const auto& f : focuses) {
        InputEvent event;
        event.type = type;
        event.stage = this;
        event.target = f.actor.get();
        event.listenerActor = f.actor.get();
        event.stageX = stageX;
        event.stageY = stageY;
        event.pointer = pointer;
        event.button = button;
        const Vector2 local = f.actor->stageToLocalCoordinates({stageX, stageY});
        if (type == InputEventType::touchUp) {
            f.listener->touchUp(event, local.x, local.y, pointer, button);
        } else {
            f.listener->touchDragged(event, local.x, local.y, pointer);
        }
        handled = true;
    }
}

bool Stage::touchUp(int screenX, int screenY, int pointer, int button) {
    const Vector2 p =
        screenToStageCoordinates({static_cast<float>(screenX), static_cast<float>(screenY)});
    bool handled = false;
    fireTouchFocus(InputEventType::touchUp, p.x, p.y, pointer, button, handled);
    return handled;
}

bool Stage::touchDragged(int screenX, int screenY, int pointer) {
    const Vector2 p =
        screenToStageCoordinates({static_cast<float>(screenX), static_cast<float>(screenY)});
    bool handled = false;
    // The 0 button is unused, because drags ignore the button when focuses are matched.
    fireTouchFocus(InputEventType::touchDragged, p.x, p.y, pointer, 0, handled);
    return handled;
}

// Only an owned batch is disposed; a borrowed one is left to its owner.
void Stage::dispose() {
    clear();
    if (ownBatch_) ownBatch_->dispose();
}

}  // namespace fw
