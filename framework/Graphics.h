// The display behind the application: a window with SDL's accelerated
// renderer, or the software renderer on an offscreen surface.
// Created by the Application at start(); render thread only.
#pragma once

#include <memory>

#include "framework/Application.h"

namespace fw {

class Input;

class Graphics {
public:
    virtual ~Graphics() = default;

    // Width and height of the drawable area in pixels.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;

    // Handles pending window and input events and feeds `input`. Returns
    // false once the user closed the window.
    virtual bool pollEvents(Application& app, Input& input) = 0;
    virtual void beginFrame() = 0;
    virtual void endFrame() = 0;

    // Opens the display that `config` asks for; nullptr for DisplayMode::None
    // or when no display could be opened (logged).
    static std::unique_ptr<Graphics> create(const ApplicationConfiguration& config);
};

}  // namespace fw
