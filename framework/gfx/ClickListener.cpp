/*
 * Tracks one press at a time. touchDown claims a pointer when the button filter allows it, and
 * touchDragged keeps over_ current while that pointer moves. touchUp clears the press and calls
 * clicked() only when the same button lifts over the listener's actor.
 */
#include "framework/gfx/ClickListener.h"

#include "framework/gfx/Actor.h"

namespace fw {

void ClickListener::clicked(InputEvent& event, float x, float y) {
    if (handler_) handler_(event, x, y);
}

bool ClickListener::isOver(Actor& actor, float x, float y) {
    return actor.hit(x, y, true) != nullptr;
}

bool ClickListener::touchDown(InputEvent& event, float x, float y, int pointer, int button) {
    // While one press is held, every other pointer is refused, so only the first pointer can
    // click.
    if (pressedPointer_ >= 0) return false;
    if (button_ != -1 && button != button_) return false;
    pressedPointer_ = pointer;
    pressedButton_ = button;
    over_ = true;
    return true;
}

void ClickListener::touchDragged(InputEvent& event, float x, float y, int pointer) {
    if (pointer != pressedPointer_ || event.listenerActor == nullptr) return;
    over_ = isOver(*event.listenerActor, x, y);
}

void ClickListener::touchUp(InputEvent& event, float x, float y, int pointer, int button) {
    if (pointer != pressedPointer_) return;
    const bool sameButton = button == pressedButton_;
    pressedPointer_ = -1;
    pressedButton_ = -1;
    over_ = false;
    // The press state is cleared before these checks, so a released pointer never stays pressed
    // even when no click follows.
    if (!sameButton || event.listenerActor == nullptr) return;
    if (isOver(*event.listenerActor, x, y)) clicked(event, x, y);
}

}  // namespace fw
