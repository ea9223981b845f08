// Test helpers: an offscreen display (SDL's software renderer on a surface),
// pixel checks in world-style coordinates (origin bottom-left) and small
// PNG fixtures written on the fly.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/Files.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/ScissorStack.h"

namespace krtest {

// The channel tolerance for blended and filtered pixels (8-bit steps).
inline constexpr int kTolerance = 3;

class OffscreenDisplayTest : public ::testing::Test {
protected:
    void SetUp() override { open(64, 64); }
    void TearDown() override { graphics.reset(); }

    void open(int width, int height) {
        graphics.reset();
        fw::ApplicationConfiguration config;
        config.display = fw::DisplayMode::Offscreen;
        config.width = width;
        config.height = height;
        graphics = fw::Graphics::create(config);
        ASSERT_NE(graphics, nullptr);
        ASSERT_EQ(graphics->getRendererName(), "software");
        graphics->clear(fw::Color::BLACK);
    }

    fw::Pixmap frame() {
        auto pixels = graphics->readPixels();
        EXPECT_TRUE(pixels.isOk()) << pixels.error();
        return pixels.isOk() ? *pixels : fw::Pixmap();
    }

    std::unique_ptr<fw::Graphics> graphics;
};

// The pixel at (x, y) counted from the bottom-left corner, as 0xRRGGBBAA.
inline std::uint32_t pixelAt(const fw::Pixmap& frame, int x, int y) {
    return frame.getPixel(x, frame.getHeight() - 1 - y);
}

inline std::string hex(std::uint32_t rgba) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", rgba);
    return text;
}

// Whether the RGB of `actual` is within `tolerance` of `expected` (alpha ignored).
inline bool rgbNear(std::uint32_t actual, std::uint32_t expected, int tolerance = kTolerance) {
    for (int shift : {24, 16, 8}) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) return false;
    }
    return true;
}

#define EXPECT_PIXEL(frame, x, y, expected)                                               \
    EXPECT_TRUE(::krtest::rgbNear(::krtest::pixelAt(frame, x, y), expected))              \
        << "pixel (" << (x) << ", " << (y) << ") is " << ::krtest::hex(::krtest::pixelAt(frame, x, y)) \
        << ", expected " << ::krtest::hex(expected)

// Writes a PNG of width x height whose texel (x, y) (y from the top row) is
// colour(x, y), and returns a handle to it.
inline fw::FileHandle writePng(const std::filesystem::path& path, int width, int height,
                               const std::function<fw::Color(int, int)>& colour) {
    fw::Pixmap pixmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixmap.setPixel(x, y, colour(x, y));
    }
    const auto file = fw::FileHandle::absolute(path.string());
    const fw::Status written = pixmap.writePng(file);
    EXPECT_TRUE(written.isOk()) << written.message();
    return file;
}

// The bounding box of the pixels whose RGB differs from `background`, with
// y counted from the bottom; empty (width 0) when there are none.
struct Box {
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
    bool empty() const { return maxX < minX; }
};

inline Box litBox(const fw::Pixmap& frame, std::uint32_t background = 0x000000FF,
                  int tolerance = 24) {
    Box box{frame.getWidth(), frame.getHeight(), -1, -1};
    for (int y = 0; y < frame.getHeight(); ++y) {
        for (int x = 0; x < frame.getWidth(); ++x) {
            if (rgbNear(pixelAt(frame, x, y), background, tolerance)) continue;
            box.minX = std::min(box.minX, x);
            box.maxX = std::max(box.maxX, x);
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
        }
    }
    if (box.maxX < 0) return Box{};
    return box;
}

}  // namespace krtest
