/*
 * Draws a test scene with the drawing framework. create() builds the camera, viewport, batch,
 * stage, image, sprite and fonts. resize() recentres the camera on the 800 x 452 world. render()
 * draws one frame per call and may save it and exit, and dispose() releases what create() made.
 * exitCode_ gathers failures for main to return.
 */
#include "SmokeScene.h"

#include "framework/core/Log.h"
#include "framework/gfx/Align.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Rectangle.h"
#include "framework/gfx/ScissorStack.h"
#include "framework/gfx/ScreenUtils.h"

namespace {
constexpr float kWorldWidth = 800.0f;
constexpr float kWorldHeight = 452.0f;
constexpr const char* kTag = "fw-smoke";
}  // namespace

SmokeScene::SmokeScene(fw::FileHandle image, std::string screenshotPath, long frames)
    : imageFile_(std::move(image)), screenshotPath_(std::move(screenshotPath)), frames_(frames) {}

void SmokeScene::create() {
    fw::Application* app = fw::Application::current();
    // The camera starts at the window's pixel size; the viewport, given the world size, then
    // decides what it shows.
    camera_ = std::make_unique<fw::OrthographicCamera>(static_cast<float>(app->getWidth()),
                                                       static_cast<float>(app->getHeight()));
    viewport_ = std::make_unique<fw::StretchViewport>(kWorldWidth, kWorldHeight, *camera_);
    viewport_->apply();
    batch_ = std::make_unique<fw::SpriteBatch>();
    // The stage shares the viewport, so its actors use the same world coordinates as the batch.
    stage_ = std::make_unique<fw::Stage>(*viewport_);

    image_ = std::make_unique<fw::Texture>(imageFile_, true);
    image_->setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    sprite_ = std::make_unique<fw::Sprite>(*image_);
    sprite_->setPosition(560.0f, 320.0f);
    sprite_->setScale(1.5f);
    sprite_->setRotation(15.0f);
    sprite_->setColor(1.0f, 1.0f, 1.0f, 0.8f);

    // A click on the sprite's area ends the program.
    auto area = std::make_shared<fw::Actor>();
    // The actor takes the sprite's position and reported size.
    area->setBounds(sprite_->getX(), sprite_->getY(), sprite_->getWidth(), sprite_->getHeight());
    area->addListener(std::make_shared<fw::ClickListener>([](fw::InputEvent&, float, float) {
        fw::Application::current()->exit();
    }));
    stage_->addActor(area);
    // Making the stage the input processor lets the click reach the actor.
    app->getInput().setInputProcessor(stage_.get());

    font_ = std::make_unique<fw::BitmapFont>();
    fw::FreeTypeFontGenerator generator(fw::FileHandle::internal("fonts/LiberationSans-Regular.ttf"));
    fw::FreeTypeFontParameter parameter;
    parameter.size = 28;
    parameter.color = fw::Color::valueOf("FFE87F");
    parameter.borderColor = fw::Color::valueOf("803000");
    parameter.borderWidth = 2.0f;
    parameter.minFilter = fw::TextureFilter::Nearest;
    parameter.magFilter = fw::TextureFilter::Linear;
    borderFont_ = generator.generateFont(parameter);
    // The generator is needed only to build the font and is released right after.
    generator.dispose();
    // A missing font or invalid image sets exit code 1, but the scene keeps running; render()
    // skips a null border font.
    if (!borderFont_) exitCode_ = 1;
    if (!image_->isValid()) exitCode_ = 1;
}

void SmokeScene::resize(int width, int height) {
    // (400, 226) is the centre of the world.
    camera_->position.set(kWorldWidth / 2.0f, kWorldHeight / 2.0f, 0.0f);
    batch_->setProjectionMatrix(camera_->combined);
    viewport_->update(width, height, true);
}

void SmokeScene::render() {
    ++frame_;
    fw::ScreenUtils::clear(0.10f, 0.12f, 0.16f, 1.0f);
    camera_->update();
    batch_->setProjectionMatrix(camera_->combined);
    batch_->begin();

    // The image stretched over the left half, tinted and at its own size.
    batch_->draw(*image_, 0.0f, 0.0f, 400.0f, 300.0f);
    // The tint applies to every later draw until it is reset to white.
    batch_->setColor(1.0f, 0.5f, 0.5f, 0.6f);
    batch_->draw(*image_, 420.0f, 20.0f);
    batch_->setColor(fw::Color::WHITE);
    // Its top rows, as a region.
    batch_->draw(fw::TextureRegion(*image_, 0, 0, 64, 8), 500.0f, 20.0f, 128.0f, 32.0f);
    sprite_->draw(*batch_);

    // A clipped draw: the image is larger than the frame it is drawn in.
    const fw::Rectangle frame(420.0f, 120.0f, 160.0f, 100.0f);
    fw::Rectangle scissor;
    // Flushing first keeps earlier draws out of the clip, and the inner flush sends the clipped
    // draw while the scissor is still pushed. When pushScissors() returns false, the draw is
    // skipped.
    batch_->flush();
    fw::ScissorStack::calculateScissors(*viewport_, batch_->getTransformMatrix(), frame, scissor);
    if (fw::ScissorStack::pushScissors(scissor)) {
        // Spans 380-640 by 80-280, past the frame's 420-580 by 120-220, so only the part inside
        // the frame shows.
        batch_->draw(*image_, 380.0f, 80.0f, 260.0f, 200.0f);
        batch_->flush();
        fw::ScissorStack::popScissors();
    }

    font_->draw(*batch_, "Version 2.4.6", 690.0f, 35.0f);
    if (borderFont_) {
        borderFont_->draw(*batch_, "Checking version ...", 20.0f, 440.0f);
        borderFont_->draw(*batch_, "A longer message that wraps onto more than one line", 20.0f,
                          400.0f, 380.0f, fw::Align::center, true);
    }
    batch_->end();

    stage_->act(fw::Application::current()->getDeltaTime());
    stage_->draw();

    // frame_ counts from 1, so a frames_ of 0 or less never matches and nothing is saved.
    if (!screenshotPath_.empty() && frame_ == frames_) {
        const fw::Status saved = fw::ScreenUtils::saveScreenshot(screenshotPath_);
        if (!saved) {
            fw::Log::error(kTag, saved.message());
            exitCode_ = 1;
        } else {
            fw::Log::log(kTag, "saved " + screenshotPath_);
        }
        // The run exits whether or not the save worked.
        fw::Application::current()->exit();
    }
}

void SmokeScene::dispose() {
    // borderFont_ is null when font generation failed.
    if (borderFont_) borderFont_->dispose();
    font_->dispose();
    image_->dispose();
    stage_->dispose();
    batch_->dispose();
}
