// Pixels of the sprite batch on the software renderer: stretching, regions,
// tint and alpha, sprites, projection and transform.
#include <gtest/gtest.h>

#include "OffscreenDisplay.h"
#include "framework/gfx/Matrix4.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Sprite.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"
#include "framework/gfx/TextureRegion.h"
#include "tests/support/Colors.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using krtest::kBlack;
using krtest::kBlue;
using krtest::kGreen;
using krtest::kRed;
using krtest::kWhite;
using krtest::kYellow;

using krtest::pixelAt;

class SpriteBatchTest : public krtest::OffscreenDisplayTest {
protected:
    // 2 x 2: red, green on the top row; blue, white below.
    fw::FileHandle quadrants() {
        // Row 0 is the top row of the image, so `c[y][x]` puts red at the top left.
        return krtest::writePng(dir / "quadrants.png", 2, 2, [](int x, int y) {
            static const fw::Color c[2][2] = {{fw::Color::RED, fw::Color::GREEN},
                                              {fw::Color::BLUE, fw::Color::WHITE}};
            return c[y][x];
        });
    }
    // 4 x 4, one colour per row from the top: red, green, blue, yellow.
    fw::FileHandle rows() {
        return krtest::writePng(dir / "rows.png", 4, 4, [](int, int y) {
            static const fw::Color c[4] = {fw::Color::RED, fw::Color::GREEN, fw::Color::BLUE,
                                           fw::Color::YELLOW};
            return c[y];
        });
    }
    // The file is named only by its width, with every texel white at the given alpha.
    fw::FileHandle white(int w, int h, float alpha = 1.0f) {
        return krtest::writePng(dir / ("white" + std::to_string(w) + ".png"), w, h,
                                [alpha](int, int) { return fw::Color(1, 1, 1, alpha); });
    }

    krtest::TempDir dir;
};

TEST_F(SpriteBatchTest, TextureStretchedKeepsItsTopRowAtTheTop) {
    fw::Texture texture(quadrants());
    ASSERT_TRUE(texture.isValid());
    EXPECT_EQ(texture.getWidth(), 2);
    EXPECT_EQ(texture.getHeight(), 2);
    fw::SpriteBatch batch;
    batch.begin();
    // Screen y grows upward here. The image's top row (red, green) lands in the upper half at y
    // 36, and the 32-pixel square spans 8..39.
    batch.draw(texture, 8, 8, 32, 32);
    batch.end();
    const fw::Pixmap f = frame();
    EXPECT_PIXEL(f, 12, 36, kRed);
    EXPECT_PIXEL(f, 36, 36, kGreen);
    EXPECT_PIXEL(f, 12, 12, kBlue);
    EXPECT_PIXEL(f, 36, 12, kWhite);
    const krtest::Box box = krtest::litBox(f);
    EXPECT_EQ(box.minX, 8);
    EXPECT_EQ(box.minY, 8);
    EXPECT_EQ(box.maxX, 39);
    EXPECT_EQ(box.maxY, 39);
}

TEST_F(SpriteBatchTest, TextureAtItsOwnSize) {
    fw::Texture texture(white(5, 3));
    fw::SpriteBatch batch;
    batch.begin();
    batch.draw(texture, 10, 20);
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 10);
    EXPECT_EQ(box.minY, 20);
    EXPECT_EQ(box.width(), 5);
    EXPECT_EQ(box.height(), 3);
}

TEST_F(SpriteBatchTest, RegionsCountRowsFromTheImageTop) {
    fw::Texture texture(rows());
    struct Case {
        int y, height;
        std::uint32_t upper, lower;
    };
    // The region's y counts from the top of the image. So y 0 with height 2 shows red above green,
    // and y 1 with height 1 shows only green.
    const Case cases[] = {
        {0, 2, kRed, kGreen},     // the top two rows
        {2, 2, kBlue, kYellow},   // the bottom two rows
        {1, 1, kGreen, kGreen},   // one row
    };
    for (const Case& c : cases) {
        graphics->clear(fw::Color::BLACK);
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(fw::TextureRegion(texture, 0, c.y, 4, c.height), 0, 0, 64, 64);
        batch.end();
        const fw::Pixmap f = frame();
        SCOPED_TRACE("region y " + std::to_string(c.y));
        // y 48 is in the upper half of the 64-pixel display, where the region's first row appears.
        // y 16 shows its last row.
        EXPECT_PIXEL(f, 32, 48, c.upper);
        EXPECT_PIXEL(f, 32, 16, c.lower);
    }
}

// The red byte wraps after 255, and the green byte marks columns 256 and above, so every one of
// the 290 columns has a different colour. Column 270, for example, is red 14 with green full.
TEST_F(SpriteBatchTest, RegionEdgesLandOnTheRightTexels) {
    // 290 columns, each a different grey, like a progress bar knob.
    const auto file = krtest::writePng(dir / "columns.png", 290, 3, [](int x, int) {
        const float v = static_cast<float>(x % 256) / 255.0f;
        return fw::Color(v, x >= 256 ? 1.0f : 0.0f, 0.0f, 1.0f);
    });
    fw::Texture texture(file);
    // 300 pixels wide is enough for the widest region, 270 columns, drawn from x 5.
    open(300, 10);
    struct Case {
        int srcX, width;
    };
    for (const Case c : {Case{20, 270}, Case{187, 103}, Case{270, 20}, Case{219, 71}}) {
        SCOPED_TRACE("from column " + std::to_string(c.srcX));
        graphics->clear(fw::Color::BLACK);
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(fw::TextureRegion(texture, c.srcX, 0, c.width, 3), 5, 2);
        batch.end();
        const fw::Pixmap f = frame();
        // The first, middle and last columns of the region must each show their own texel, not a
        // neighbouring one.
        for (int i : {0, c.width / 2, c.width - 1}) {
            const int column = c.srcX + i;
            // For column 270 this gives (14 << 24) | 0xFF0000 | 0xFF = 0x0EFF00FF.
            const std::uint32_t expected =
                (static_cast<std::uint32_t>(column % 256) << 24) | (column >= 256 ? 0xFF0000u : 0u) | 0xFF;
            EXPECT_PIXEL(f, 5 + i, 3, expected);
        }
        // The drawn strip must end exactly at column 5 + width - 1.
        EXPECT_EQ(krtest::litBox(f, 0x000000FF, 0).maxX, 5 + c.width - 1);
    }
}

TEST_F(SpriteBatchTest, SourceRectangleAndFlip) {
    fw::Texture texture(quadrants());
    fw::SpriteBatch batch;
    batch.begin();
    // The source (0, 0, 2, 1) is the top row only. flipX swaps it so green is on the left. The
    // second draw takes the whole image with flipY, which puts the blue row on top.
    batch.draw(texture, 0, 0, 32, 64, 0, 0, 2, 1, /*flipX=*/true, false);
    batch.draw(texture, 32, 0, 32, 64, 0, 0, 2, 2, false, /*flipY=*/true);
    batch.end();
    const fw::Pixmap f = frame();
    EXPECT_PIXEL(f, 4, 32, kGreen);   // flipped: green on the left
    EXPECT_PIXEL(f, 28, 32, kRed);
    EXPECT_PIXEL(f, 36, 60, kBlue);   // upside down: the bottom row on top
    EXPECT_PIXEL(f, 36, 4, kRed);
}

TEST_F(SpriteBatchTest, TintMultipliesColourAndAlpha) {
    fw::Texture opaque(white(4, 4));
    fw::Texture halfTransparent(white(4, 4, 128.0f / 255.0f));
    struct Case {
        const char* name;
        fw::Texture* texture;
        fw::Color clear;
        fw::Color tint;
        std::uint32_t expected;
    };
    // Half alpha over blue: red is 1 × 0.5 ≈ 0x80 and blue is 1 × (1 − 0.5) ≈ 0x7F. A texel alpha
    // of 128/255 times a tint alpha of 0.5 is about 0.25, which gives 0x40 grey over black.
    const Case cases[] = {
        {"opaque white", &opaque, fw::Color::BLACK, fw::Color::WHITE, kWhite},
        {"red tint", &opaque, fw::Color::BLACK, fw::Color(1, 0, 0, 1), kRed},
        {"half alpha over black", &opaque, fw::Color::BLACK, fw::Color(1, 0, 0, 0.5f), 0x800000FF},
        {"half alpha over blue", &opaque, fw::Color::BLUE, fw::Color(1, 0, 0, 0.5f), 0x80007FFF},
        {"zero alpha", &opaque, fw::Color::BLUE, fw::Color(1, 1, 1, 0), kBlue},
        {"texel alpha times tint alpha", &halfTransparent, fw::Color::BLACK,
         fw::Color(1, 1, 1, 0.5f), 0x404040FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics->clear(c.clear);
        fw::SpriteBatch batch;
        batch.setColor(c.tint);
        batch.begin();
        batch.draw(*c.texture, 0, 0, 64, 64);
        batch.end();
        EXPECT_PIXEL(frame(), 32, 32, c.expected);
    }
}

TEST_F(SpriteBatchTest, TintChangesApplyPerDraw) {
    fw::Texture texture(white(2, 2));
    fw::SpriteBatch batch;
    batch.begin();
    // setColor between draws inside begin() tints only the draws that follow it.
    batch.setColor(fw::Color::RED);
    batch.draw(texture, 0, 0, 32, 64);
    batch.setColor(fw::Color::GREEN);
    batch.draw(texture, 32, 0, 32, 64);
    batch.end();
    const fw::Pixmap f = frame();
    EXPECT_PIXEL(f, 10, 10, kRed);
    EXPECT_PIXEL(f, 50, 10, kGreen);
}

TEST_F(SpriteBatchTest, SpriteScalesAboutItsOriginAndKeepsItsOwnColour) {
    fw::Texture texture(white(10, 10));
    fw::Sprite sprite(texture);
    EXPECT_EQ(sprite.getWidth(), 10);
    // The origin defaults to the centre, 5 of 10. A scale of 2 about the centre (25, 25) gives 20
    // x 20 from (15, 15), matching the bounding rectangle.
    EXPECT_EQ(sprite.getOriginX(), 5);
    sprite.setPosition(20, 20);
    sprite.setScale(2.0f);
    sprite.setColor(fw::Color::GREEN);
    const fw::Rectangle bounds = sprite.getBoundingRectangle();
    EXPECT_EQ(bounds, fw::Rectangle(15, 15, 20, 20));

    fw::SpriteBatch batch;
    // The sprite is drawn in its own green rather than the batch's red.
    batch.setColor(fw::Color::RED);  // not used for sprites
    batch.begin();
    sprite.draw(batch);
    batch.end();
    const fw::Pixmap f = frame();
    const krtest::Box box = krtest::litBox(f);
    EXPECT_EQ(box.minX, 15);
    EXPECT_EQ(box.minY, 15);
    EXPECT_EQ(box.width(), 20);
    EXPECT_EQ(box.height(), 20);
    EXPECT_PIXEL(f, 25, 25, kGreen);
}

TEST_F(SpriteBatchTest, SpriteWithOriginAtTheCornerScalesAwayFromIt) {
    fw::Texture texture(white(10, 10));
    fw::Sprite sprite(texture);
    sprite.setPosition(8, 8);
    sprite.setOrigin(0, 0);
    // With the origin at the corner, the sprite grows from (8, 8): width 10 × 3 = 30 and height 10
    // × 0.5 = 5.
    sprite.setScale(3.0f, 0.5f);
    fw::SpriteBatch batch;
    batch.begin();
    sprite.draw(batch);
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 8);
    EXPECT_EQ(box.minY, 8);
    EXPECT_EQ(box.width(), 30);
    EXPECT_EQ(box.height(), 5);
}

TEST_F(SpriteBatchTest, ProjectionOfAStretchedWorld) {
    // At a scale of 0.25, world x 400..800 maps to pixels 100..199 and world y 0..226 maps to
    // 0..56.5. That is why maxY is allowed ±1.
    open(200, 113);  // a quarter of 800 x 452 each way
    fw::Texture texture(white(2, 2));
    fw::OrthographicCamera camera(200, 113);
    fw::StretchViewport viewport(800, 452, camera);
    viewport.update(200, 113, true);
    fw::SpriteBatch batch;
    batch.setProjectionMatrix(camera.combined);
    batch.begin();
    batch.draw(texture, 400, 0, 400, 226);
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 100);
    EXPECT_EQ(box.maxX, 199);
    EXPECT_EQ(box.minY, 0);
    EXPECT_NEAR(box.maxY, 56, 1);
}

TEST_F(SpriteBatchTest, TransformMatrixMovesAndScalesDrawing) {
    fw::Texture texture(white(2, 2));
    fw::SpriteBatch batch;
    fw::Matrix4 transform;
    // Translating and then scaling maps (x, y) to (10 + 2x, 20 + 2y). So the 8 x 4 quad becomes 16
    // x 8 at (10, 20).
    transform.translate(10, 20, 0).scale(2, 2, 1);
    batch.setTransformMatrix(transform);
    EXPECT_EQ(batch.getTransformMatrix(), transform);
    batch.begin();
    batch.draw(texture, 0, 0, 8, 4);
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 10);
    EXPECT_EQ(box.minY, 20);
    EXPECT_EQ(box.width(), 16);
    EXPECT_EQ(box.height(), 8);
}

TEST_F(SpriteBatchTest, LinearFilterBlendsAndNearestDoesNot) {
    // Black and white side by side, stretched 32 times.
    const auto file = krtest::writePng(dir / "bw.png", 2, 1, [](int x, int) {
        return x == 0 ? fw::Color::BLACK : fw::Color::WHITE;
    });
    fw::Texture texture(file);
    struct Case {
        fw::TextureFilter filter;
        bool graysInTheMiddle;
    };
    for (const Case c : {Case{fw::TextureFilter::Nearest, false},
                         Case{fw::TextureFilter::Linear, true}}) {
        graphics->clear(fw::Color::RED);
        // Only the second filter changes between the cases. The 2 x 1 texture is magnified 32
        // times, so only Linear should produce greys between the black and white halves.
        texture.setFilter(fw::TextureFilter::Nearest, c.filter);
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(texture, 0, 0, 64, 8);
        batch.end();
        const fw::Pixmap f = frame();
        int grays = 0;
        for (int x = 0; x < 64; ++x) {
            const int v = static_cast<int>(pixelAt(f, x, 4) >> 24);
            // A top byte between 16 and 240 counts as grey. More than 4 such pixels mark a blend.
            if (v > 16 && v < 240) ++grays;
        }
        EXPECT_EQ(grays > 4, c.graysInTheMiddle) << grays << " gray pixels";
    }
}

TEST_F(SpriteBatchTest, RotatedRegionIsDrawnAsTriangles) {
    fw::Texture texture(white(2, 2));
    fw::SpriteBatch batch;
    batch.begin();
    // The 20 x 20 square at (22, 22) with origin (10, 10) has its centre at (32, 32). Turned 45°,
    // its tips reach about 14 pixels from the centre, giving a width near 28.
    batch.draw(fw::TextureRegion(texture), 22, 22, 10, 10, 20, 20, 1, 1, 45);
    batch.end();
    const fw::Pixmap f = frame();
    EXPECT_PIXEL(f, 32, 32, kWhite);
    // A diamond: the corners of the unrotated square stay dark, its tips are lit.
    EXPECT_PIXEL(f, 24, 24, kBlack);
    EXPECT_PIXEL(f, 32, 44, kWhite);
    const krtest::Box box = krtest::litBox(f);
    EXPECT_NEAR(box.width(), 28, 2);
}

TEST_F(SpriteBatchTest, ManyQuadsAcrossTexturesAreAllDrawn) {
    fw::Texture red(krtest::writePng(dir / "r.png", 1, 1, [](int, int) { return fw::Color::RED; }));
    fw::Texture green(krtest::writePng(dir / "g.png", 1, 1, [](int, int) { return fw::Color::GREEN; }));
    // A capacity of 8 with 64 quads forces several flushes, and so do the texture changes. So more
    // than 8 render calls are expected, with every quad still drawn.
    fw::SpriteBatch batch(8);  // forces flushes when full
    batch.begin();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) batch.draw((x + y) % 2 ? green : red, x * 8, y * 8, 8, 8);
    }
    batch.end();
    EXPECT_GT(batch.renderCalls(), 8);
    const fw::Pixmap f = frame();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_PIXEL(f, x * 8 + 4, y * 8 + 4, (x + y) % 2 ? kGreen : kRed);
        }
    }
}

TEST_F(SpriteBatchTest, DrawingOutsideBeginIsLoggedAndDrawsNothing) {
    krtest::LogCapture log;
    fw::Texture texture(white(2, 2));
    fw::SpriteBatch batch;
    // A draw outside begin() is logged with "outside begin()". The later flush must not draw it.
    batch.draw(texture, 0, 0, 64, 64);
    batch.flush();
    EXPECT_TRUE(log.containsText("outside begin()"));
    EXPECT_TRUE(krtest::litBox(frame()).empty());
}

TEST_F(SpriteBatchTest, MissingOrBrokenImagesGiveInvalidTextures) {
    krtest::LogCapture log;
    krtest::writeFile(dir / "broken.png", "not a png");
    // The missing file and the unreadable file must both give an invalid, zero-width texture.
    // Drawing either one logs under "Texture" and lights nothing.
    for (const std::string name : {"missing.png", "broken.png"}) {
        SCOPED_TRACE(name);
        const auto file = fw::FileHandle::absolute((dir / name).string());
        fw::Texture texture(file);
        EXPECT_FALSE(texture.isValid());
        EXPECT_EQ(texture.getWidth(), 0);
        EXPECT_FALSE(fw::Texture::load(file).isOk());
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(texture, 0, 0, 64, 64);
        batch.end();
    }
    EXPECT_FALSE(log.messages("Texture").empty());
    EXPECT_TRUE(krtest::litBox(frame()).empty());
}

TEST_F(SpriteBatchTest, TexturesSurviveANewDisplay) {
    fw::Texture texture(white(2, 2));
    {
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(texture, 0, 0, 8, 8);
        batch.end();
    }
    // The texture is created before open() makes a new display, and it must still draw white on
    // that display.
    open(32, 32);
    fw::SpriteBatch batch;
    batch.begin();
    batch.draw(texture, 0, 0, 8, 8);
    batch.end();
    EXPECT_PIXEL(frame(), 4, 4, kWhite);
    // After dispose() the texture reports itself as invalid.
    texture.dispose();
    EXPECT_FALSE(texture.isValid());
}

}  // namespace
