// The loading screen's close button: releasing a touch that began on its
// area exits the application, even while a message is shown. Render thread.
#pragma once

#include "framework/gfx/ClickListener.h"

class CloseButtonListener : public fw::ClickListener {
public:
    void clicked(fw::InputEvent& event, float x, float y) override;
};
