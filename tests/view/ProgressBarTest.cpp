// The progress bar: the shown part of its filling, its percentage, and what
// it draws with the packaged images and the loading screen's status font.
#include <gtest/gtest.h>

#include <memory>

#include "ViewFixture.h"
#include "framework/core/Files.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/TextureRegion.h"
#include "view/BasedKRProgressBar.h"

namespace {

// The loading screen's bar and status font colour.
constexpr float kBarX = 160.0f;
constexpr float kBarY = 121.0f;
constexpr std::uint32_t kFontColour = 0xFFE87FFF;

// Every bar here has the loading screen's rectangle: 304 by 21 at (160,121).
std::unique_ptr<BasedKRProgressBar> loadingScreenBar() {
    return std::make_unique<BasedKRProgressBar>(kBarX, kBarY, 304.0f, 21.0f, 0, 0);
}

struct FillCase {
    int done;
    int total;
    int percent;
    const char* text;
    int regionX;      // first column of the knob image shown
    int regionWidth;  // shown and drawn width
};

TEST(BasedKRProgressBar, ShowsThePartOfTheFillingThatMatchesTheRatio) {
    // The cases show the rule. 250 texels follow the ratio and 20 more always show, so 1 of 3
    // gives 20 + 83 = 103, and the region starts at 290 - 103 = 187, at the right-hand end of the
    // knob image. The percentage rounds half up (12.5 gives 13), while texels round to the nearest
    // (31.25 gives 31). Ratios above one or below zero are held at 100 % and 0 %.
    const FillCase cases[] = {
        {0, 5, 0, "0 %", 270, 20},
        {1, 3, 33, "33 %", 187, 103},      // 83.3 texels filled
        {1, 8, 13, "13 %", 239, 51},       // 12.5 rounds up, 31.25 down
        {42, 100, 42, "42 %", 165, 125},
        {57, 200, 29, "29 %", 199, 91},    // 28.5 % rounds up
        {3, 3, 100, "100 %", 20, 270},
        {5, 3, 100, "100 %", 20, 270},     // counters past the total fill the bar, no more
        {-1, 3, 0, "0 %", 270, 20},
    };
    // The packaged images are found through the asset root, so it is set before the bar is made
    // and cleared to empty at the end.
    fw::FileHandle::setAssetRoot(KRSHELL_ASSET_DIR);
    // One bar serves every case, because each update replaces the whole region.
    auto bar = loadingScreenBar();
    for (const FillCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        bar->updateProgressBar(c.done, c.total);
        EXPECT_EQ(bar->getPercent(), c.percent);
        EXPECT_EQ(bar->printPercent(), c.text);
        const fw::TextureRegion& region = bar->getForegroundProgressBar();
        EXPECT_EQ(region.getRegionX(), c.regionX);
        EXPECT_EQ(region.getRegionY(), 0);
        EXPECT_EQ(region.getRegionWidth(), c.regionWidth);
        EXPECT_EQ(region.getRegionHeight(), 11);
    }
    fw::FileHandle::setAssetRoot("");
}

TEST(BasedKRProgressBar, RatioScalesTheReportedSizeAndTheFillingHeight) {
    fw::FileHandle::setAssetRoot(KRSHELL_ASSET_DIR);
    auto bar = loadingScreenBar();
    // The reported size is the knob's 290 by 11 times the ratio. A ratio of 2 gives 580 by 22, and
    // 0.5 gives a height of 5.5, which rounds up to 6.
    EXPECT_EQ(bar->getProgressBarWidth(), 290);
    EXPECT_EQ(bar->getProgressBarHeight(), 11);
    bar->setRatio(2.0f);
    EXPECT_EQ(bar->getProgressBarWidth(), 580);
    EXPECT_EQ(bar->getProgressBarHeight(), 22);
    bar->updateProgressBar(1, 2);
    EXPECT_EQ(bar->getForegroundProgressBar().getRegionHeight(), 22);
    bar->setRatio(0.5f);
    EXPECT_EQ(bar->getProgressBarHeight(), 6);  // 5.5 rounds up
    fw::FileHandle::setAssetRoot("");
}

TEST(BasedKRProgressBar, CutsItsImagesFromThePackagedFiles) {
    fw::FileHandle::setAssetRoot(KRSHELL_ASSET_DIR);
    auto bar = loadingScreenBar();
    // The header is the first 20 texels of its own texture, at full height.
    const fw::TextureRegion& header = bar->getForegroundProgressBarHeader();
    EXPECT_EQ(header.getRegionX(), 0);
    EXPECT_EQ(header.getRegionWidth(), 20);
    ASSERT_NE(header.getTexture(), nullptr);
    EXPECT_EQ(header.getRegionHeight(), header.getTexture()->getHeight());
    EXPECT_NE(header.getTexture(), bar->getForegroundProgressBar().getTexture())
        << "the header has a texture of its own";
    EXPECT_GE(bar->getForegroundProgressBar().getTexture()->getWidth(), 290);
    EXPECT_GE(bar->getForegroundProgressBar().getTexture()->getHeight(), 22);
    EXPECT_GT(bar->getBackgroundProgressBar().getRegionWidth(), 0);
    EXPECT_GT(bar->getShadowProgressBar().getRegionWidth(), 0);
    EXPECT_EQ(bar->getPercent(), 0);
    // 180 is the bar's x of 160 plus the header's 20 units. The drawing tests below find the
    // filling starting there.
    EXPECT_FLOAT_EQ(bar->getAdjustX(), 180.0f);
    fw::FileHandle::setAssetRoot("");
}

class ProgressBarDrawTest : public viewtest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        bar = loadingScreenBar();
        // The loading screen's status font.
        fw::FreeTypeFontGenerator generator(fw::FileHandle::internal("shell/fonts/days.ttf"));
        // These settings match the loading screen's status font: size 17, with fill and border
        // both FFE87F.
        fw::FreeTypeFontParameter parameter;
        parameter.size = 17;
        parameter.color = fw::Color::valueOf("FFE87F");
        parameter.borderColor = fw::Color::valueOf("FFE87F");
        parameter.borderWidth = -1;
        parameter.minFilter = fw::TextureFilter::Nearest;
        parameter.magFilter = fw::TextureFilter::Linear;
        font = generator.generateFont(parameter);
        ASSERT_NE(font, nullptr);
        // The generator is disposed as soon as the font has been made; the font stays usable until
        // TearDown.
        generator.dispose();
    }
    void TearDown() override {
        // The bar and the font are disposed before the fixture's own TearDown runs.
        bar->dispose();
        font->dispose();
        ViewTest::TearDown();
    }

    // Draws one frame holding only the bar and returns its pixels.
    fw::Pixmap draw(fw::BitmapFont* withFont, int done, int total) {
        beginFrame();
        bar->drawProgressBar(*batch, withFont, done, total);
        batch->end();
        return frame();
    }
    // Pixels of the status font's colour where the percentage goes.
    static int textPixels(const fw::Pixmap& pixels) {
        return viewtest::countNear(pixels, kFontColour, 12, 300, 118, 360, 142);
    }
    // The knob image's texel at (column, row from the top).
    std::uint32_t knobTexel(int column, int row) {
        // The PNG is loaded again on each call. A failed load is reported and yields 0.
        auto knob = fw::Pixmap::load(fw::FileHandle::internal("progress_knob.png"));
        EXPECT_TRUE(knob.isOk());
        return knob.isOk() ? knob->getPixel(column, row) : 0;
    }

    std::unique_ptr<BasedKRProgressBar> bar;
    std::unique_ptr<fw::BitmapFont> font;
};

TEST_F(ProgressBarDrawTest, EmptyTotalDrawsTheTrackAndShadowOnly) {
    // The first update sets 33 %. Drawing with a total of 0 shows only the track and shadow and
    // leaves that percentage as it was, so an empty total never resets it.
    bar->updateProgressBar(1, 3);
    const fw::Pixmap pixels = draw(font.get(), 0, 0);
    EXPECT_EQ(bar->getPercent(), 33) << "the last percentage is kept";
    EXPECT_EQ(textPixels(pixels), 0);
    // Nothing above the track or below the shadow.
    const viewtest::Box lit = viewtest::boxOf(pixels, 0x000000FF, 4, false);
    // Lit rows run from the track's top at 101 to the shadow's bottom at 141.
    EXPECT_GE(lit.minY, 101);
    EXPECT_LE(lit.maxY, 141);
    viewtest::expectMatchesGolden(pixels, "progress-bar-empty");
}

TEST_F(ProgressBarDrawTest, OneThirdFillsFromTheLeftWithThePercentage) {
    const fw::Pixmap pixels = draw(font.get(), 1, 3);
    EXPECT_GT(textPixels(pixels), 10) << "\"33 %\" drawn at (305, 137)";
    // The filling runs from x 180 for 103 units on rows 126-136; its
    // texels land there unscaled.
    const int row = 130;
    // Screen rows count upward but image rows count downward: row 130 is 6 below the filling's top
    // at 136, so it shows texel row 6. Columns map one to one from regionX 187, so x 181 shows
    // column 188 and x 250 shows 187 + 70 = 257.
    const int texelRow = 136 - row;
    EXPECT_TRUE(viewtest::rgbNear(viewtest::pixelAt(pixels, 181, row), knobTexel(188, texelRow), 3));
    EXPECT_TRUE(viewtest::rgbNear(viewtest::pixelAt(pixels, 250, row), knobTexel(257, texelRow), 3));
    // x 290 lies past the filling's end at 180 + 103 = 283, on the track, so it must differ
    // clearly from the filling's colour.
    EXPECT_FALSE(viewtest::rgbNear(viewtest::pixelAt(pixels, 290, row),
                                   viewtest::pixelAt(pixels, 250, row), 40))
        << "the track shows right of the filling";
    viewtest::expectMatchesGolden(pixels, "progress-bar-33");
}

TEST_F(ProgressBarDrawTest, DoneEqualsTotalFillsTheTrack) {
    const fw::Pixmap pixels = draw(font.get(), 8, 8);
    EXPECT_EQ(bar->getPercent(), 100);
    const int row = 130;
    const int texelRow = 136 - row;
    // At 100 % the region starts at column 20, so x 181 shows column 21 and x 440 shows 20 + 260 =
    // 280.
    EXPECT_TRUE(viewtest::rgbNear(viewtest::pixelAt(pixels, 181, row), knobTexel(21, texelRow), 3));
    EXPECT_TRUE(viewtest::rgbNear(viewtest::pixelAt(pixels, 440, row), knobTexel(280, texelRow), 3));
    viewtest::expectMatchesGolden(pixels, "progress-bar-100");
}

TEST_F(ProgressBarDrawTest, WithoutAFontNoTextIsDrawn) {
    const fw::Pixmap withText = draw(font.get(), 8, 8);
    // A null font and the overload without a font must give identical pixels, and neither may show
    // text.
    const fw::Pixmap plainOverload = draw(nullptr, 8, 8);
    beginFrame();
    bar->drawProgressBar(*batch, 8, 8);
    batch->end();
    const fw::Pixmap threeArguments = frame();

    EXPECT_GT(textPixels(withText), 10);
    EXPECT_EQ(textPixels(plainOverload), 0);
    EXPECT_EQ(textPixels(threeArguments), 0);
    EXPECT_EQ(plainOverload.pixels(), threeArguments.pixels());
}

TEST_F(ProgressBarDrawTest, DrawsNothingAfterDispose) {
    bar->dispose();
    // After dispose the bar's images are gone. The font still belongs to the test, so the
    // percentage can still appear right of x 300.
    const fw::Pixmap pixels = draw(font.get(), 1, 3);
    const viewtest::Box lit = viewtest::boxOf(pixels, 0x000000FF, 4, false, 0, 300);
    // Only the text, which belongs to the font, is left.
    EXPECT_GE(lit.minX, 300);
}

}  // namespace
