// Internal to the framework: the SDL renderer behind the current display,
// for textures, the sprite batch and the fonts. Not for modules.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace fw::sdl {

// The renderer of the current display, or nullptr.
SDL_Renderer* currentRenderer();
// Changes whenever a display is opened or closed, so that renderer objects
// made for a display that is gone are never touched again.
std::uint64_t displayGeneration();
// Whether the current display draws with SDL's software renderer.
bool isSoftwareRenderer();
// The current clip rectangle in display pixels (y down); false when none.
bool currentClip(SDL_Rect& clip);

}  // namespace fw::sdl
