/*
 * Implements Graphics over SDL, either as a window with an accelerated renderer (software if none)
 * or as a software renderer drawing into an ARGB surface. Each SdlGraphics made becomes current
 * and bumps a generation counter, which its destructor bumps again. pollEvents drains SDL's queue
 * into Input, converting window coordinates to renderer pixels and numbering buttons and fingers.
 * The sdl:: functions expose the current display's renderer, software flag and scissor; setScissor
 * keeps that scissor in renderer pixels with y down.
 */
#include "framework/gfx/Graphics.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <map>

#include "framework/core/Log.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/SdlDisplay.h"

namespace fw {
namespace {

constexpr const char* kTag = "Graphics";

class SdlGraphics;
// Set by each constructor and cleared only by the destructor of the object it points to, so
// closing an older display leaves a newer one current.
SdlGraphics* g_current = nullptr;
// Incremented on every construction and destruction, so two reads of displayGeneration() differ if
// a display opened or closed between them.
std::uint64_t g_generation = 1;

// Left is 0, the primary button Input expects; right 1, middle 2, X1 3, X2 4, and any other SDL
// button 5.
int mouseButton(std::uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        case SDL_BUTTON_X1:
            return 3;
        case SDL_BUTTON_X2:
            return 4;
        default:
            return 5;
    }
}

class SdlGraphics final : public Graphics {
  public:
    SdlGraphics(DisplayMode mode, SDL_Window* window, SDL_Surface* surface, SDL_Renderer* renderer)
        : mode_(mode), window_(window), surface_(surface), renderer_(renderer) {
        // Draw-colour operations on this renderer overwrite the target's pixels instead of
        // blending with them.
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
        SDL_RendererInfo info;
        // True only when the info query succeeds and reports the software flag; a failed query
        // counts as accelerated.
        software_ =
            SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
        resetViewport();
        ++g_generation;
        g_current = this;
    }

    // Only the current display clears the scissor stack and g_current. The renderer goes before
    // the surface or window it draws into, and only a window quits video, matching openWindow, the
    // only place here that starts it.
    ~SdlGraphics() override {
        if (g_current == this) {
            ScissorStack::clear();
            g_current = nullptr;
        }
        ++g_generation;
        SDL_DestroyRenderer(renderer_);
        if (surface_ != nullptr) SDL_FreeSurface(surface_);
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Each failure undoes what was made before it, so a nullptr return leaves no window open and
    // the video subsystem quit.
    static std::unique_ptr<Graphics> openWindow(const ApplicationConfiguration& config) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            Log::error(kTag, std::string("cannot start video: ") + SDL_GetError());
            return nullptr;
        }
        Uint32 flags = SDL_WINDOW_SHOWN;
        if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
        SDL_Window* window =
            SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             config.width, config.height, flags);
        if (window == nullptr) {
            Log::error(kTag, std::string("cannot open a window: ") + SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return nullptr;
        }
        // Index -1 lets SDL pick the first driver with the requested flags.
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (renderer == nullptr) {
            Log::error(kTag,
                       std::string("no accelerated renderer, using software: ") + SDL_GetError());
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        }
        if (renderer == nullptr) {
            Log::error(kTag, std::string("cannot create a renderer: ") + SDL_GetError());
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return nullptr;
        }
        return std::make_unique<SdlGraphics>(DisplayMode::Window, window, nullptr, renderer);
    }

    // Starts no video subsystem. A width or height below 1 becomes 1, so a 0 by 0 config still
    // gets a 1 by 1 surface.
    static std::unique_ptr<Graphics> openOffscreen(const ApplicationConfiguration& config) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(
            0, std::max(1, config.width), std::max(1, config.height), 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) {
            Log::error(kTag, std::string("cannot create the offscreen surface: ") + SDL_GetError());
            return nullptr;
        }
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
        if (renderer == nullptr) {
            Log::error(kTag, std::string("cannot create the software renderer: ") + SDL_GetError());
            SDL_FreeSurface(surface);
            return nullptr;
        }
        return std::make_unique<SdlGraphics>(DisplayMode::Offscreen, nullptr, surface, renderer);
    }

    SDL_Renderer* renderer() const { return renderer_; }
    bool isSoftware() const { return software_; }
    // Copies the clip, in renderer pixels with y down, only while a scissor is set; otherwise rect
    // is left untouched.
    bool clip(SDL_Rect& rect) const {
        if (!clipped_) return false;
        rect = clip_;
        return true;
    }

    int getWidth() const override { return outputSize().first; }
    int getHeight() const override { return outputSize().second; }
    DisplayMode getDisplayMode() const override { return mode_; }

    std::string getRendererName() const override {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer_, &info) != 0 || info.name == nullptr) return "?";
        return info.name;
    }

    bool pollEvents(Application& app, Input& input) override {
        // Offscreen there are no events to drain, so the display stays open.
        if (window_ == nullptr) return true;
        bool open = true;
        SDL_Event event;
        // A quit or close only clears open; the loop keeps draining, so later events of this poll
        // still reach input.
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:
                    open = false;
                    break;
                case SDL_WINDOWEVENT:
                    handleWindowEvent(event.window, app, open);
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP: {
                    // SDL also reports each touch as a mouse event with this id; skipping it sends
                    // each finger to Input once, through handleFinger.
                    if (event.button.which == SDL_TOUCH_MOUSEID) break;  // fingers come below
                    const auto [x, y] = toPixels(event.button.x, event.button.y);
                    if (event.type == SDL_MOUSEBUTTONDOWN) {
                        input.touchDown(x, y, 0, mouseButton(event.button.button));
                    } else {
                        input.touchUp(x, y, 0, mouseButton(event.button.button));
                    }
                    break;
                }
                case SDL_MOUSEMOTION: {
                    if (event.motion.which == SDL_TOUCH_MOUSEID) break;
                    const auto [x, y] = toPixels(event.motion.x, event.motion.y);
                    if (event.motion.state != 0) {
                        input.touchDragged(x, y, 0);
                    } else {
                        input.mouseMoved(x, y);
                    }
                    break;
                }
                case SDL_FINGERDOWN:
                case SDL_FINGERUP:
                case SDL_FINGERMOTION:
                    handleFinger(event.tfinger, input);
                    break;
                case SDL_KEYDOWN:
                    // Auto-repeats are dropped, so keyDown arrives once per press.
                    if (event.key.repeat == 0) input.keyDown(event.key.keysym.sym);
                    break;
                case SDL_KEYUP:
                    input.keyUp(event.key.keysym.sym);
                    break;
                default:
                    break;
            }
        }
        return open;
    }

    void beginFrame() override {}

    // A window shows the frame; offscreen, flushing pushes queued commands into the surface for
    // readPixels.
    void endFrame() override {
        if (window_ != nullptr) {
            SDL_RenderPresent(renderer_);
        } else {
            SDL_RenderFlush(renderer_);
        }
    }

    void clear(const Color& color) override {
        // The packed value is split top byte first: bits 24 to 31 are red, the low byte alpha.
        const auto rgba = color.toRgba8888();
        SDL_SetRenderDrawColor(renderer_, (rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF,
                               (rgba >> 8) & 0xFF, rgba & 0xFF);
        SDL_RenderClear(renderer_);
    }

    Result<Pixmap> readPixels() override {
        // Flushing lands queued drawing before the read; the buffer holds w by h four-byte pixels,
        // so each row is w * 4 bytes.
        SDL_RenderFlush(renderer_);
        const auto [w, h] = outputSize();
        Pixmap pixmap(w, h);
        // Read the whole target: the clip rectangle does not limit reading,
        // but make sure nothing else does either.
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixmap.pixels().data(),
                                 w * 4) != 0) {
            return Result<Pixmap>::failure(std::string("cannot read the frame: ") + SDL_GetError());
        }
        return pixmap;
    }

    void setScissor(const Rectangle* area) override {
        if (area == nullptr) {
            clipped_ = false;
            SDL_RenderSetClipRect(renderer_, nullptr);
            return;
        }
        // Window pixels with y up -> renderer pixels with y down.
        clip_ = {static_cast<int>(area->x), getHeight() - static_cast<int>(area->y + area->height),
                 static_cast<int>(area->width), static_cast<int>(area->height)};
        // For a 600-pixel-high output, an area at y 100 of height 50 gets its top at 600 - 150 =
        // 450 in clip_; the float fields are truncated.
        clipped_ = true;
        SDL_RenderSetClipRect(renderer_, &clip_);
    }

  private:
    std::pair<int, int> outputSize() const {
        int w = 0;
        int h = 0;
        if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return {0, 0};
        return {w, h};
    }

    void resetViewport() {
        const auto [w, h] = outputSize();
        setViewport(0, 0, w, h);
    }

    // Window coordinates -> renderer pixels (they differ on high-density screens).
    std::pair<int, int> toPixels(int x, int y) const {
        // With an 800 by 600 window and a 1600 by 1200 output, (100, 50) becomes (200, 100),
        // truncated by integer division. Equal sizes or an unknown window size return the point
        // unchanged.
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        const auto [pw, ph] = outputSize();
        if (ww <= 0 || wh <= 0 || (ww == pw && wh == ph)) return {x, y};
        return {x * pw / ww, y * ph / wh};
    }

    void handleWindowEvent(const SDL_WindowEvent& e, Application& app, bool& open) {
        switch (e.event) {
            case SDL_WINDOWEVENT_CLOSE:
                open = false;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // The viewport is reset before app.resize, so the application already sees the new
                // whole-output viewport.
                resetViewport();
                app.resize(getWidth(), getHeight());
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                app.pause();
                break;
            case SDL_WINDOWEVENT_RESTORED:
                app.resume();
                break;
            default:
                break;
        }
    }

    // SDL gives finger positions normalized to 0..1, scaled here by output size: 0.5 on an
    // 800-pixel width is x 400.
    void handleFinger(const SDL_TouchFingerEvent& f, Input& input) {
        const auto [w, h] = outputSize();
        const int x = static_cast<int>(f.x * static_cast<float>(w));
        const int y = static_cast<int>(f.y * static_cast<float>(h));
        if (f.type == SDL_FINGERDOWN) {
            // Takes the lowest pointer number no finger holds: with fingers on 0 and 1, lifting 0
            // and pressing again reuses 0, the number the mouse uses too.
            int pointer = 0;
            while (pointerInUse(pointer)) ++pointer;
            fingers_[f.fingerId] = pointer;
            input.touchDown(x, y, pointer, 0);
            return;
        }
        const auto it = fingers_.find(f.fingerId);
        // Motion or lift of a finger never seen going down is ignored.
        if (it == fingers_.end()) return;
        if (f.type == SDL_FINGERMOTION) {
            input.touchDragged(x, y, it->second);
        } else {
            input.touchUp(x, y, it->second, 0);
            fingers_.erase(it);
        }
    }

    bool pointerInUse(int pointer) const {
        for (const auto& [id, p] : fingers_) {
            if (p == pointer) return true;
        }
        return false;
    }

    DisplayMode mode_;
    SDL_Window* window_;
    SDL_Surface* surface_;
    SDL_Renderer* renderer_;
    // SDL finger id to pointer number, for fingers currently down.
    std::map<SDL_FingerID, int> fingers_;
    bool software_ = false;
    bool clipped_ = false;
    SDL_Rect clip_{0, 0, 0, 0};
};

// Only checks that DISPLAY or WAYLAND_DISPLAY is set and non-empty, not that a server answers.
bool displayReachable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

}  // namespace

Graphics* Graphics::current() {
    return g_current;
}

// Auto tries a window only when a display seems reachable, and logs and draws offscreen if that
// fails. The last return covers values outside the enumeration.
std::unique_ptr<Graphics> Graphics::create(const ApplicationConfiguration& config) {
    switch (config.display) {
        case DisplayMode::None:
            return nullptr;
        case DisplayMode::Window:
            return SdlGraphics::openWindow(config);
        case DisplayMode::Offscreen:
            return SdlGraphics::openOffscreen(config);
        case DisplayMode::Auto:
            if (displayReachable()) {
                if (auto window = SdlGraphics::openWindow(config)) return window;
                Log::error(kTag, "no window, drawing offscreen");
            }
            return SdlGraphics::openOffscreen(config);
    }
    return nullptr;
}

void Graphics::setViewport(int x, int y, int width, int height) {
    viewportX_ = x;
    viewportY_ = y;
    viewportWidth_ = width;
    viewportHeight_ = height;
}

Status Graphics::screenshot(const std::string& path) {
    KR_TRY_ASSIGN(Pixmap pixels, readPixels());
    // The frame's alpha is whatever blending left behind; a screenshot is opaque.
    auto& bytes = pixels.pixels();
    // RGBA32 stores each pixel as four bytes with alpha last, so bytes 3, 7, 11 and on are the
    // alpha channel.
    for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0xFF;
    return pixels.writePng(FileHandle::absolute(path));
}

namespace sdl {

// These answer for the current display, and give nullptr or false when there is none.
SDL_Renderer* currentRenderer() {
    return g_current != nullptr ? g_current->renderer() : nullptr;
}
std::uint64_t displayGeneration() {
    return g_generation;
}

bool isSoftwareRenderer() {
    return g_current != nullptr && g_current->isSoftware();
}

bool currentClip(SDL_Rect& clip) {
    if (g_current == nullptr) return false;
    return g_current->clip(clip);
}

}  // namespace sdl
}  // namespace fw
