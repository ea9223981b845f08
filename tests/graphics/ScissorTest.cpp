// The scissor stack on the software renderer: clipping, nesting, empty
// areas, and scissor rectangles computed through a stretched viewport.
#include <gtest/gtest.h>

#include "OffscreenDisplay.h"
#include "framework/gfx/Matrix4.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// The scissor stack is reached through static calls, so it is shared by every test. Clearing it at
// both ends keeps a rectangle left over from one test from clipping the next one.
class ScissorTest : public krtest::OffscreenDisplayTest {
protected:
    void SetUp() override {
        OffscreenDisplayTest::SetUp();
        fw::ScissorStack::clear();
        // A 2 x 2 white texture written into the test's temporary directory. fill() stretches it
        // over the whole display.
        white = std::make_unique<fw::Texture>(krtest::writePng(
            dir / "white.png", 2, 2, [](int, int) { return fw::Color::WHITE; }));
    }
    void TearDown() override {
        fw::ScissorStack::clear();
        OffscreenDisplayTest::TearDown();
    }
    // Covers the whole 64 x 64 display in white.
    void fill() {
        fw::SpriteBatch batch;
        batch.begin();
        batch.draw(*white, 0, 0, 64, 64);
        batch.end();
    }

    krtest::TempDir dir;
    std::unique_ptr<fw::Texture> white;
};

TEST_F(ScissorTest, DrawingIsClippedToTheTopOfTheStack) {
    // A push returns true only when something was actually pushed. The EmptyAreasPushNothing test
    // shows that empty areas return false.
    ASSERT_TRUE(fw::ScissorStack::pushScissors({16, 8, 32, 20}));
    fill();
    // litBox gives the bounds of the lit pixels. With the 16, 8, 32, 20 scissor that is x 16..47
    // and y 8..27, even though fill() covers all 64 x 64 pixels.
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 16);
    EXPECT_EQ(box.minY, 8);
    EXPECT_EQ(box.width(), 32);
    EXPECT_EQ(box.height(), 20);

    // The pop hands back the rectangle that was on top. With the stack empty again, nothing clips,
    // so a second fill lights the full 64-pixel width.
    EXPECT_EQ(fw::ScissorStack::popScissors(), fw::Rectangle(16, 8, 32, 20));
    EXPECT_EQ(fw::ScissorStack::size(), 0u);
    fill();
    EXPECT_EQ(krtest::litBox(frame()).width(), 64);
}

TEST_F(ScissorTest, NestedScissorsIntersect) {
    ASSERT_TRUE(fw::ScissorStack::pushScissors({0, 0, 40, 40}));
    ASSERT_TRUE(fw::ScissorStack::pushScissors({20, 30, 40, 30}));
    // The top of the stack holds the intersection, not the rectangle that was pushed. Outer x
    // 0..40 and y 0..40, inner x 20..60 and y 30..60, give x 20..40 (width 20) and y 30..40
    // (height 10).
    EXPECT_EQ(*fw::ScissorStack::peekScissors(), fw::Rectangle(20, 30, 20, 10));
    fill();
    const krtest::Box inner = krtest::litBox(frame());
    EXPECT_EQ(inner.minX, 20);
    EXPECT_EQ(inner.minY, 30);
    EXPECT_EQ(inner.width(), 20);
    EXPECT_EQ(inner.height(), 10);

    fw::ScissorStack::popScissors();  // back to the outer one
    fill();
    const krtest::Box outer = krtest::litBox(frame());
    EXPECT_EQ(outer.width(), 40);
    EXPECT_EQ(outer.height(), 40);
}

TEST_F(ScissorTest, EmptyAreasPushNothing) {
    struct Case {
        const char* name;
        fw::Rectangle outer;  // pushed first when not empty
        fw::Rectangle area;
    };
    const Case cases[] = {
        {"zero width", {}, {10, 10, 0, 20}},
        {"zero height", {}, {10, 10, 20, 0}},
        {"less than a pixel", {}, {10, 10, 0.4f, 0.4f}},
        {"disjoint from the outer area", {0, 0, 10, 10}, {20, 20, 10, 10}},
        {"only touching the outer area", {0, 0, 10, 10}, {10, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw::ScissorStack::clear();
        graphics->clear(fw::Color::BLACK);
        std::size_t before = 0;
        // A default rectangle has width 0, and this marks the cases that push no outer area first.
        if (c.outer.width > 0) {
            ASSERT_TRUE(fw::ScissorStack::pushScissors(c.outer));
            before = 1;
        }
        // When the area itself is empty, or its intersection with the current top is empty,
        // nothing is pushed and the size stays as it was. In the touching case, outer x 0..10 and
        // area x 10..20 share only the line x = 10, which is zero wide.
        EXPECT_FALSE(fw::ScissorStack::pushScissors(c.area));
        EXPECT_EQ(fw::ScissorStack::size(), before);
        // The clip that was in force stays in force.
        fill();
        const krtest::Box box = krtest::litBox(frame());
        // With no outer area nothing clips, so the fill spans 64 pixels. With the 10 x 10 outer
        // area it spans 10.
        EXPECT_EQ(box.width(), before == 1 ? 10 : 64);
    }
}

TEST_F(ScissorTest, PopWithoutPushIsLogged) {
    krtest::LogCapture log;
    // Popping an empty stack returns a default rectangle and logs under the "ScissorStack" tag.
    EXPECT_EQ(fw::ScissorStack::popScissors(), fw::Rectangle());
    EXPECT_FALSE(log.messages("ScissorStack").empty());
}

TEST_F(ScissorTest, ScissorsFollowAStretchedViewportAndTheBatchTransform) {
    open(400, 226);  // half of the 800 x 452 world each way
    fw::OrthographicCamera camera(400, 226);
    fw::StretchViewport viewport(800, 452, camera);
    // The stretch viewport maps the 800 x 452 world onto the 400 x 226 display, a scale of 0.5
    // each way.
    viewport.update(400, 226, true);
    struct Case {
        const char* name;
        fw::Matrix4 transform;
        fw::Rectangle area;
        fw::Rectangle expected;
    };
    fw::Matrix4 moved;
    moved.translate(100, 50, 0);
    // Identity case: (100, 100, 200, 50) halves to (50, 50, 100, 25). Translated case: the
    // transform first moves (0, 0) to (100, 50), so halving gives (50, 25), and the size 200 x 100
    // becomes 100 x 50.
    const Case cases[] = {
        {"identity", fw::Matrix4(), {100, 100, 200, 50}, {50, 50, 100, 25}},
        {"translated", moved, {0, 0, 200, 100}, {50, 25, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw::Rectangle scissor;
        fw::ScissorStack::calculateScissors(viewport, c.transform, c.area, scissor);
        EXPECT_NEAR(scissor.x, c.expected.x, 0.01);
        EXPECT_NEAR(scissor.y, c.expected.y, 0.01);
        EXPECT_NEAR(scissor.width, c.expected.width, 0.01);
        EXPECT_NEAR(scissor.height, c.expected.height, 0.01);
        // The camera form over the display's drawing viewport agrees.
        fw::Rectangle viaCamera;
        // This is the camera form of the calculation. It must give exactly the same rectangle as
        // the viewport form, with no tolerance.
        fw::ScissorStack::calculateScissors(camera, c.transform, c.area, viaCamera);
        EXPECT_EQ(viaCamera, scissor);
    }
}

TEST_F(ScissorTest, ClippedDrawInWorldUnits) {
    open(400, 226);
    fw::OrthographicCamera camera(400, 226);
    fw::StretchViewport viewport(800, 452, camera);
    viewport.update(400, 226, true);
    fw::SpriteBatch batch;
    batch.setProjectionMatrix(camera.combined);
    batch.begin();
    fw::Rectangle scissor;
    // The world area (200, 100, 100, 60) at half scale becomes screen (100, 50, 50, 30), which is
    // what the lit box is checked against.
    fw::ScissorStack::calculateScissors(viewport, batch.getTransformMatrix(), {200, 100, 100, 60},
                                        scissor);
    // A batch renders queued quads only at a flush. Flushing before the push and again before the
    // pop confines the clip to exactly the one large draw between them.
    batch.flush();
    ASSERT_TRUE(fw::ScissorStack::pushScissors(scissor));
    batch.draw(*white, 0, 0, 800, 452);  // far larger than the clip
    batch.flush();
    fw::ScissorStack::popScissors();
    batch.end();
    const krtest::Box box = krtest::litBox(frame());
    EXPECT_EQ(box.minX, 100);
    EXPECT_EQ(box.minY, 50);
    EXPECT_EQ(box.width(), 50);
    EXPECT_EQ(box.height(), 30);
}

}  // namespace
