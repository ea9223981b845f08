// Internal to the framework: what a Texture holds. The pixels stay in memory
// so that the texture can be uploaded again to a display opened later.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "framework/gfx/SdlDisplay.h"
#include "framework/gfx/Texture.h"

namespace fw {

struct Texture::Impl {
    ~Impl();

    // Takes ownership of an ARGB8888 surface (or nullptr: invalid).
    void adopt(SDL_Surface* surface, bool mipmaps);
    void release();
    // The renderer's copy, uploaded on first use; nullptr when invalid.
    SDL_Texture* get(SDL_Renderer* renderer);

    SDL_Surface* surface = nullptr;
    int width = 0;
    int height = 0;
    bool opaque = false;
    bool useMipMaps = false;
    TextureFilter minFilter = TextureFilter::Nearest;
    TextureFilter magFilter = TextureFilter::Nearest;

    // Pixels changed since the upload (font pages gain glyphs).
    bool dirty = false;

    SDL_Texture* texture = nullptr;
    std::uint64_t generation = 0;
    SDL_BlendMode blendMode = SDL_BLENDMODE_BLEND;
    SDL_ScaleMode scaleMode = SDL_ScaleModeNearest;
};

}  // namespace fw
