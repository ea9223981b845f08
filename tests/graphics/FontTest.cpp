// Text: the built-in font, fonts generated with and without a border,
// colour and alpha, and laid-out lines (wrapping, alignment, bounds).
#include <gtest/gtest.h>

#include <filesystem>

#include "OffscreenDisplay.h"
#include "framework/gfx/Align.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/GlyphLayout.h"
#include "framework/gfx/SpriteBatch.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

const char* const kLongText = "A longer message that does not fit on one line of the box";

std::string fontPath() { return std::string(KRSHELL_ASSETS) + "/fonts/LiberationSans-Regular.ttf"; }

class FontTest : public krtest::OffscreenDisplayTest {
protected:
    void SetUp() override { open(200, 100); }

    std::unique_ptr<fw::BitmapFont> generate(int size, fw::Color color, fw::Color border,
                                             float borderWidth) {
        fw::FreeTypeFontGenerator generator(fw::FileHandle::absolute(fontPath()));
        EXPECT_TRUE(generator.isValid());
        fw::FreeTypeFontParameter parameter;
        parameter.size = size;
        parameter.color = color;
        parameter.borderColor = border;
        parameter.borderWidth = borderWidth;
        auto font = generator.generateFont(parameter);
        generator.dispose();  // fonts outlive their generator
        return font;
    }

    void draw(fw::BitmapFont& font, const std::string& text, float x, float y) {
        fw::SpriteBatch batch;
        batch.begin();
        font.draw(batch, text, x, y);
        batch.end();
    }
};

// Counts pixels by what they look like: text colour, border colour, or other.
struct Census {
    int text = 0;
    int border = 0;
};

Census census(const fw::Pixmap& f, std::uint32_t text, std::uint32_t border) {
    Census c;
    for (int y = 0; y < f.getHeight(); ++y) {
        for (int x = 0; x < f.getWidth(); ++x) {
            const std::uint32_t p = krtest::pixelAt(f, x, y);
            if (krtest::rgbNear(p, text, 8)) ++c.text;
            if (krtest::rgbNear(p, border, 8)) ++c.border;
        }
    }
    return c;
}

TEST_F(FontTest, DefaultFontIsWhiteAt15PixelsWithTheCapitalsTopAtY) {
    fw::BitmapFont font;
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.getColor(), fw::Color::WHITE);
    EXPECT_EQ(font.getScaleX(), 1.0f);
    EXPECT_NEAR(font.getCapHeight(), 11.0f, 1.0f);
    EXPECT_GT(font.getLineHeight(), 15.0f);
    EXPECT_LT(font.getLineHeight(), 20.0f);

    draw(font, "HIH", 20, 60);
    const fw::Pixmap f = frame();
    const krtest::Box box = krtest::litBox(f);
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.maxY, 59, 1);  // the top row of the capitals lies just below y
    EXPECT_NEAR(box.height(), font.getCapHeight(), 1);
    EXPECT_NEAR(box.minX, 21, 1);
    // Stems are white where the glyphs cover whole pixels.
    EXPECT_GT(census(f, 0xFFFFFFFF, 0).text, 10);
}

TEST_F(FontTest, BorderIsDrawnOnlyForAPositiveWidth) {
    const fw::Color yellow = fw::Color::valueOf("FFE87F");
    const fw::Color red = fw::Color::valueOf("C00000");
    struct Case {
        float borderWidth;
        bool bordered;
    };
    int plainWidth = 0;
    for (const Case c : {Case{-1.0f, false}, Case{0.0f, false}, Case{2.0f, true}}) {
        SCOPED_TRACE("border width " + std::to_string(c.borderWidth));
        graphics->clear(fw::Color::BLACK);
        auto font = generate(24, yellow, red, c.borderWidth);
        ASSERT_NE(font, nullptr);
        draw(*font, "Checking", 10, 80);
        const fw::Pixmap f = frame();
        const Census counted = census(f, yellow.toRgba8888(), red.toRgba8888());
        EXPECT_GT(counted.text, 40);
        if (c.bordered) {
            EXPECT_GT(counted.border, 40);
            // The border widens the text by about its width on each side.
            EXPECT_GE(krtest::litBox(f).width(), plainWidth + 3);
        } else {
            EXPECT_EQ(counted.border, 0);
            plainWidth = krtest::litBox(f).width();
        }
    }
}

TEST_F(FontTest, FontColourTintsTheGlyphsIncludingAlpha) {
    const fw::Color yellow = fw::Color::valueOf("FFE87F");
    auto font = generate(24, yellow, fw::Color::BLACK, -1);
    ASSERT_NE(font, nullptr);
    font->setColor(1, 1, 1, 0.5f);
    draw(*font, "HHH", 10, 80);
    const fw::Pixmap f = frame();
    // Inside a stem the glyph is fully covered: half of FFE87F over black.
    const Census counted = census(f, 0x80743FFF, 0);
    EXPECT_GT(counted.text, 20);
    EXPECT_EQ(census(f, yellow.toRgba8888(), 0).text, 0);
}

TEST_F(FontTest, WrappedCentredTextBreaksIntoCentredLinesWithinTheWidth) {
    fw::BitmapFont font;
    fw::GlyphLayout layout(font, kLongText, fw::Color::WHITE, 150, fw::Align::center, true);
    ASSERT_GE(layout.lineCount(), 3);
    EXPECT_LE(layout.width, 150.0f);
    for (const fw::GlyphRun& run : layout.runs) {
        EXPECT_LE(run.width, 150.0f);
        EXPECT_GT(run.width, 0.0f);
        EXPECT_NEAR(run.x, (150.0f - run.width) / 2.0f, 0.001f);
    }
    EXPECT_NEAR(layout.height,
                font.getCapHeight() + (layout.lineCount() - 1) * font.getLineHeight(), 0.001f);
    // Every word survives the wrapping, in order.
    std::u32string joined;
    for (const fw::GlyphRun& run : layout.runs) {
        if (!joined.empty()) joined += U' ';
        joined.append(run.glyphs.begin(), run.glyphs.end());
    }
    const std::string text = kLongText;
    EXPECT_EQ(joined, std::u32string(text.begin(), text.end()));

    // Drawn: the lit pixels lie within the box and are centred in it.
    fw::SpriteBatch batch;
    batch.begin();
    font.draw(batch, kLongText, 25, 90, 150, fw::Align::center, true);
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_GE(box.minX, 25);
    EXPECT_LE(box.maxX, 175);
    EXPECT_NEAR((box.minX + box.maxX) / 2.0, 100.0, 3.0);
    EXPECT_NEAR(box.maxY, 89, 1);
    EXPECT_GE(box.height(), static_cast<int>(layout.height));
}

TEST_F(FontTest, LayoutAlignmentAndLineBreaks) {
    fw::BitmapFont font;
    const float single = fw::GlyphLayout(font, "word").width;
    ASSERT_GT(single, 0.0f);
    struct Case {
        const char* name;
        const char* text;
        float width;
        int align;
        bool wrap;
        int lines;
        float firstX;  // of the first line
    };
    const Case cases[] = {
        {"left", "word", 100, fw::Align::left, false, 1, 0.0f},
        {"right", "word", 100, fw::Align::right, false, 1, 100.0f - single},
        {"centre", "word", 100, fw::Align::center, false, 1, (100.0f - single) / 2.0f},
        {"newlines always break", "word\nword\n\nword", 100, fw::Align::left, false, 4, 0.0f},
        {"no wrap keeps one line", kLongText, 100, fw::Align::left, false, 1, 0.0f},
        {"a word wider than the box is cut", "wordwordwordwordword", single * 2.5f,
         fw::Align::left, true, 3, 0.0f},
        {"trailing blanks take no room", "word   ", 100, fw::Align::right, false, 1,
         100.0f - single},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw::GlyphLayout layout(font, c.text, fw::Color::WHITE, c.width, c.align, c.wrap);
        EXPECT_EQ(layout.lineCount(), c.lines);
        ASSERT_FALSE(layout.runs.empty());
        EXPECT_NEAR(layout.runs[0].x, c.firstX, 0.01f);
        for (std::size_t i = 0; i < layout.runs.size(); ++i) {
            EXPECT_NEAR(layout.runs[i].y, -static_cast<float>(i) * font.getLineHeight(), 0.001f);
        }
    }
}

TEST_F(FontTest, ScaleGrowsTheTextAndItsMetrics) {
    fw::BitmapFont font;
    const float width = fw::GlyphLayout(font, "Version 2.4.6").width;
    const float cap = font.getCapHeight();
    font.getData().setScale(2.0f);
    EXPECT_NEAR(fw::GlyphLayout(font, "Version 2.4.6").width, 2.0f * width, 0.01f);
    EXPECT_NEAR(font.getCapHeight(), 2.0f * cap, 0.01f);
    font.setScale(1.0f);
    EXPECT_NEAR(fw::GlyphLayout(font, "Version 2.4.6").width, width, 0.01f);
}

TEST_F(FontTest, NonAsciiTextIsLaidOutByCodePoint) {
    fw::BitmapFont font;
    fw::GlyphLayout layout(font, "Caf\xC3\xA9 \xE2\x82\xAC");  // "Café €"
    ASSERT_EQ(layout.lineCount(), 1);
    EXPECT_EQ(layout.runs[0].glyphs, std::vector<char32_t>({U'C', U'a', U'f', U'\u00E9', U' ', U'\u20AC'}));
    // A cut-off sequence becomes one replacement character.
    fw::GlyphLayout broken(font, "a\xE2\x82");
    EXPECT_EQ(broken.runs[0].glyphs.size(), 2u);
}

// Glyphs fill a small first page, then full-size pages; a first glyph too
// large for the small page gets a full one. Every glyph of a font that placed
// the whole alphabet draws as it does from a font that placed only it: none
// was left out or drawn over by a later one.
TEST_F(FontTest, EveryGlyphKeepsItsPlaceAcrossPages) {
    const fw::Color white = fw::Color::WHITE;
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto placedAll = generate(60, white, white, -1.0f);
    ASSERT_NE(placedAll, nullptr);
    draw(*placedAll, letters, 0, 90);
    for (const char letter : letters) {
        const std::string text(1, letter);
        SCOPED_TRACE(text);
        graphics->clear(fw::Color::BLACK);
        draw(*placedAll, text, 20, 90);
        const fw::Pixmap after = frame();
        graphics->clear(fw::Color::BLACK);
        auto alone = generate(60, white, white, -1.0f);
        draw(*alone, text, 20, 90);
        const fw::Pixmap expected = frame();
        ASSERT_FALSE(krtest::litBox(expected).empty());
        EXPECT_TRUE(after.pixels() == expected.pixels());
    }

    // A glyph wider than the small page, drawn at a fifth of its size.
    auto large = generate(330, white, white, -1.0f);
    ASSERT_NE(large, nullptr);
    large->getData().setScale(0.2f);
    graphics->clear(fw::Color::BLACK);
    draw(*large, "W", 20, 90);
    EXPECT_GT(krtest::litBox(frame()).width(), 40);
}

TEST_F(FontTest, UnreadableFontsAreLoggedAndGiveNoFont) {
    krtest::LogCapture log;
    krtest::TempDir dir;
    krtest::writeFile(dir / "bad.ttf", "not a font");
    for (const std::string name : {"missing.ttf", "bad.ttf"}) {
        SCOPED_TRACE(name);
        fw::FreeTypeFontGenerator generator(fw::FileHandle::absolute((dir / name).string()));
        EXPECT_FALSE(generator.isValid());
        EXPECT_EQ(generator.generateFont({}), nullptr);
    }
    EXPECT_GE(log.messages("FreeTypeFontGenerator").size(), 2u);
}

// A face keeps the bytes it was made from; a generator opened after the file
// changed on disk reads the file as it is now.
TEST_F(FontTest, AFontFileChangedOnDiskIsReadAgainWhileAnOlderFaceLives) {
    krtest::LogCapture log;
    krtest::TempDir dir;
    const std::string path = (dir / "font.ttf").string();
    std::filesystem::copy_file(fontPath(), path);
    fw::FreeTypeFontGenerator first(fw::FileHandle::absolute(path));
    ASSERT_TRUE(first.isValid());
    auto kept = first.generateFont({});
    ASSERT_NE(kept, nullptr);

    krtest::writeFile(dir / "font.ttf", "not a font any more");
    fw::FreeTypeFontGenerator second(fw::FileHandle::absolute(path));
    EXPECT_FALSE(second.isValid());
    EXPECT_FALSE(log.messages("FreeTypeFontGenerator").empty());

    // The older font still draws from its own bytes.
    draw(*kept, "H", 10, 60);
    EXPECT_GT(krtest::litBox(frame()).width(), 0);
}

TEST_F(FontTest, DisposedFontDrawsNothing) {
    fw::BitmapFont font;
    font.dispose();
    EXPECT_FALSE(font.isValid());
    draw(font, "HIH", 20, 60);
    EXPECT_TRUE(krtest::litBox(frame()).empty());
}

}  // namespace
