/*
 * Builds and draws the lobby screen. show creates the camera, viewport, batch, stage, a white
 * texture and two fonts, adds the tap button, and makes the stage the input processor. render
 * draws the translucent panel, the title and the host lines through the shared batch, then lets
 * the stage act and draw the button. hide gives up input only while the stage still holds it, and
 * dispose calls hide before freeing the resources. render and resize do nothing until show has
 * built the stage and viewport.
 */
#include "LobbyScreen.h"

#include "framework/core/Log.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/Align.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/ScreenUtils.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"
#include "host/BaseShellConstants.h"
#include "host/ModuleEntry.h"
#include "host/ShellInfo.h"
#include "util/BasePlatformResolver.h"

namespace {

const fw::Color BACKGROUND(0.06f, 0.20f, 0.18f, 1.0f);
// Black at 35% opacity, so the panel darkens the background behind it instead of hiding it.
const fw::Color PANEL(0.0f, 0.0f, 0.0f, 0.35f);
const fw::Color BUTTON(0.95f, 0.62f, 0.10f, 1.0f);
const fw::Color BUTTON_PRESSED(0.75f, 0.45f, 0.05f, 1.0f);

// The generator is disposed as soon as the one font is made, and a null result falls back to the
// built-in font, so callers always get a usable font.
std::unique_ptr<fw::BitmapFont> makeFont(int size, const fw::Color& color, float border) {
    fw::FreeTypeFontGenerator generator(
        fw::FileHandle::internal("fonts/LiberationSans-Regular.ttf"));
    fw::FreeTypeFontParameter parameter;
    parameter.size = size;
    parameter.color = color;
    parameter.borderColor = fw::Color(0.0f, 0.0f, 0.0f, 0.8f);
    parameter.borderWidth = border;
    parameter.magFilter = fw::TextureFilter::Linear;
    std::unique_ptr<fw::BitmapFont> font = generator.generateFont(parameter);
    generator.dispose();
    // The launcher's built-in font if the packaged one is missing.
    return font ? std::move(font) : std::make_unique<fw::BitmapFont>();
}

}  // namespace

// A flat button with a centred label; the colour darkens while it is held.
class LobbyButton : public fw::Actor {
public:
    LobbyButton(fw::Texture& face, fw::BitmapFont& font) : face_(face), font_(font) {}

    void setLabel(std::string label) { label_ = std::move(label); }
    void setPressed(bool pressed) { pressed_ = pressed; }

    // The tint is multiplied by the parent's alpha so the button fades with its parent; the batch
    // colour is set back to white afterwards so later draws are not tinted.
    void draw(fw::SpriteBatch& batch, float parentAlpha) override {
        fw::Color tint = pressed_ ? BUTTON_PRESSED : BUTTON;
        tint.a *= parentAlpha;
        batch.setColor(tint);
        batch.draw(face_, getX(), getY(), getWidth(), getHeight());
        batch.setColor(fw::Color::WHITE);
        // The font draws down from its top, so the top sits half the cap height above the middle.
        // With y 50, height 56 and a cap height of 14, textTop is 50 + (56 + 14) / 2 = 85, putting
        // the caps' centre at 78, the button's centre.
        float textTop = getY() + (getHeight() + font_.getCapHeight()) / 2.0f;
        font_.draw(batch, label_, getX(), textTop, getWidth(), fw::Align::center, false);
    }

private:
    // Both are borrowed from LobbyScreen, which makes them before the button in show and resets
    // the button before disposing them.
    fw::Texture& face_;
    fw::BitmapFont& font_;
    std::string label_;
    bool pressed_ = false;
};

namespace {

// Counts a click and shows the button pressed while the touch is down.
class TapListener : public fw::ClickListener {
public:
    TapListener(LobbyButton& button, std::function<void()> onTap)
        : button_(button), onTap_(std::move(onTap)) {}

    // The base result is returned unchanged so the base listener still tracks the touch; pressed
    // is set first so the next frame draws the darker colour.
    bool touchDown(fw::InputEvent& event, float x, float y, int pointer, int button) override {
        button_.setPressed(true);
        return fw::ClickListener::touchDown(event, x, y, pointer, button);
    }
    // Pressed is cleared on every release, even one outside the button; whether the release counts
    // as a click is left to the base listener.
    void touchUp(fw::InputEvent& event, float x, float y, int pointer, int button) override {
        button_.setPressed(false);
        fw::ClickListener::touchUp(event, x, y, pointer, button);
    }
    void clicked(fw::InputEvent&, float, float) override { onTap_(); }

private:
    LobbyButton& button_;
    std::function<void()> onTap_;
};

// 0 gives "Tap me", 1 gives "Tapped 1 time" and 3 gives "Tapped 3 times".
std::string tapLabel(int taps) {
    return taps == 0 ? "Tap me" : "Tapped " + std::to_string(taps) + (taps == 1 ? " time" : " times");
}

}  // namespace

LobbyScreen::LobbyScreen(ShellInfo& shellInfo) : shellInfo_(shellInfo) {}

LobbyScreen::~LobbyScreen() = default;

// Missing values are shown as "none": an unset gameUrl and an empty device id.
std::vector<std::string> LobbyScreen::describeHost() const {
    std::vector<std::string> lines;
    lines.push_back("Storage root (gameUrl): " +
                    (shellInfo_.gameUrl ? *shellInfo_.gameUrl : std::string("none")));
    lines.push_back(std::string("Host services: ") +
                    (shellInfo_.iActionResolver != nullptr ? "set" : "not set"));
    std::string hwid = BasePlatformResolver::getHWID(shellInfo_);
    lines.push_back("Device id: " + (hwid.empty() ? std::string("none") : hwid));
    lines.push_back("Launcher version: " + BaseShellConstants::VERSION);
    lines.push_back("Module interface: " + std::to_string(MODULE_ABI_VERSION));
    return lines;
}

void LobbyScreen::show() {
    // Without a running application nothing is built, so render and resize stay no-ops through
    // their null checks.
    fw::Application* app = fw::Application::current();
    if (app == nullptr) {
        fw::Log::error(TAG, "no application is running");
        return;
    }
    // The world stays 800 by 452 units and is stretched to the window, so every position below is
    // in world units.
    camera_ = std::make_unique<fw::OrthographicCamera>(WORLD_WIDTH, WORLD_HEIGHT);
    viewport_ = std::make_unique<fw::StretchViewport>(WORLD_WIDTH, WORLD_HEIGHT, *camera_);
    batch_ = std::make_unique<fw::SpriteBatch>();
    stage_ = std::make_unique<fw::Stage>(*viewport_, *batch_);

    // One small white texture serves both the panel and the button face; each tints it with the
    // batch colour when drawing.
    fw::Pixmap white(4, 4);
    white.fill(fw::Color::WHITE);
    panel_ = std::make_unique<fw::Texture>(white);
    titleFont_ = makeFont(40, fw::Color::valueOf("FFE87F"), 2.0f);
    textFont_ = makeFont(20, fw::Color::WHITE, 0.0f);

    button_ = std::make_shared<LobbyButton>(*panel_, *textFont_);
    // A width of 200 starting at x 300 centres the button on the 800-unit world, since 300 + 100 =
    // 400.
    button_->setBounds(300.0f, 50.0f, 200.0f, 56.0f);
    button_->setName("tap");
    button_->setLabel(tapLabel(taps_));
    // The lambda captures this, so the listener must not outlive the screen; each tap updates the
    // count, the label and the log.
    button_->addListener(std::make_shared<TapListener>(*button_, [this] {
        ++taps_;
        button_->setLabel(tapLabel(taps_));
        fw::Log::log(TAG, "tapped " + std::to_string(taps_));
    }));
    stage_->addActor(button_);
    app->getInput().setInputProcessor(stage_.get());

    // The host lines are read once per show; later changes to the ShellInfo appear only after the
    // next show.
    hostLines_ = describeHost();
    fw::Log::log(TAG, "Lobby is live");
}

void LobbyScreen::resize(int width, int height) {
    if (!viewport_) return;
    // The true argument recentres the camera on the world after the viewport changes size.
    viewport_->update(width, height, true);
}

void LobbyScreen::render(float delta) {
    if (!stage_) return;
    fw::ScreenUtils::clear(BACKGROUND);
    // The viewport is applied and the camera updated before the projection is taken, so the batch
    // uses this frame's window size.
    viewport_->apply();
    camera_->update();
    batch_->setProjectionMatrix(camera_->combined);
    batch_->begin();
    // The batch is tinted for the panel and reset to white right after, so the fonts draw in their
    // own colours.
    batch_->setColor(PANEL);
    // The panel spans x 40 to 760 and y 130 to 330, behind the text and above the button.
    batch_->draw(*panel_, 40.0f, 130.0f, 720.0f, 200.0f);
    batch_->setColor(fw::Color::WHITE);
    titleFont_->draw(*batch_, "Lobby", 0.0f, 410.0f, WORLD_WIDTH, fw::Align::center, false);
    textFont_->draw(*batch_, "The lobby module is running inside the launcher.", 0.0f, 355.0f,
                    WORLD_WIDTH, fw::Align::center, false);
    // Lines step down 34 units from 305, so the five lines from describeHost land at 305, 271,
    // 237, 203 and 169, all above the panel's bottom at 130.
    float y = 305.0f;
    for (const std::string& line : hostLines_) {
        textFont_->draw(*batch_, line, 70.0f, y);
        y -= 34.0f;
    }
    // The batch is ended before the stage draws, because the stage was built on this same batch
    // and begins it itself.
    batch_->end();

    // Acting before drawing lets the button's state from this frame show in the same frame.
    stage_->act(delta);
    stage_->draw();
}

void LobbyScreen::hide() {
    fw::Application* app = fw::Application::current();
    // Input is released only while the stage is still the processor, so a processor set by a later
    // screen is left alone.
    if (app != nullptr && stage_ && app->getInput().getInputProcessor() == stage_.get()) {
        app->getInput().setInputProcessor(nullptr);
    }
}

void LobbyScreen::dispose() {
    // hide runs first so the input layer no longer points at the stage about to be disposed.
    hide();
    if (stage_) stage_->dispose();
    // The button goes before the fonts and texture it references are disposed.
    button_.reset();
    if (titleFont_) titleFont_->dispose();
    if (textFont_) textFont_->dispose();
    if (panel_) panel_->dispose();
    if (batch_) batch_->dispose();
    // Resetting the stage last makes render return at once if it is called after dispose.
    stage_.reset();
}
