/*
 * Records the last pointer position and whether pointer 0 is down, then passes each event
 * unchanged to the processor when one is set; the processor's return value is ignored.
 */
#include "framework/gfx/Input.h"

namespace fw {

void Input::touchDown(int screenX, int screenY, int pointer, int button) {
    x_ = screenX;
    y_ = screenY;
    // Other pointers move x and y but never change touched_, so a second finger cannot release
    // pointer 0.
    if (pointer == 0) touched_ = true;
    if (processor_ != nullptr) processor_->touchDown(screenX, screenY, pointer, button);
}

void Input::touchUp(int screenX, int screenY, int pointer, int button) {
    x_ = screenX;
    y_ = screenY;
    if (pointer == 0) touched_ = false;
    if (processor_ != nullptr) processor_->touchUp(screenX, screenY, pointer, button);
}

void Input::touchDragged(int screenX, int screenY, int pointer) {
    x_ = screenX;
    y_ = screenY;
    if (processor_ != nullptr) processor_->touchDragged(screenX, screenY, pointer);
}

void Input::mouseMoved(int screenX, int screenY) {
    x_ = screenX;
    y_ = screenY;
    if (processor_ != nullptr) processor_->mouseMoved(screenX, screenY);
}

void Input::keyDown(int keycode) {
    if (processor_ != nullptr) processor_->keyDown(keycode);
}

void Input::keyUp(int keycode) {
    if (processor_ != nullptr) processor_->keyUp(keycode);
}

}  // namespace fw
