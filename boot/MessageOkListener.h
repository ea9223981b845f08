// The OK button of the loading screen's message box: hides the message,
// restarts the boot at NEW and saves the records of the files downloaded so
// far (jsonObjecttoFile). The boot starts over on the next frame.
//
// Owned by the screen's stage (through the button's touch area), so it never
// outlives the screen it borrows. Render thread.
#pragma once

#include "framework/gfx/ClickListener.h"

class ScreenClass;

class MessageOkListener : public fw::ClickListener {
public:
    explicit MessageOkListener(ScreenClass& screen) : screen_(screen) {}

    void clicked(fw::InputEvent& event, float x, float y) override;

private:
    ScreenClass& screen_;
};
