// A listener that reports clicks: clicked() runs on touch-up, on the render
// thread, when the touch began on the actor and ends on it while the actor
// is still touchable. Derive and override clicked(), or pass a function.
#pragma once

#include <functional>

#include "framework/gfx/InputEvent.h"

namespace fw {

class ClickListener : public InputListener {
  public:
    using Handler = std::function<void(InputEvent& event, float x, float y)>;

    ClickListener() = default;
    explicit ClickListener(Handler handler) : handler_(std::move(handler)) {}

    // Runs the handler, if any.
    virtual void clicked(InputEvent& event, float x, float y);

    bool touchDown(InputEvent& event, float x, float y, int pointer, int button) override;
    void touchUp(InputEvent& event, float x, float y, int pointer, int button) override;
    void touchDragged(InputEvent& event, float x, float y, int pointer) override;

    // Whether (x, y), relative to the actor, lies on the touchable actor.
    static bool isOver(Actor& actor, float x, float y);
    bool isPressed() const { return pressedPointer_ >= 0; }
    bool isOver() const { return over_; }
    // The mouse button that clicks (0, the primary one, by default); -1 for any.
    void setButton(int button) { button_ = button; }
    int getButton() const { return button_; }

  private:
    Handler handler_;
    int pressedPointer_ = -1;
    int pressedButton_ = -1;
    int button_ = 0;
    bool over_ = false;
};

}  // namespace fw
