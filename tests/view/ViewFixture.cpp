/*
 * Gives the view tests their pixel helpers and the ViewTest fixture. pixelAt turns bottom-up
 * coordinates into the pixmap's top-down rows, and boxOf and countNear read pixels through it and
 * match colours with rgbNear. expectMatchesGolden either rewrites a golden PNG or compares a frame
 * with it. SetUp points assets at the test folder, clears the scissor stack and opens the display.
 * A test then calls beginFrame before drawing and frame to read back what was drawn; TearDown
 * releases everything in reverse.
 */
#include "ViewFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "framework/core/Files.h"
#include "framework/gfx/ScissorStack.h"
#include "view/BasedKRDraw.h"

namespace viewtest {

std::uint32_t pixelAt(const fw::Pixmap& frame, int x, int y) {
    // Pixmap rows run from the top, so y is flipped: with a height of 452, y = 0 reads row 451 and
    // y = 451 reads row 0.
    return frame.getPixel(x, frame.getHeight() - 1 - y);
}

bool rgbNear(std::uint32_t a, std::uint32_t b, int tolerance) {
    // Shifts 24, 16 and 8 pick R, G and B out of 0xRRGGBBAA; the alpha byte is never compared. So
    // 0xFF000000 and 0xFB0000FF are near at tolerance 6, since red differs by 4 and alpha is
    // ignored.
    for (int shift : {24, 16, 8}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

Box boxOf(const fw::Pixmap& frame, std::uint32_t colour, int tolerance, bool match, int fromY,
          int toY) {
    // A negative toY, the default -1, means up to the top row; both fromY and toY are inclusive.
    if (toY < 0) toY = frame.getHeight() - 1;
    // Minima start at the frame size and maxima at -1, so the first matching pixel sets all four
    // bounds.
    Box box{frame.getWidth(), frame.getHeight(), -1, -1};
    for (int y = fromY; y <= toY; ++y) {
        for (int x = 0; x < frame.getWidth(); ++x) {
            // With match false the test is inverted, so the box gathers every pixel that is not
            // near the colour.
            if (rgbNear(pixelAt(frame, x, y), colour, tolerance) != match) continue;
            box.minX = std::min(box.minX, x);
            box.maxX = std::max(box.maxX, x);
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
        }
    }
    // If no pixel matched, maxX is still -1 and the default Box, whose maxX of -1 is below its
    // minX of 0, reports empty().
    return box.maxX < 0 ? Box{} : box;
}

int countNear(const fw::Pixmap& frame, std::uint32_t colour, int tolerance, int x0, int y0, int x1,
              int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (rgbNear(pixelAt(frame, x, y), colour, tolerance)) ++count;
        }
    }
    return count;
}

void expectMatchesGolden(const fw::Pixmap& frame, const std::string& name) {
    constexpr int kChannelTolerance = 6;
    const auto golden = fw::FileHandle::absolute(std::string(KRSHELL_VIEW_GOLDEN_DIR) + "/" +
                                                 name + ".png");
    const char* update = std::getenv("KRSHELL_UPDATE_GOLDEN");
    // Only the exact value "1" switches to update mode; the golden file is overwritten and no
    // comparison runs.
    if (update != nullptr && std::string(update) == "1") {
        const fw::Status written = frame.writePng(golden);
        ASSERT_TRUE(written.isOk()) << written.message();
        return;
    }

    const auto artefact = fw::FileHandle::absolute(
        (std::filesystem::current_path() / "test-artifacts" / "view" / (name + ".png")).string());
    // gtest evaluates a streamed message only when the assertion fails, so the artefact PNG is
    // written only for a failing comparison.
    auto keepArtefact = [&] {
        const fw::Status written = frame.writePng(artefact);
        return written.isOk() ? "rendering written to " + artefact.path()
                              : "rendering not written: " + written.message();
    };

    auto expected = fw::Pixmap::load(golden);
    ASSERT_TRUE(expected.isOk()) << golden.path() << ": " << expected.error()
                                 << " (KRSHELL_UPDATE_GOLDEN=1 makes it); " << keepArtefact();
    // A size mismatch stops here, before the loop below reads both pixmaps at the same
    // coordinates.
    ASSERT_EQ(expected->getWidth(), frame.getWidth()) << keepArtefact();
    ASSERT_EQ(expected->getHeight(), frame.getHeight()) << keepArtefact();

    int differing = 0;
    for (int y = 0; y < frame.getHeight(); ++y) {
        for (int x = 0; x < frame.getWidth(); ++x) {
            // Both pixmaps use the same top-down rows, so raw getPixel is compared without the
            // flip of pixelAt.
            if (!rgbNear(frame.getPixel(x, y), expected->getPixel(x, y), kChannelTolerance)) {
                ++differing;
            }
        }
    }
    // Integer division gives one pixel in 500: at 800 x 452 that is 361600 / 500 = 723 differing
    // pixels allowed.
    const int allowed = frame.getWidth() * frame.getHeight() / 500;
    EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ from "
                                  << golden.path() << "; " << keepArtefact();
}

void ViewTest::SetUp() {
    fw::FileHandle::setAssetRoot(KRSHELL_ASSET_DIR);
    // Clears any clip rectangles pushed earlier so they cannot crop this test's drawing.
    fw::ScissorStack::clear();
    openDisplay(kWorldWidth, kWorldHeight);
}

void ViewTest::TearDown() {
    // The static viewport pointer is cleared before this fixture's viewport is destroyed two lines
    // below.
    BasedKRDraw::viewport = nullptr;
    fw::ScissorStack::clear();
    batch.reset();
    viewport.reset();
    graphics.reset();
    fw::FileHandle::setAssetRoot("");
}

void ViewTest::openDisplay(int width, int height) {
    // Reopening releases the old batch and graphics before the new display is created; the
    // viewport is replaced below.
    batch.reset();
    graphics.reset();
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::Offscreen;
    config.width = width;
    config.height = height;
    graphics = fw::Graphics::create(config);
    ASSERT_NE(graphics, nullptr) << "no offscreen display";
    ASSERT_EQ(graphics->getRendererName(), "software");

    // As the loading screen sets them up: a stretch viewport of the virtual
    // screen over the whole display, the camera centred on it.
    viewport = std::make_unique<fw::StretchViewport>(static_cast<float>(kWorldWidth),
                                                     static_cast<float>(kWorldHeight), camera);
    // The world stays 800 x 452 and is stretched over width x height pixels, so a 1600 x 904
    // display draws everything twice as large.
    viewport->update(width, height, true);
    batch = std::make_unique<fw::SpriteBatch>();
    batch->setProjectionMatrix(camera.combined);
}

fw::Pixmap ViewTest::frame() {
    auto pixels = graphics->readPixels();
    EXPECT_TRUE(pixels.isOk()) << pixels.error();
    // A failed read has already been recorded by EXPECT_TRUE; an empty Pixmap is returned so the
    // test goes on and fails in its pixel checks.
    return pixels.isOk() ? std::move(pixels).value() : fw::Pixmap();
}

void ViewTest::beginFrame() {
    // Order matters: camera.update recomputes camera.combined, which must happen before the batch
    // takes it as its projection, so camera moves between frames take effect.
    graphics->clear(fw::Color::BLACK);
    camera.update();
    batch->setProjectionMatrix(camera.combined);
    batch->begin();
}

}  // namespace viewtest
