/*
 * Holds a tightly packed RGBA buffer and moves it in and out of SDL. load reads the file's bytes,
 * and decode passes them to the image library through an SDL memory stream. fromSurface then
 * converts the decoded surface and copies it row by row into a new Pixmap. Pixel reads and writes
 * outside the image are ignored. writePng wraps the buffer in a surface that shares its memory and
 * saves it.
 */
#include "framework/gfx/Pixmap.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "framework/gfx/ImageLibrary.h"

namespace fw {
namespace {

// Copies an SDL surface of any format into RGBA bytes.
Result<Pixmap> fromSurface(SDL_Surface* loaded, const std::string& what) {
    // A null surface means the decoder failed, and SDL_image's error text gives the reason.
    if (loaded == nullptr)
        return Result<Pixmap>::failure(ErrorKind::Invalid,
                                       "cannot decode " + what + ": " + IMG_GetError());
    // RGBA32 stores the bytes R, G, B, A in memory order on any byte order, matching pixels_. The
    // decoded surface is freed whether or not the conversion succeeds.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr)
        return Result<Pixmap>::failure("cannot convert " + what + ": " + SDL_GetError());
    Pixmap pixmap(rgba->w, rgba->h);
    const auto* src = static_cast<const std::uint8_t*>(rgba->pixels);
    // Each row is copied separately because the surface's pitch may include padding, while pixmap
    // rows are packed at width * 4 bytes.
    for (int y = 0; y < rgba->h; ++y) {
        std::memcpy(pixmap.pixels().data() + static_cast<std::size_t>(y) * rgba->w * 4,
                    src + static_cast<std::size_t>(y) * rgba->pitch,
                    static_cast<std::size_t>(rgba->w) * 4);
    }
    SDL_FreeSurface(rgba);
    return pixmap;
}

}  // namespace

// Negative sizes are clamped to 0 and give an empty pixmap with no bytes. width_ and height_ are
// declared before pixels_, so the buffer size uses the clamped values.
Pixmap::Pixmap(int width, int height)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0) {}

Result<Pixmap> Pixmap::load(const FileHandle& file) {
    KR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, file.readBytes());
    auto decoded = decode(bytes);
    if (!decoded) {
        // Keeps the decoder's error kind and prefixes the file's path to its message.
        return Result<Pixmap>::failure(decoded.kind(), file.path() + ": " + decoded.error());
    }
    return decoded;
}

Result<Pixmap> Pixmap::decode(const std::vector<std::uint8_t>& bytes) {
    const image::Library& images = image::library();
    if (!images.loaded()) return Result<Pixmap>::failure("cannot decode image: " + images.error);
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (rw == nullptr) return Result<Pixmap>::failure(SDL_GetError());
    return fromSurface(images.loadRw(rw, 1), "image");
}

std::uint32_t Pixmap::getPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Pixel (2, 1) in an image 4 wide starts at byte (1 * 4 + 2) * 4 = 24.
    const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    // Byte R lands in the top 8 bits, so the result reads 0xRRGGBBAA.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void Pixmap::setPixel(int x, int y, std::uint32_t rgba) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    p[0] = static_cast<std::uint8_t>(rgba >> 24);
    p[1] = static_cast<std::uint8_t>(rgba >> 16);
    p[2] = static_cast<std::uint8_t>(rgba >> 8);
    p[3] = static_cast<std::uint8_t>(rgba);
}

void Pixmap::fill(const Color& color) {
    fillRectangle(0, 0, width_, height_, color);
}

void Pixmap::fillRectangle(int x, int y, int width, int height, const Color& color) {
    const std::uint32_t rgba = color.toRgba8888();
    // Both loops are bounded by the image and by the rectangle, so x = -2 with width 5 fills only
    // columns 0 to 2. A zero or negative width fills nothing.
    for (int yy = std::max(0, y); yy < std::min(height_, y + height); ++yy) {
        for (int xx = std::max(0, x); xx < std::min(width_, x + width); ++xx)
            setPixel(xx, yy, rgba);
    }
}

Status Pixmap::writePng(const FileHandle& file) const {
    if (isEmpty()) return Status::failure("cannot write an empty image to " + file.path());
    const image::Library& images = image::library();
    if (!images.loaded()) return Status::failure("cannot write PNG: " + images.error);
    const std::filesystem::path path = file.file();
    std::error_code ec;
    // A failure to create the folders is held in ec. It only shows up when savePng cannot open the
    // path.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // The surface borrows pixels_ without copying it, so freeing the surface leaves the buffer
    // alone. The const_cast exists only because SDL's signature takes a non-const pointer. The
    // pitch is width * 4 because rows are packed.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(pixels_.data()), width_,
                                           height_, 32, width_ * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr)
        return Status::failure(std::string("cannot write PNG: ") + SDL_GetError());
    const int rc = images.savePng(surface, path.string().c_str());
    SDL_FreeSurface(surface);
    if (rc != 0) {
        return Status::failure(ErrorKind::Io,
                               "cannot write " + path.string() + ": " + IMG_GetError());
    }
    return Status::ok();
}

}  // namespace fw
