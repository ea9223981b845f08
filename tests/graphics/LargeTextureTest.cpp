// Large pictures: SDL's blocks keep their bytes when they change size across
// the size where the framework maps them, and a texture decoded on another
// thread draws on the render thread.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "OffscreenDisplay.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Texture.h"
#include "tests/support/Colors.h"
#include "tests/support/TempDir.h"

namespace {

using krtest::kBlue;
using krtest::kRed;

class LargeTextureTest : public krtest::OffscreenDisplayTest {
  protected:
    void SetUp() override { open(400, 300); }

    // 800 x 452, the size of the loading page's background: red on the left
    // half, blue on the right.
    fw::FileHandle halves() {
        return krtest::writePng(dir / "halves.png", 800, 452, [](int x, int) {
            return x < 400 ? fw::Color::RED : fw::Color::BLUE;
        });
    }

    krtest::TempDir dir;
};

// Each block is filled with its own pattern; a pattern that survives a
// resize across the size where blocks start to be mapped shows that the
// bytes moved with it.
TEST_F(LargeTextureTest, BlocksKeepTheirBytesAcrossEverySizeChange) {
    struct Case {
        std::size_t from, to;
    };
    const Case cases[] = {
        {100, 5000},               // small to small
        {1000, 2 * 1024 * 1024},   // small to mapped
        {3 * 1024 * 1024, 700},    // mapped to small
        {300 * 1024, 900 * 1024},  // mapped to mapped, larger
        {900 * 1024, 300 * 1024},  // mapped to mapped, smaller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        auto* block = static_cast<std::uint8_t*>(SDL_malloc(c.from));
        ASSERT_NE(block, nullptr);
        for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
        block = static_cast<std::uint8_t*>(SDL_realloc(block, c.to));
        ASSERT_NE(block, nullptr);
        const std::size_t kept = std::min(c.from, c.to);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            if (block[i] != static_cast<std::uint8_t>(i * 7 + 3)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // The whole new size is usable.
        std::memset(block, 0xAB, c.to);
        SDL_free(block);
    }
    for (const std::size_t size : {std::size_t{64}, std::size_t{4 * 1024 * 1024}}) {
        auto* zeroed = static_cast<std::uint8_t*>(SDL_calloc(size / 8, 8));
        ASSERT_NE(zeroed, nullptr);
        const std::vector<std::uint8_t> zeros(size, 0);
        EXPECT_EQ(std::memcmp(zeroed, zeros.data(), size), 0) << size << " bytes";
        SDL_free(zeroed);
    }
}

TEST_F(LargeTextureTest, TextureDecodedOnAnotherThreadDrawsOnTheRenderThread) {
    const fw::FileHandle file = halves();
    auto decoded =
        std::async(std::launch::async, [file] { return std::make_unique<fw::Texture>(file); });
    std::unique_ptr<fw::Texture> texture = decoded.get();
    ASSERT_TRUE(texture->isValid());
    EXPECT_EQ(texture->getWidth(), 800);
    EXPECT_EQ(texture->getHeight(), 452);
    EXPECT_TRUE(texture->isOpaque());

    fw::SpriteBatch batch;
    batch.begin();
    batch.draw(*texture, 0, 0, 400, 300);
    batch.end();
    const fw::Pixmap f = frame();
    EXPECT_PIXEL(f, 10, 150, kRed);
    EXPECT_PIXEL(f, 190, 150, kRed);
    EXPECT_PIXEL(f, 210, 150, kBlue);
    EXPECT_PIXEL(f, 390, 150, kBlue);
}

}  // namespace
