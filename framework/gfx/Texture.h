// A texture: an image that the display's renderer draws from.
//
// Loaded from a packaged image (PNG) or built from a Pixmap. A texture that
// could not be loaded is logged ("Texture: ...") and stays invalid: it has
// size 0 and draws nothing. Textures belong to the display that is current
// when they are first drawn; dispose() releases them (the destructor does
// too). Render thread only, except that a texture may be made (its file read
// and decoded) on another thread and handed to the render thread before it
// is first drawn.
#pragma once

#include <memory>

#include "framework/core/Files.h"
#include "framework/core/Result.h"
#include "framework/gfx/TextureFilter.h"

namespace fw {

class Pixmap;

class Texture {
  public:
    using TextureFilter = fw::TextureFilter;

    explicit Texture(const FileHandle& file, bool useMipMaps = false);
    explicit Texture(const Pixmap& pixmap, bool useMipMaps = false);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // The same as the constructor, with the failure as a value.
    static Result<std::unique_ptr<Texture>> load(const FileHandle& file, bool useMipMaps = false);
    // A fully transparent texture of width x height texels, to be drawn into
    // through its pixels; invalid (logged) when it cannot be made.
    static std::unique_ptr<Texture> blank(int width, int height);

    bool isValid() const;
    int getWidth() const;
    int getHeight() const;
    bool useMipMaps() const;
    // True when every texel is fully opaque.
    bool isOpaque() const;

    // Minifying and magnifying filters. The renderer samples with one filter
    // at a time: the batch picks the minifying filter for a picture drawn
    // smaller than its texels and the magnifying filter otherwise. MipMap*
    // filters sample like Linear (the display renderers have no mip levels).
    void setFilter(TextureFilter minFilter, TextureFilter magFilter);
    TextureFilter getMinFilter() const;
    TextureFilter getMagFilter() const;

    // Releases the renderer's copy and the pixels; the texture becomes invalid.
    void dispose();

    struct Impl;
    Impl& impl() const { return *impl_; }

  private:
    Texture();

    std::unique_ptr<Impl> impl_;
};

}  // namespace fw
