// The widgets' test bench: an offscreen display with SDL's software
// renderer, the loading screen's camera and stretch viewport of 800 x 452,
// a sprite batch on them, and pixel and golden-image checks.
//
// Golden images live in tests/view/golden. KRSHELL_UPDATE_GOLDEN=1 rewrites
// them from the current rendering; on a mismatch the rendering is written
// to test-artifacts/view/<name>.png in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/gfx/Color.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/StretchViewport.h"

namespace viewtest {

// The loading screen's virtual screen.
inline constexpr int kWorldWidth = 800;
inline constexpr int kWorldHeight = 452;

// Pixels counted from the bottom-left corner, the way the widgets place
// things, as 0xRRGGBBAA.
std::uint32_t pixelAt(const fw::Pixmap& frame, int x, int y);
// Whether the RGB of two pixels differ by at most `tolerance` per channel.
bool rgbNear(std::uint32_t a, std::uint32_t b, int tolerance);

// The box of the pixels within `tolerance` of `colour` (or, with `match`
// false, those that are not), y from the bottom. Empty when there are none.
struct Box {
    int minX = 0;
    int minY = 0;
    int maxX = -1;
    int maxY = -1;
    bool empty() const { return maxX < minX; }
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
    float centreX() const { return static_cast<float>(minX + maxX + 1) / 2.0f; }
};
Box boxOf(const fw::Pixmap& frame, std::uint32_t colour, int tolerance, bool match = true,
          int fromY = 0, int toY = -1);
// How many pixels inside [x0, x1) x [y0, y1) lie within `tolerance` of `colour`.
int countNear(const fw::Pixmap& frame, std::uint32_t colour, int tolerance, int x0, int y0, int x1,
              int y1);

// Compares `frame` with golden/<name>.png: per channel within 6, and at most
// one pixel in 500 beyond that. Failures say where the rendering was written.
void expectMatchesGolden(const fw::Pixmap& frame, const std::string& name);

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the display at this size (the world stays 800 x 452).
    void openDisplay(int width, int height);
    // The frame drawn so far.
    fw::Pixmap frame();
    // Clears to opaque black and begins the batch on the camera.
    void beginFrame();

    std::unique_ptr<fw::Graphics> graphics;
    fw::OrthographicCamera camera;
    std::unique_ptr<fw::StretchViewport> viewport;
    std::unique_ptr<fw::SpriteBatch> batch;
};

}  // namespace viewtest
