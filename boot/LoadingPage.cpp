/*
 * Builds and draws the loading screen with the framework's camera, sprite batch and stage. show()
 * creates every drawable and makes the stage the input receiver. render() draws a frame from the
 * boot values it is given, and dispose() releases what show() built. The background can be decoded
 * ahead on a helper thread through a future that show() waits on. The close button's touch area
 * and the message box's OK button sit on the stage, which acts and draws after the batch each
 * frame.
 */
#include "boot/LoadingPage.h"

#include "boot/CloseButtonListener.h"
#include "boot/HelperThreads.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/ScreenUtils.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"
#include "view/BasedKRProgressBar.h"
#include "view/ShowMessage.h"

namespace {

constexpr const char* kCheckingVersion = "Checking version ...";
constexpr const char* kFontFile = "shell/fonts/days.ttf";
constexpr const char* kBackground = "loading_page.png";

}  // namespace

LoadingPage::LoadingPage() = default;
LoadingPage::~LoadingPage() = default;

void LoadingPage::prefetch(HelperThreads& helpers) {
    // The packaged_task is held by a shared_ptr because the helper's std::function must be
    // copyable; its future stays here.
    auto decode = std::make_shared<std::packaged_task<std::unique_ptr<fw::Texture>()>>(
        [] { return smoothTexture(kBackground); });
    // show() consumes this future once; a later show() finds it no longer valid and decodes the
    // background on the render thread.
    background_ = decode->get_future();
    helpers.start([decode] { (*decode)(); });
}

void LoadingPage::show(std::shared_ptr<fw::ClickListener> okListener) {
    const fw::Application* app = fw::Application::current();
    // Without an application, the virtual size stands in for the window size.
    const int width = app != nullptr ? app->getWidth() : WIDTH;
    const int height = app != nullptr ? app->getHeight() : HEIGHT;

    camera = std::make_unique<fw::OrthographicCamera>();
    camera->setToOrtho(false, static_cast<float>(width), static_cast<float>(height));
    // The viewport maps the 800 by 452 virtual screen onto the window size that the camera was set
    // to.
    viewport = std::make_unique<fw::StretchViewport>(static_cast<float>(WIDTH),
                                                     static_cast<float>(HEIGHT), *camera);
    viewport->apply();
    batch = std::make_unique<fw::SpriteBatch>();
    stage = std::make_unique<fw::Stage>(*viewport);
    // resize() returns early unless camera, batch and stage all exist, so it comes after all three
    // are built.
    resize(width, height);

    font = std::make_unique<fw::BitmapFont>();
    font->setColor(fw::Color::WHITE);
    font->setScale(1.0f, 1.0f);

    buildCloseButton();

    krProgressBar = std::make_unique<BasedKRProgressBar>(160.0f, 121.0f, 304.0f, 21.0f, 0, 0);
    showMessage = std::make_unique<ShowMessage>(*stage);
    okListener_ = std::move(okListener);

    if (fw::Application* current = fw::Application::current()) {
        current->getInput().setInputProcessor(stage.get());
    }
    buildFonts();
    // Last, so that a background decoded ahead has had the most time.
    bgImage = background_.valid() ? background_.get() : smoothTexture(kBackground);
}

void LoadingPage::buildCloseButton() {
    closeTexture_ = smoothTexture("close-button.png");
    const float buttonWidth = static_cast<float>(closeTexture_->getWidth());
    const float buttonHeight = static_cast<float>(closeTexture_->getHeight());
    sprite = fw::Sprite(*closeTexture_);
    // For a button w by h pixels, the unscaled box spans x from 820 - w to 820 and y from 472 - h
    // to 472, reaching 20 pixels past the right and top edges. setScale(0.7) then shrinks only the
    // drawn sprite about its centre.
    sprite.setPosition(WIDTH - buttonWidth + 20, HEIGHT - buttonHeight + 20);
    sprite.setOriginCenter();
    sprite.setScale(0.7f);

    // The touch area keeps the button's unscaled size: it is larger than the
    // drawn button and reaches beyond the right and top edges.
    actor = std::make_shared<fw::Actor>();
    actor->setName("close-button");
    actor->setBounds(sprite.getX(), sprite.getY(), buttonWidth, buttonHeight);
    actor->setTouchable(fw::Touchable::enabled);
    actor->addListener(std::make_shared<CloseButtonListener>());
    stage->addActor(actor);
}

void LoadingPage::buildFonts() {
    fw::FreeTypeFontGenerator generator(fw::FileHandle::internal(kFontFile));
    fw::FreeTypeFontParameter parameter;
    parameter.size = 17;
    parameter.color = fw::Color::valueOf("#FFE87F");
    parameter.borderColor = fw::Color::valueOf("#FFE87F");
    parameter.borderWidth = -1;
    parameter.minFilter = fw::TextureFilter::Nearest;
    parameter.magFilter = fw::TextureFilter::Linear;
    checkingVersionFont = generator.generateFont(parameter);
    // The generated font is kept; only the generator is released.
    generator.dispose();
}

void LoadingPage::render(float delta, const Frame& frame) {
    fw::ScreenUtils::clear(0.0f, 0.0f, 0.0f, 1.0f);
    // The clear comes first, so a page not yet shown draws plain black.
    if (!camera || !batch) return;
    camera->update();
    batch->setProjectionMatrix(camera->combined);
    batch->begin();

    if (bgImage) {
        batch->draw(*bgImage, 0.0f, 0.0f, static_cast<float>(WIDTH), static_cast<float>(HEIGHT));
    }
    if (closeTexture_) sprite.draw(*batch);

    if (frame.checkingVersion) {
        const float alpha = getAlpha();
        if (checkingVersionFont) {
            const int backgroundWidth = bgImage ? bgImage->getWidth() : WIDTH;
            // With an 800-pixel-wide background, x is (800 - 400) / 2 + 40 = 240; without a
            // background, the virtual width is used.
            const int x = ((WIDTH - backgroundWidth / 2) / 2) + 40;
            checkingVersionFont->setColor(1.0f, 1.0f, 1.0f, alpha);
            checkingVersionFont->draw(*batch, kCheckingVersion, static_cast<float>(x), 106.0f);
            // The colour is set back to white because the progress bar below draws with this same
            // font.
            checkingVersionFont->setColor(fw::Color::WHITE);
        }
    }

    if (krProgressBar) {
        krProgressBar->drawProgressBar(*batch, checkingVersionFont.get(), frame.done, frame.total);
    }
    if (font) font->draw(*batch, "Version " + frame.version, 690.0f, 35.0f);
    if (showMessage && font && showMessage->message) showMessage->draw(*batch, *font);
    batch->end();

    // The stage acts and draws after the batch has ended, so its actors appear over the page.
    if (stage) {
        stage->act(delta);
        stage->draw();
    }
}

void LoadingPage::resize(int width, int height) {
    // Calls made before show() do nothing.
    if (!camera || !batch || !stage) return;
    // The camera stays centred on the virtual screen whatever the window size is.
    camera->position.set(WIDTH / 2.0f, HEIGHT / 2.0f, 0.0f);
    camera->update();
    batch->setProjectionMatrix(camera->combined);
    stage->getViewport().update(width, height, true);
}

void LoadingPage::dispose() {
    if (bgImage) bgImage->dispose();
    if (krProgressBar) krProgressBar->dispose();
    if (showMessage) showMessage->dispose();
    if (closeTexture_) closeTexture_->dispose();
    if (checkingVersionFont) checkingVersionFont->dispose();
    if (font) font->dispose();
    if (stage) stage->dispose();
    if (batch) batch->dispose();
}

void LoadingPage::releaseInput() {
    fw::Application* app = fw::Application::current();
    if (app == nullptr || !stage) return;
    // Input is cleared only while the stage still holds it, so a receiver set by another screen is
    // left in place.
    if (app->getInput().getInputProcessor() == stage.get()) {
        app->getInput().setInputProcessor(nullptr);
    }
}

bool LoadingPage::showText(const std::string& text) {
    if (!showMessage || !stage) return false;
    showMessage->setMessage(text);
    // The OK listener is attached again with every message shown.
    showMessage->setOkButtonListener(*stage, okListener_);
    return true;
}

void LoadingPage::hideText() {
    if (!showMessage) return;
    showMessage->setMessage(std::nullopt);
}

std::unique_ptr<fw::Texture> LoadingPage::smoothTexture(const std::string& path) {
    auto texture = std::make_unique<fw::Texture>(fw::FileHandle::internal(path), true);
    texture->setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    return texture;
}

float LoadingPage::getAlpha() {
    // Starting from 0, about a hundred calls of +0.01 pass 1. The next call returns 0 and the one
    // after returns 0.01, which makes the text blink.
    if (alphaValue > 1.0f) {
        alphaValue = 0.0f;
        return 0.0f;
    }
    alphaValue += 0.01f;
    return alphaValue;
}
