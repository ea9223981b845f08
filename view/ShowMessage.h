// The launcher's message box: a board centred on the 800 x 452 virtual
// screen, a wrapped and centred message on it and an OK button below the
// centre. Hidden while `message` is none.
//
// The box owns its two images ("dialog-box.png", "ok-button.png"), loaded
// when a message is first set or drawn (most boots never show one) and
// released by dispose(). The OK button's touch area is a stage actor; it reacts only
// while a message is shown, and its listener runs on the render thread when
// a touch that began on it is released. The stage passed in is not kept.
// Render thread only: callers on other threads post their calls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/gfx/Sprite.h"
#include "framework/gfx/Texture.h"

namespace fw {
class Actor;
class BitmapFont;
class ClickListener;
class SpriteBatch;
class Stage;
}  // namespace fw

class ShowMessage {
public:
  // No message, no listener, and the touch area is on no stage yet (and
  // placed once the images are loaded).
  explicit ShowMessage(fw::Stage& stage);
  ~ShowMessage();
  ShowMessage(const ShowMessage&) = delete;
  ShowMessage& operator=(const ShowMessage&) = delete;

  // The text shown; none hides the box.
  std::optional<std::string> message;

  void setMessage(std::optional<std::string> text);
  // Makes the touch area touchable with `listener` as its only click
  // listener (replacing an earlier one) and puts it on `stage` (once).
  void setOkButtonListener(fw::Stage& stage, std::shared_ptr<fw::ClickListener> listener);
  // Draws the box, when a message is set, between the batch's begin() and end().
  void draw(fw::SpriteBatch& batch, fw::BitmapFont& font);
  // Releases both images.
  void dispose();

  // The OK button's touch area (on a stage once a listener is set).
  const std::shared_ptr<fw::Actor>& getOkButtonArea() const { return actor; }

private:
    class OkButtonArea;

    // Loads the images and places the OK button, once.
    void load();

    std::unique_ptr<fw::Texture> dialogBoard;
    std::unique_ptr<fw::Texture> okButton;
    fw::Sprite sprite;
    std::shared_ptr<fw::Actor> actor;
    std::shared_ptr<fw::ClickListener> okListener;
    bool loaded_ = false;
};
