// The message box: where the board, the text and the OK button go, how its
// text wraps, and how its OK button answers touches on a stage.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ViewFixture.h"
#include "framework/core/Files.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/Stage.h"
#include "tests/support/Colors.h"
#include "tests/support/TempDir.h"
#include "view/ShowMessage.h"

namespace {

using krtest::kWhite;

// Flat colours for the test's board and button images, so each can be told apart from the other
// and from the white text.
constexpr std::uint32_t kBoardColour = 0x2040A0FF;
constexpr std::uint32_t kButtonColour = 0x20C040FF;

class ShowMessageTest : public viewtest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The stage shares the fixture's viewport and batch, and the box puts its OK button area
        // on it.
        stage = std::make_unique<fw::Stage>(*viewport, *batch);
    }
    void TearDown() override {
        // The box is destroyed before the stage, because it removes its area from the stage as it
        // goes. The asset root then points back at the packaged folder for later tests.
        box.reset();
        stage.reset();
        fw::FileHandle::setAssetRoot(KRSHELL_ASSET_DIR);
        ViewTest::TearDown();
    }

    // A box whose board and button are plain rectangles of these sizes. The
    // box loads them when it first has a message, so they stay the assets
    // for the rest of the test.
    void makeBox(int boardWidth, int boardHeight, int buttonWidth, int buttonHeight) {
        writeImage("dialog-box.png", boardWidth, boardHeight, kBoardColour);
        writeImage("ok-button.png", buttonWidth, buttonHeight, kButtonColour);
        // With the asset root on the temporary folder, the box finds these two images instead of
        // the packaged ones.
        fw::FileHandle::setAssetRoot(assets.str());
        box = std::make_unique<ShowMessage>(*stage);
    }
    void writeImage(const std::string& name, int width, int height, std::uint32_t rgba) {
        fw::Pixmap pixmap(width, height);
        pixmap.fill(fw::Color::fromRgba8888(rgba));
        ASSERT_TRUE(pixmap.writePng(fw::FileHandle::absolute((assets / name).string())).isOk());
    }
    fw::Pixmap drawBox() {
        beginFrame();
        box->draw(*batch, font);
        batch->end();
        return frame();
    }
    // A tap on the virtual screen at (x, y), y from the bottom.
    bool tap(float x, float y) {
        // Stage input counts y down from the top, so y is flipped against the 452-high world:
        // (400,176) becomes (400,276).
        const int screenX = static_cast<int>(x);
        const int screenY = viewtest::kWorldHeight - static_cast<int>(y);
        const bool down = stage->touchDown(screenX, screenY, 0, 0);
        const bool up = stage->touchUp(screenX, screenY, 0, 0);
        // True when the stage handled either half of the tap.
        return down || up;
    }
    // Each click adds one to the caller's counter, which the lambda holds by reference.
    std::shared_ptr<fw::ClickListener> countingListener(int& clicks) {
        return std::make_shared<fw::ClickListener>(
            [&clicks](fw::InputEvent&, float, float) { ++clicks; });
    }

    krtest::TempDir assets;
    std::unique_ptr<fw::Stage> stage;
    std::unique_ptr<ShowMessage> box;
    fw::BitmapFont font;  // the framework's default font, white, as the loading screen passes
};

TEST_F(ShowMessageTest, CentresTheBoardAndPlacesTextAndButton) {
    // For a 500 by 300 board, x is (800 - 500) / 2 = 150 and y is (452 - 300) / 2 = 76. The 120 by
    // 50 button is centred the same way, then lowered by 50: x 340, y (452 - 50) / 2 - 50 = 151.
    makeBox(500, 300, 120, 50);
    box->setMessage("HELLO");
    const fw::Pixmap pixels = drawBox();

    const viewtest::Box board = viewtest::boxOf(pixels, kBoardColour, 4);
    EXPECT_EQ(board.minX, 150);
    EXPECT_EQ(board.minY, 76);
    EXPECT_EQ(board.width(), 500);
    EXPECT_EQ(board.height(), 300);

    const viewtest::Box button = viewtest::boxOf(pixels, kButtonColour, 4);
    EXPECT_EQ(button.minX, 340);
    EXPECT_EQ(button.minY, 151);
    EXPECT_EQ(button.width(), 120);
    EXPECT_EQ(button.height(), 50);
    const fw::Actor& area = *box->getOkButtonArea();
    EXPECT_EQ(area.getX(), 340.0f);
    EXPECT_EQ(area.getY(), 151.0f);
    EXPECT_EQ(area.getWidth(), 120.0f);
    EXPECT_EQ(area.getHeight(), 50.0f);
    // The button area stays off the stage until a listener is set.
    EXPECT_FALSE(area.hasStage());

    // Capitals whose top is at y 226, centred in the 400 units from x 200.
    const viewtest::Box text = viewtest::boxOf(pixels, kWhite, 100);
    ASSERT_FALSE(text.empty());
    EXPECT_NEAR(text.maxY, 225, 1);
    EXPECT_NEAR(text.centreX(), 400.0f, 2.0f);
}

TEST_F(ShowMessageTest, HalvesOddSizesByTruncating) {
    makeBox(501, 301, 121, 51);
    box->setMessage("x");
    const viewtest::Box board = viewtest::boxOf(drawBox(), kBoardColour, 4);
    EXPECT_EQ(board.minX, 149);  // (800 - 501) / 2
    EXPECT_EQ(board.minY, 75);   // (452 - 301) / 2
    EXPECT_EQ(box->getOkButtonArea()->getX(), 339.0f);  // (800 - 121) / 2
    EXPECT_EQ(box->getOkButtonArea()->getY(), 150.0f);  // (452 - 51) / 2 - 50
}

TEST_F(ShowMessageTest, WrapsLongTextIntoCentredLines) {
    makeBox(500, 300, 120, 50);
    box->setMessage(
        "Downloading the game files failed. Please check the network connection and press OK "
        "to try again.");
    const fw::Pixmap pixels = drawBox();

    const viewtest::Box text = viewtest::boxOf(pixels, kWhite, 100);
    ASSERT_FALSE(text.empty());
    // Wrapped lines stay within x 200..599 and start at the same top as a single line.
    EXPECT_GE(text.minX, 200);
    EXPECT_LE(text.maxX, 599);
    EXPECT_NEAR(text.maxY, 225, 1);
    const int lineHeight = static_cast<int>(font.getLineHeight());
    EXPECT_GT(text.height(), lineHeight) << "two lines or more";

    // Each line is centred on x 400.
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        const int top = 225 - line * lineHeight;
        const viewtest::Box row =
            viewtest::boxOf(pixels, kWhite, 100, true, top - lineHeight + 4, top);
        ASSERT_FALSE(row.empty());
        // A width above 100 means the band holds a real line of text.
        EXPECT_GT(row.width(), 100);
        EXPECT_NEAR(row.centreX(), 400.0f, 4.0f);
    }
}

TEST_F(ShowMessageTest, DrawsNothingWithoutAMessage) {
    makeBox(500, 300, 120, 50);
    // The frame must stay unlit both before any message and after setMessage(std::nullopt) clears
    // one.
    const viewtest::Box lit = viewtest::boxOf(drawBox(), 0x000000FF, 4, false);
    EXPECT_TRUE(lit.empty());

    box->setMessage("shown");
    box->setMessage(std::nullopt);
    EXPECT_TRUE(viewtest::boxOf(drawBox(), 0x000000FF, 4, false).empty());
}

// The images are loaded when a message first shows, however it was set; a
// box disposed before it ever showed one draws nothing.
TEST_F(ShowMessageTest, LoadsItsImagesWhenAMessageFirstShows) {
    makeBox(500, 300, 120, 50);
    // The field is assigned directly, without setMessage, yet the first draw still loads both
    // images.
    box->message = "assigned, not set";
    EXPECT_EQ(viewtest::boxOf(drawBox(), kBoardColour, 4).width(), 500);
    EXPECT_EQ(box->getOkButtonArea()->getWidth(), 120.0f);

    // A second makeBox replaces the box. If it is disposed before any message shows, nothing is
    // drawn even after a message is set.
    makeBox(500, 300, 120, 50);
    box->dispose();
    box->setMessage("after dispose");
    EXPECT_TRUE(viewtest::boxOf(drawBox(), kBoardColour, 4).empty());
}

TEST_F(ShowMessageTest, ArmingOnEveryFrameKeepsOneListenerThatRunsOncePerClick) {
    makeBox(500, 300, 120, 50);
    int clicks = 0;
    const auto listener = countingListener(clicks);
    box->setMessage("Version checking failed.");
    // Called once per frame, as a screen would. Repeated calls with the same listener still leave
    // one listener and one stage actor.
    for (int frame = 0; frame < 5; ++frame) box->setOkButtonListener(*stage, listener);

    const fw::Actor& area = *box->getOkButtonArea();
    EXPECT_EQ(area.getListeners().size(), 1u);
    EXPECT_EQ(stage->getActors().size(), 1u);
    EXPECT_TRUE(area.isTouchable());

    // (400,176) lies inside the button at x 340..459, y 151..200.
    EXPECT_TRUE(tap(400, 176));
    EXPECT_EQ(clicks, 1);
    // (100,100) is outside both board and button, so no actor handles it.
    EXPECT_FALSE(tap(100, 100)) << "a tap beside the button";
    EXPECT_EQ(clicks, 1);
}

TEST_F(ShowMessageTest, ALaterListenerReplacesTheEarlierOne) {
    makeBox(500, 300, 120, 50);
    int first = 0;
    int second = 0;
    box->setMessage("text");
    box->setOkButtonListener(*stage, countingListener(first));
    // The second listener replaces the first on the same area.
    box->setOkButtonListener(*stage, countingListener(second));
    tap(400, 176);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(ShowMessageTest, ATouchWhileNoMessageIsSetDoesNothing) {
    makeBox(500, 300, 120, 50);
    int clicks = 0;
    box->setMessage("text");
    box->setOkButtonListener(*stage, countingListener(clicks));
    // With the message cleared the listener is kept, but touches go unhandled.
    box->setMessage(std::nullopt);
    EXPECT_FALSE(tap(400, 176));
    EXPECT_EQ(clicks, 0);

    // Cleared between the touch going down and coming up: no click either.
    box->setMessage("again");
    // Stage coordinates are passed directly, with y already flipped: 452 - 176.
    stage->touchDown(400, 452 - 176, 0, 0);
    // The message is cleared between the touch going down and coming up.
    box->message.reset();
    stage->touchUp(400, 452 - 176, 0, 0);
    EXPECT_EQ(clicks, 0);

    // Once a message shows again, the same listener counts the tap.
    box->setMessage("and again");
    tap(400, 176);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ShowMessageTest, LeavesTheStageWhenItGoes) {
    makeBox(500, 300, 120, 50);
    int clicks = 0;
    box->setMessage("text");
    box->setOkButtonListener(*stage, countingListener(clicks));
    // Destroying the box takes its area off the stage, so the tap below finds no actor.
    box.reset();
    EXPECT_TRUE(stage->getActors().empty());
    EXPECT_FALSE(tap(400, 176));
    EXPECT_EQ(clicks, 0);
}

TEST_F(ShowMessageTest, LooksRightWithThePackagedImages) {
    // Without makeBox, the box loads its images from the current asset root rather than from the
    // test's temporary folder.
    box = std::make_unique<ShowMessage>(*stage);
    box->setMessage("Version checking failed.");
    const fw::Pixmap pixels = drawBox();
    viewtest::expectMatchesGolden(pixels, "message-box");
    box->dispose();
    EXPECT_TRUE(viewtest::boxOf(drawBox(), 0x000000FF, 4, false, 0, 200).empty())
        << "after dispose only the text may show, and it sits above y 200";
}

}  // namespace
