// An RGBA image in memory, 8 bits per channel, rows from the top. Used for
// generated textures, screenshots and pixel checks. A value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Result.h"
#include "framework/gfx/Color.h"

namespace fw {

class Pixmap {
  public:
    Pixmap() = default;
    // Transparent black.
    Pixmap(int width, int height);

    // Decodes a PNG (or any format SDL_image reads).
    static Result<Pixmap> load(const FileHandle& file);
    static Result<Pixmap> decode(const std::vector<std::uint8_t>& bytes);

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }

    // 0xRRGGBBAA; 0 outside the image.
    std::uint32_t getPixel(int x, int y) const;
    Color getColor(int x, int y) const { return Color::fromRgba8888(getPixel(x, y)); }
    void setPixel(int x, int y, std::uint32_t rgba);
    void setPixel(int x, int y, const Color& color) { setPixel(x, y, color.toRgba8888()); }
    void fill(const Color& color);
    void fillRectangle(int x, int y, int width, int height, const Color& color);

    // Bytes R, G, B, A per pixel, row after row from the top.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    std::vector<std::uint8_t>& pixels() { return pixels_; }

    // Writes a PNG, creating parent folders.
    Status writePng(const FileHandle& file) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace fw
