/*
 * Loads images from files or pixmaps into ARGB8888 SDL surfaces kept in memory, and makes the
 * display texture lazily when get is called with a renderer. Texture forwards to an Impl that owns
 * the surface, the SDL texture and the display generation that texture was made for. When the
 * generation changes, get creates a new texture and release skips destroying the old one. Load
 * failures give an invalid texture of size zero, which the constructors log, or a failure result
 * from load.
 */
#include "framework/gfx/Texture.h"

#include <SDL.h>

#include <cstring>

#include "framework/core/Log.h"
#include "framework/core/PresentPages.h"
#include "framework/gfx/ImageLibrary.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/TextureImpl.h"

namespace fw {
namespace {

constexpr const char* kTag = "Texture";

// Wraps the pixmap bytes as an RGBA32 view without copying, at four bytes per pixel. It then
// converts them into a newly allocated ARGB8888 surface, so freeing the view leaves the result
// independent of the pixmap.
SDL_Surface* surfaceFromPixmap(const Pixmap& pixmap) {
    if (pixmap.isEmpty()) return nullptr;
    SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(pixmap.pixels().data()), pixmap.getWidth(), pixmap.getHeight(),
        32, pixmap.getWidth() * 4, SDL_PIXELFORMAT_RGBA32);
    if (view == nullptr) return nullptr;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(view, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(view);
    return converted;
}

// Returns nullptr, with error filled, when the image library did not load, the file cannot be
// read, decoding fails or conversion fails.
SDL_Surface* surfaceFromFile(const FileHandle& file, std::string& error) {
    // A texture may be made off the render thread: the library is loaded
    // and its decoders started once, by whichever thread comes first.
    const image::Library& images = image::library();
    if (!images.loaded()) {
        error = "cannot decode " + file.path() + ": " + images.error;
        return nullptr;
    }
    // Read into pages that are present: a background of several hundred
    // KiB would otherwise fault in page by page.
    auto bytes = PresentBytes::readFile(file.file().string());
    if (!bytes) {
        error = bytes.error();
        return nullptr;
    }
    // bytes lives until this function returns, which covers the decode that reads from rw.
    SDL_RWops* rw = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
    SDL_Surface* loaded = rw != nullptr ? images.loadRw(rw, 1) : nullptr;
    if (loaded == nullptr) {
        error = "cannot decode " + file.path() + ": " + IMG_GetError();
        return nullptr;
    }
    // Every surface is brought to ARGB8888 so that allOpaque can read alpha from the top byte of
    // each 32-bit pixel.
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (converted == nullptr) error = "cannot convert " + file.path() + ": " + SDL_GetError();
    return converted;
}

// Rows are stepped by pitch, not width times four, because surface rows may be padded. The scan
// stops at the first pixel whose alpha is below 0xFF.
bool allOpaque(const SDL_Surface* s) {
    for (int y = 0; y < s->h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            if ((row[x] >> 24) != 0xFF) return false;
        }
    }
    return true;
}

}  // namespace

Texture::Impl::~Impl() {
    release();
}

// Takes ownership of s after releasing any previous surface and texture. A null surface leaves the
// texture invalid, with zero size and not opaque.
void Texture::Impl::adopt(SDL_Surface* s, bool mipmaps) {
    release();
    surface = s;
    useMipMaps = mipmaps;
    if (surface == nullptr) return;
    width = surface->w;
    height = surface->h;
    opaque = allOpaque(surface);
}

// A texture from an earlier display generation is only forgotten, not destroyed, because it went
// with that display. useMipMaps, dirty and the filter settings are left as they are.
void Texture::Impl::release() {
    if (texture != nullptr && generation == sdl::displayGeneration()) SDL_DestroyTexture(texture);
    texture = nullptr;
    generation = 0;
    if (surface != nullptr) SDL_FreeSurface(surface);
    surface = nullptr;
    width = height = 0;
    opaque = false;
}

// Returns the cached texture while it belongs to the current display, first re-uploading the
// surface pixels if dirty is set. Otherwise it creates a texture, records the generation, and
// applies alpha blending and nearest scaling.
SDL_Texture* Texture::Impl::get(SDL_Renderer* renderer) {
    if (surface == nullptr || renderer == nullptr) return nullptr;
    if (texture != nullptr && generation == sdl::displayGeneration()) {
        if (dirty) {
            SDL_UpdateTexture(texture, nullptr, surface->pixels, surface->pitch);
            dirty = false;
        }
        return texture;
    }
    // Made for a display that is gone (which freed it), or never made.
    texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (texture == nullptr) {
        Log::error(kTag, std::string("cannot upload: ") + SDL_GetError());
        return nullptr;
    }
    generation = sdl::displayGeneration();
    dirty = false;
    blendMode = SDL_BLENDMODE_BLEND;
    scaleMode = SDL_ScaleModeNearest;
    SDL_SetTextureBlendMode(texture, blendMode);
    SDL_SetTextureScaleMode(texture, scaleMode);
    return texture;
}

// Failure is logged, and the object is still built with isValid false and size 0.
Texture::Texture(const FileHandle& file, bool useMipMaps) : impl_(std::make_unique<Impl>()) {
    std::string error;
    SDL_Surface* surface = surfaceFromFile(file, error);
    if (surface == nullptr) Log::error(kTag, error);
    impl_->adopt(surface, useMipMaps);
}

Texture::Texture(const Pixmap& pixmap, bool useMipMaps) : impl_(std::make_unique<Impl>()) {
    SDL_Surface* surface = surfaceFromPixmap(pixmap);
    if (surface == nullptr) Log::error(kTag, "cannot make a texture of an empty image");
    impl_->adopt(surface, useMipMaps);
}

Texture::Texture() : impl_(std::make_unique<Impl>()) {}

Texture::~Texture() = default;

// Unlike the constructor, this returns the error text as a failure and logs nothing.
Result<std::unique_ptr<Texture>> Texture::load(const FileHandle& file, bool useMipMaps) {
    std::string error;
    SDL_Surface* surface = surfaceFromFile(file, error);
    if (surface == nullptr) return Result<std::unique_ptr<Texture>>::failure(error);
    std::unique_ptr<Texture> texture(new Texture());
    texture->impl_->adopt(surface, useMipMaps);
    return texture;
}

// A zero or negative size skips SDL and gives an invalid texture. The cleared surface has alpha 0
// everywhere, so isOpaque is false.
std::unique_ptr<Texture> Texture::blank(int width, int height) {
    std::unique_ptr<Texture> texture(new Texture());
    // SDL clears new surfaces: no Pixmap of zeros to convert.
    SDL_Surface* surface =
        width > 0 && height > 0
            ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888)
            : nullptr;
    if (surface == nullptr)
        Log::error(kTag, std::string("cannot make a blank texture: ") + SDL_GetError());
    texture->impl_->adopt(surface, false);
    return texture;
}

bool Texture::isValid() const {
    return impl_->surface != nullptr;
}
int Texture::getWidth() const {
    return impl_->width;
}
int Texture::getHeight() const {
    return impl_->height;
}
bool Texture::useMipMaps() const {
    return impl_->useMipMaps;
}
bool Texture::isOpaque() const {
    return impl_->opaque;
}

void Texture::setFilter(TextureFilter minFilter, TextureFilter magFilter) {
    impl_->minFilter = minFilter;
    impl_->magFilter = magFilter;
}

TextureFilter Texture::getMinFilter() const {
    return impl_->minFilter;
}
TextureFilter Texture::getMagFilter() const {
    return impl_->magFilter;
}

// Frees the surface and texture. The object stays usable but invalid, and a later get returns
// nullptr.
void Texture::dispose() {
    impl_->release();
}

}  // namespace fw
