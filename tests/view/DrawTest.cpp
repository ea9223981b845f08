// The drawable family: views and sprites as rectangles with borrowed parents
// and children, and the clipped draw on the offscreen display.
#include <gtest/gtest.h>

#include <memory>

#include "ViewFixture.h"
#include "framework/core/Files.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/Sprite.h"
#include "framework/gfx/Texture.h"
#include "tests/support/Colors.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "view/BasedKRSprite.h"
#include "view/BasedKRView.h"

namespace {

using krtest::kBlue;
using krtest::kRed;
using krtest::kWhite;

using viewtest::Box;

// addChild keeps each child by address, in call order, and leaves the child's parent unset. Here a
// parent is recorded only through setParent, and passing nullptr clears it.
TEST(BasedKRView, HoldsItsValuesAndBorrowsChildrenWithoutParentingThem) {
    BasedKRView view(1.5f, 2.5f, 30.0f, 40.0f, 7, 3);
    EXPECT_EQ(view.getX(), 1.5f);
    EXPECT_EQ(view.getY(), 2.5f);
    EXPECT_EQ(view.getWidth(), 30.0f);
    EXPECT_EQ(view.getHeight(), 40.0f);
    EXPECT_EQ(view.getZOrder(), 7);
    EXPECT_EQ(view.getType(), 3);
    EXPECT_EQ(view.getParent(), nullptr);
    EXPECT_FALSE(view.hasChildren());

    BasedKRSprite first(0, 0, 1, 1, 0, 0);
    BasedKRView second(0, 0, 1, 1, 0, 0);
    view.addChild(first);
    view.addChild(second);
    ASSERT_TRUE(view.hasChildren());
    ASSERT_EQ(view.getChildren().size(), 2u);
    EXPECT_EQ(view.getChildren()[0], &first);
    EXPECT_EQ(view.getChildren()[1], &second);
    EXPECT_EQ(first.getParent(), nullptr);
    EXPECT_EQ(second.getParent(), nullptr);

    first.setParent(&view);
    EXPECT_EQ(first.getParent(), &view);
    first.setParent(nullptr);
    EXPECT_EQ(first.getParent(), nullptr);
}

TEST(BasedKRSprite, HoldsItsValues) {
    BasedKRSprite sprite(-4.0f, 8.0f, 16.0f, 32.0f, -1, 9);
    EXPECT_EQ(sprite.getX(), -4.0f);
    EXPECT_EQ(sprite.getY(), 8.0f);
    EXPECT_EQ(sprite.getWidth(), 16.0f);
    EXPECT_EQ(sprite.getHeight(), 32.0f);
    EXPECT_EQ(sprite.getZOrder(), -1);
    EXPECT_EQ(sprite.getType(), 9);
    EXPECT_EQ(sprite.getParent(), nullptr);
}

// SetUp stores the fixture's viewport in the static BasedKRDraw::viewport, which every clipped
// draw reads. Tests that replace or clear the viewport set the static themselves.
class ClippedDrawTest : public viewtest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        white = load("white.png", fw::Color::WHITE);
        BasedKRDraw::viewport = viewport.get();
    }

    // Writes a 4 by 4 PNG of one colour into the temporary folder and loads it as a texture. A
    // failed write is reported, but the texture is still returned.
    std::unique_ptr<fw::Texture> load(const std::string& name, const fw::Color& colour) {
        fw::Pixmap pixmap(4, 4);
        pixmap.fill(colour);
        const auto file = fw::FileHandle::absolute((dir / name).string());
        EXPECT_TRUE(pixmap.writePng(file).isOk());
        return std::make_unique<fw::Texture>(file);
    }

    krtest::TempDir dir;
    std::unique_ptr<fw::Texture> white;
};

// One clipped draw of a white rectangle between a red picture drawn before
// it and a blue one drawn after it, all outside the parent: the red and the
// blue must come out whole whatever the clipped draw did to the scissor. All
// three use one texture (tinted), so only the clipped draw itself flushes.
struct ClipCase {
    const char* name;
    fw::Rectangle parent;
    fw::Rectangle child;
    Box drawn;        // the white pixels (empty: nothing drawn)
    int flushes;      // display draw calls before the batch ends
};

TEST_F(ClippedDrawTest, ClipsToTheParentOnlyWhenTheChildCrossesIt) {
    // Worked numbers: the parent (100,100,200,100) covers x 100..299 and y 100..199. A child at x
    // 250 of width 51 ends at 301, one unit past the edge, so it is cut to 250..299. A child at x
    // 300 only touches that edge and draws nothing. Boxes are inclusive, so a 20-unit child at 10
    // gives 10..29. Only the crossing cases cost two display draw calls.
    const ClipCase cases[] = {
        {"inside", {0, 0, 100, 100}, {10, 10, 20, 20}, {10, 10, 29, 29}, 0},
        {"one unit over the right edge", {100, 100, 200, 100}, {250, 150, 51, 20},
         {250, 150, 299, 169}, 2},
        {"over the left and bottom edges", {100, 100, 200, 100}, {90, 90, 30, 30},
         {100, 100, 119, 119}, 2},
        {"covering the parent", {100, 100, 200, 100}, {50, 50, 400, 300},
         {100, 100, 299, 199}, 2},
        {"left edge on the parent's right edge", {100, 100, 200, 100}, {300, 150, 20, 20}, {}, 0},
        {"right edge on the parent's left edge", {100, 100, 200, 100}, {80, 150, 20, 20}, {}, 0},
        {"bottom edge on the parent's top edge", {100, 100, 200, 100}, {150, 200, 20, 20}, {}, 0},
        {"top edge on the parent's bottom edge", {100, 100, 200, 100}, {150, 80, 20, 20}, {}, 0},
        {"far away", {100, 100, 200, 100}, {600, 300, 20, 20}, {}, 0},
    };
    // Each case gets a fresh parent and frame, and the scissor stack must be empty again straight
    // after the clipped draw.
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        BasedKRView parent(c.parent.x, c.parent.y, c.parent.width, c.parent.height, 0, 0);

        beginFrame();
        batch->setColor(fw::Color::RED);
        // The red and blue pictures at x 700 lie outside every parent in the table, so they are
        // never clipped.
        batch->draw(*white, 700, 10, 20, 20);
        batch->setColor(fw::Color::WHITE);
        BasedKRDraw::draw(*batch, &camera, *white, c.child.x, c.child.y, c.child.width,
                          c.child.height, &parent);
        // Both checks run before end(), so a scissor left on the stack or an extra flush is caught
        // while the batch is still open.
        EXPECT_EQ(fw::ScissorStack::size(), 0u);
        EXPECT_EQ(batch->renderCalls(), c.flushes);
        batch->setColor(fw::Color::BLUE);
        batch->draw(*white, 700, 400, 20, 20);
        batch->setColor(fw::Color::WHITE);
        batch->end();

        const fw::Pixmap pixels = frame();
        const Box drawn = viewtest::boxOf(pixels, kWhite, 8);
        EXPECT_EQ(drawn.empty(), c.drawn.empty());
        if (!c.drawn.empty()) {
            EXPECT_EQ(drawn.minX, c.drawn.minX);
            EXPECT_EQ(drawn.minY, c.drawn.minY);
            EXPECT_EQ(drawn.maxX, c.drawn.maxX);
            EXPECT_EQ(drawn.maxY, c.drawn.maxY);
        }
        const Box before = viewtest::boxOf(pixels, kRed, 8);
        const Box after = viewtest::boxOf(pixels, kBlue, 8);
        // 20 by 20 makes 400 pixels; fewer would mean the clipped draw's scissor also cut this
        // picture.
        EXPECT_EQ(before.width() * before.height(), 400) << "the picture drawn before";
        EXPECT_EQ(after.width() * after.height(), 400) << "the picture drawn after";
    }
}

TEST_F(ClippedDrawTest, WithoutAParentDrawsPlainly) {
    beginFrame();
    // With a null parent the draw goes straight into the batch, with no scissor and no flush, and
    // comes out whole at (700,10), 30 by 20.
    BasedKRDraw::draw(*batch, &camera, *white, 700, 10, 30, 20, nullptr);
    EXPECT_EQ(batch->renderCalls(), 0);
    batch->end();
    const Box drawn = viewtest::boxOf(frame(), kWhite, 8);
    EXPECT_EQ(drawn.minX, 700);
    EXPECT_EQ(drawn.minY, 10);
    EXPECT_EQ(drawn.width(), 30);
    EXPECT_EQ(drawn.height(), 20);
}

TEST_F(ClippedDrawTest, AZeroWidthParentDrawsNothingAndLeavesTheStackAsItWas) {
    BasedKRView parent(200, 100, 0, 100, 0, 0);
    beginFrame();
    // A whole-screen scissor is pushed first. After the draw against a parent with no width, the
    // stack must still hold exactly that entry, unchanged, and the child at 190..209 must not
    // show.
    ASSERT_TRUE(fw::ScissorStack::pushScissors({0, 0, 800, 452}));
    BasedKRDraw::draw(*batch, &camera, *white, 190, 120, 20, 20, &parent);
    EXPECT_EQ(fw::ScissorStack::size(), 1u);
    EXPECT_EQ(*fw::ScissorStack::peekScissors(), fw::Rectangle(0, 0, 800, 452));
    batch->end();
    // The test's own scissor is popped after end(), so the stack is empty for the next test.
    fw::ScissorStack::popScissors();
    EXPECT_TRUE(viewtest::boxOf(frame(), kWhite, 8).empty());
}

// The scissor comes from the viewport: on a display half the size of the
// virtual screen the parent's rectangle still bounds the picture.
TEST_F(ClippedDrawTest, TheScissorFollowsTheViewportScale) {
    // The display is 400 by 226, half of 800 by 452. BasedKRDraw::viewport holds a raw pointer, so
    // it is set again after openDisplay. The child 250..349 is cut at the parent's 299; at half
    // scale 250 and 299 become 125 and 149, y 150 becomes 75 and the height of 20 becomes 10.
    openDisplay(400, 226);
    BasedKRDraw::viewport = viewport.get();
    BasedKRView parent(100, 100, 200, 100, 0, 0);
    beginFrame();
    BasedKRDraw::draw(*batch, &camera, *white, 250, 150, 100, 20, &parent);
    batch->end();
    const Box drawn = viewtest::boxOf(frame(), kWhite, 8);
    EXPECT_EQ(drawn.minX, 125);
    EXPECT_EQ(drawn.maxX, 149);
    EXPECT_EQ(drawn.minY, 75);
    EXPECT_EQ(drawn.height(), 10);
}

// A sprite is drawn as its region at the rectangle: its own position,
// scale and colour do not apply.
TEST_F(ClippedDrawTest, DrawsASpriteAsItsRegionStretchedToTheRectangle) {
    // The sprite's position, scale and green colour are set so that any use of them would show in
    // the frame.
    fw::Sprite sprite(*white);
    sprite.setPosition(500, 300);
    sprite.setScale(3.0f);
    sprite.setColor(fw::Color::GREEN);
    BasedKRView parent(100, 100, 200, 100, 0, 0);

    beginFrame();
    BasedKRDraw::draw(*batch, &camera, sprite, 280, 120, 40, 30, &parent);
    BasedKRDraw::draw(*batch, &camera, sprite, 10, 10, 40, 30, nullptr);
    batch->end();

    const fw::Pixmap pixels = frame();
    // The clipped draw at x 280, width 40, is cut at the parent's right edge to 280..299. Its
    // height of 30 is kept, because 120..149 lies inside 100..199.
    const Box clipped = viewtest::boxOf(pixels, kWhite, 8, true, 100);
    EXPECT_EQ(clipped.minX, 280);
    EXPECT_EQ(clipped.maxX, 299);
    EXPECT_EQ(clipped.minY, 120);
    EXPECT_EQ(clipped.height(), 30);
    // The unclipped draw at (10,10) keeps its full 40 by 30.
    const Box plain = viewtest::boxOf(pixels, kWhite, 8, true, 0, 99);
    EXPECT_EQ(plain.minX, 10);
    EXPECT_EQ(plain.width(), 40);
    EXPECT_EQ(plain.height(), 30);
    // 0x00FF00FF is the sprite's green.
    EXPECT_TRUE(viewtest::boxOf(pixels, 0x00FF00FF, 8).empty()) << "the sprite's colour was used";
}

TEST_F(ClippedDrawTest, WithoutAViewportAClippedDrawIsLoggedAndSkipped) {
    // With no viewport, the draw that crosses the parent (250..349 past 299) is logged and
    // dropped. The one at 110..119 lies inside and still goes through, so it is the only white box
    // in the frame.
    BasedKRDraw::viewport = nullptr;
    krtest::LogCapture log;
    BasedKRView parent(100, 100, 200, 100, 0, 0);
    beginFrame();
    BasedKRDraw::draw(*batch, &camera, *white, 250, 150, 100, 20, &parent);
    // A picture inside its parent needs no viewport.
    BasedKRDraw::draw(*batch, &camera, *white, 110, 110, 10, 10, &parent);
    batch->end();
    EXPECT_TRUE(log.contains("BasedKRDraw: clipped draw without a viewport"));
    const Box drawn = viewtest::boxOf(frame(), kWhite, 8);
    EXPECT_EQ(drawn.minX, 110);
    EXPECT_EQ(drawn.width(), 10);
}

}  // namespace
