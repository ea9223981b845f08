// The display behind the application: an SDL window with SDL's accelerated
// renderer, or SDL's software renderer on an offscreen surface (no video
// driver needed), so the same program runs with or without a screen.
//
// Created by the Application at start(), or directly by tests. The most
// recently created display that is still alive is current(); textures,
// sprite batches, fonts, the scissor stack and ScreenUtils draw on it.
// Render thread only.
#pragma once

#include <memory>
#include <string>

#include "framework/core/Result.h"
#include "framework/gfx/Application.h"

namespace fw {

class Input;
class Pixmap;
struct Color;
struct Rectangle;

class Graphics {
  public:
    virtual ~Graphics() = default;

    // The display drawn on now, or nullptr.
    static Graphics* current();

    // Opens the display that `config` asks for; nullptr for DisplayMode::None
    // or when no display could be opened (logged). Auto opens a window when
    // DISPLAY or WAYLAND_DISPLAY is set and a window can be made, else offscreen.
    static std::unique_ptr<Graphics> create(const ApplicationConfiguration& config);

    // Width and height of the drawable area in pixels.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // Window or Offscreen.
    virtual DisplayMode getDisplayMode() const = 0;
    // The SDL render driver in use ("software", "opengl", ...).
    virtual std::string getRendererName() const = 0;

    // Handles pending window and input events and feeds `input`. Returns
    // false once the user closed the window.
    virtual bool pollEvents(Application& app, Input& input) = 0;
    virtual void beginFrame() = 0;
    // Shows the frame (window). Capture before this.
    virtual void endFrame() = 0;

    // Fills the whole display, ignoring the scissor.
    virtual void clear(const Color& color) = 0;
    // The frame drawn so far, rows from the top.
    virtual Result<Pixmap> readPixels() = 0;
    // readPixels() written as a PNG.
    Status screenshot(const std::string& path);

    // The drawing viewport in pixels, origin bottom-left: where a sprite
    // batch maps the projection's -1..1 range. The whole display until set;
    // reset to it when the display changes size.
    void setViewport(int x, int y, int width, int height);
    int getViewportX() const { return viewportX_; }
    int getViewportY() const { return viewportY_; }
    int getViewportWidth() const { return viewportWidth_; }
    int getViewportHeight() const { return viewportHeight_; }

    // Clips drawing to `area` (pixels, origin bottom-left), or stops
    // clipping for nullptr. Used by the scissor stack.
    virtual void setScissor(const Rectangle* area) = 0;

  protected:
    Graphics() = default;

  private:
    int viewportX_ = 0;
    int viewportY_ = 0;
    int viewportWidth_ = 0;
    int viewportHeight_ = 0;
};

}  // namespace fw
