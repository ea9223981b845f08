// The stage as the input processor: touches mapped through its viewport,
// clicks only for touches that begin and end on an actor.
#include <gtest/gtest.h>

#include "OffscreenDisplay.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"

namespace {

// A 100 x 100 world stretched over a 200 x 200 display.
class StageTest : public krtest::OffscreenDisplayTest {
protected:
    // The world is 100 x 100 on a 200 x 200 display, so one world unit is two pixels. The viewport
    // is updated before the stage is built on it. The button covers world x 10..40 and y 10..30,
    // and each of its clicks adds one to `clicks`.
    void SetUp() override {
        open(200, 200);
        viewport = std::make_unique<fw::StretchViewport>(100.0f, 100.0f);
        viewport->update(200, 200, true);
        stage = std::make_unique<fw::Stage>(*viewport);
        button = addButton(10, 10, 30, 20, clicks);
    }

    // The listener holds `counter` by reference, so the counter must live as long as the stage can
    // fire clicks: either a fixture member or a local in the test body. The actor is returned so
    // that tests can still reach it after it leaves the stage.
    std::shared_ptr<fw::Actor> addButton(float x, float y, float w, float h, int& counter) {
        auto actor = std::make_shared<fw::Actor>();
        actor->setBounds(x, y, w, h);
        actor->addListener(std::make_shared<fw::ClickListener>(
            [&counter](fw::InputEvent&, float, float) { ++counter; }));
        stage->addActor(actor);
        return actor;
    }

    // World point -> display pixel (origin top-left).
    static int sx(float worldX) { return static_cast<int>(worldX * 2.0f); }
    // The y axis is flipped because pixel row 0 is the top of the display. For example, world y 20
    // gives 200 - 1 - 40 = 159.
    static int sy(float worldY) { return 200 - 1 - static_cast<int>(worldY * 2.0f); }

    // Uses pointer 0 and button 0 with no drag between, so the click depends only on where the
    // touch went down and where it came up.
    void tap(float downX, float downY, float upX, float upY) {
        stage->touchDown(sx(downX), sy(downY), 0, 0);
        stage->touchUp(sx(upX), sy(upY), 0, 0);
    }

    std::unique_ptr<fw::StretchViewport> viewport;
    std::unique_ptr<fw::Stage> stage;
    std::shared_ptr<fw::Actor> button;
    int clicks = 0;
};

// Pixel (40, 159) comes back as world (20, 20), through the halving scale and the y flip.
TEST_F(StageTest, TouchesAreMappedThroughTheViewport) {
    const fw::Vector2 p = stage->screenToStageCoordinates({40.0f, 159.0f});
    EXPECT_NEAR(p.x, 20.0f, 0.01f);
    EXPECT_NEAR(p.y, 20.0f, 0.01f);
    // hit takes stage coordinates, not pixels. (20, 20) lies inside the button, and (50, 50) lies
    // outside every actor.
    EXPECT_EQ(stage->hit(20, 20, true), button.get());
    EXPECT_EQ(stage->hit(50, 50, true), nullptr);
}

TEST_F(StageTest, ClickOnlyWhenTheTouchBeginsAndEndsOnTheActor) {
    struct Case {
        const char* name;
        float downX, downY, upX, upY;
        int clicks;
    };
    // With the button spanning x 10..40, the last case lifts at x 41, one unit past the right
    // edge, and must not click.
    const Case cases[] = {
        {"began and ended inside", 20, 20, 25, 15, 1},
        {"began outside, ended inside", 60, 60, 20, 20, 0},
        {"began inside, ended outside", 20, 20, 60, 60, 0},
        {"began and ended outside", 60, 60, 61, 61, 0},
        {"ended just past the right edge", 20, 20, 41, 20, 0},
    };
    for (const Case& c : cases) {
        // The fixture is shared by every case, so `clicks` is reset each time, and the trace names
        // the failing case.
        SCOPED_TRACE(c.name);
        clicks = 0;
        tap(c.downX, c.downY, c.upX, c.upY);
        EXPECT_EQ(clicks, c.clicks);
    }
}

TEST_F(StageTest, EachClickRunsTheListenerOnce) {
    tap(20, 20, 20, 20);
    tap(20, 20, 20, 20);
    EXPECT_EQ(clicks, 2);
    // A touch up without a touch down clicks nothing.
    stage->touchUp(sx(20), sy(20), 0, 0);
    EXPECT_EQ(clicks, 2);
}

// Leaving the actor during a drag does not cancel the click. Only the touch-down and touch-up
// positions decide it.
TEST_F(StageTest, DraggingOutAndBackStillClicks) {
    stage->touchDown(sx(20), sy(20), 0, 0);
    stage->touchDragged(sx(80), sy(80), 0);
    stage->touchDragged(sx(22), sy(22), 0);
    stage->touchUp(sx(22), sy(22), 0, 0);
    EXPECT_EQ(clicks, 1);
}

// Three phases in turn: disabled before the touch, disabled between down and up, and removed from
// the stage between down and up. Each phase turns touch back on first, so only the change under
// test stops the click.
TEST_F(StageTest, UntouchableOrRemovedActorsDoNotClick) {
    button->setTouchable(fw::Touchable::disabled);
    tap(20, 20, 20, 20);
    EXPECT_EQ(clicks, 0);

    // Made untouchable between down and up.
    button->setTouchable(fw::Touchable::enabled);
    stage->touchDown(sx(20), sy(20), 0, 0);
    button->setTouchable(fw::Touchable::disabled);
    stage->touchUp(sx(20), sy(20), 0, 0);
    EXPECT_EQ(clicks, 0);

    // Taken off the stage between down and up.
    button->setTouchable(fw::Touchable::enabled);
    stage->touchDown(sx(20), sy(20), 0, 0);
    // remove reports true here because the button was on a stage, and afterwards it no longer
    // points to one.
    EXPECT_TRUE(button->remove());
    EXPECT_EQ(button->getStage(), nullptr);
    stage->touchUp(sx(20), sy(20), 0, 0);
    EXPECT_EQ(clicks, 0);
}

TEST_F(StageTest, TheTopmostActorTakesTheTouch) {
    int topClicks = 0;
    // This actor covers the whole world and was added after the button, so the hit test finds it
    // first and the button below gets nothing.
    addButton(0, 0, 100, 100, topClicks);  // added last: on top of the button
    tap(20, 20, 20, 20);
    EXPECT_EQ(topClicks, 1);
    EXPECT_EQ(clicks, 0);
}

// The touch calls take x, y, pointer and button, in that order. The first pair differs only in the
// button and the second pair only in the pointer.
TEST_F(StageTest, OtherButtonsAndPointersAreKeptApart) {
    // The secondary mouse button does not click.
    stage->touchDown(sx(20), sy(20), 0, 1);
    stage->touchUp(sx(20), sy(20), 0, 1);
    EXPECT_EQ(clicks, 0);
    // A second finger lifting elsewhere does not end the first finger's touch.
    stage->touchDown(sx(20), sy(20), 0, 0);
    stage->touchDown(sx(80), sy(80), 1, 0);
    stage->touchUp(sx(20), sy(20), 1, 0);
    EXPECT_EQ(clicks, 0);
    // Only pointer 0 coming up ends the touch that pointer 0 began, and that is when the button
    // clicks.
    stage->touchUp(sx(20), sy(20), 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(StageTest, ListenersCanBeReplaced) {
    // This is a reference to the actor's own list, so it follows the removal and addition below.
    const auto& listeners = button->getListeners();
    ASSERT_EQ(listeners.size(), 1u);
    // Adding a listener that is already attached is refused and reports false.
    EXPECT_FALSE(button->addListener(listeners.front()));  // already attached
    EXPECT_TRUE(button->removeListener(listeners.front().get()));
    int replaced = 0;
    button->addListener(std::make_shared<fw::ClickListener>(
        [&replaced](fw::InputEvent&, float, float) { ++replaced; }));
    tap(20, 20, 20, 20);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(replaced, 1);
}

// The touch goes down at (20, 20) and up at (25, 15). Against the button's origin (10, 10) the
// reported position is (15, 5), so the position is taken at touch-up and made relative to the
// actor. The 0.5 tolerance allows for pixel rounding.
TEST_F(StageTest, ClickPositionIsRelativeToTheActor) {
    float clickX = -1;
    float clickY = -1;
    button->clearListeners();
    button->addListener(std::make_shared<fw::ClickListener>([&](fw::InputEvent& e, float x, float y) {
        clickX = x;
        clickY = y;
        // The event names the button as the actor whose listener is running.
        EXPECT_EQ(e.listenerActor, button.get());
    }));
    tap(20, 20, 25, 15);
    EXPECT_NEAR(clickX, 15.0f, 0.5f);
    EXPECT_NEAR(clickY, 5.0f, 0.5f);
}

// Input forwards touches to whatever processor is set and tracks isTouched itself. Once the
// processor is cleared, touches still arrive but reach no stage, so the count stays at 1.
TEST_F(StageTest, TheApplicationFeedsTheInputProcessor) {
    fw::Input input;
    input.setInputProcessor(stage.get());
    input.touchDown(sx(20), sy(20), 0, 0);
    EXPECT_TRUE(input.isTouched());
    input.touchUp(sx(20), sy(20), 0, 0);
    EXPECT_FALSE(input.isTouched());
    EXPECT_EQ(clicks, 1);
    input.setInputProcessor(nullptr);
    input.touchDown(sx(20), sy(20), 0, 0);
    input.touchUp(sx(20), sy(20), 0, 0);
    EXPECT_EQ(clicks, 1);
}

// The actors have bounds and listeners but nothing to draw, so the frame has no lit pixels.
// dispose empties the stage and detaches its actors.
TEST_F(StageTest, DrawingAStageOfTouchAreasDrawsNothing) {
    stage->act(0.016f);
    stage->draw();
    EXPECT_TRUE(krtest::litBox(frame()).empty());
    stage->dispose();
    EXPECT_TRUE(stage->getActors().empty());
    EXPECT_EQ(button->getStage(), nullptr);
}

}  // namespace
