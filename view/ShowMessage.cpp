#include "view/ShowMessage.h"

#include "framework/core/Files.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/Align.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Stage.h"

namespace {

// The virtual screen the box is centred on.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 452;
// Where the text starts on the board and how wide it may run.
constexpr int kTextLeft = 50;
constexpr int kTextTop = 150;
constexpr float kTextWidth = 400.0f;
// How far the OK button sits below the centre.
constexpr int kButtonDrop = 50;

std::unique_ptr<fw::Texture> loadTexture(const char* name) {
    auto texture = std::make_unique<fw::Texture>(fw::FileHandle::internal(name), false);
    texture->setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    return texture;
}

}  // namespace

// The OK touch area. It can be hit only while its box shows a message, so a
// touch on a hidden box reaches nothing. The stage may keep the actor longer
// than the box lives: the box detaches itself when it goes.
class ShowMessage::OkButtonArea : public fw::Actor {
public:
    explicit OkButtonArea(const ShowMessage& box) : box_(&box) {}

    fw::Actor* hit(float x, float y, bool touchable) override {
        if (box_ == nullptr || !box_->message) return nullptr;
        return fw::Actor::hit(x, y, touchable);
    }
    void detach() { box_ = nullptr; }

private:
    const ShowMessage* box_;
};

ShowMessage::ShowMessage(fw::Stage& /*stage*/) {
    auto area = std::make_shared<OkButtonArea>(*this);
    area->setName("ok-button");
    actor = std::move(area);
}

void ShowMessage::load() {
    if (loaded_) return;
    loaded_ = true;
    dialogBoard = loadTexture("dialog-box.png");
    okButton = loadTexture("ok-button.png");
    sprite = fw::Sprite(*okButton);
    const int buttonWidth = okButton->getWidth();
    const int buttonHeight = okButton->getHeight();
    // Integer divisions of whole pixel sizes, truncating.
    const int buttonX = (kScreenWidth - buttonWidth) / 2;
    const int buttonY = (kScreenHeight - buttonHeight) / 2 - kButtonDrop;
    sprite.setPosition(static_cast<float>(buttonX), static_cast<float>(buttonY));
    actor->setBounds(sprite.getX(), sprite.getY(), sprite.getWidth(), sprite.getHeight());
}

ShowMessage::~ShowMessage() {
    static_cast<OkButtonArea&>(*actor).detach();
    actor->remove();
}

void ShowMessage::setMessage(std::optional<std::string> text) {
    message = std::move(text);
    if (message) load();
}

void ShowMessage::setOkButtonListener(fw::Stage& stage,
                                      std::shared_ptr<fw::ClickListener> listener) {
    actor->setTouchable(fw::Touchable::enabled);
    if (okListener) actor->removeListener(okListener.get());
    okListener = std::move(listener);
    if (okListener) actor->addListener(okListener);
    stage.addActor(actor);
}

void ShowMessage::draw(fw::SpriteBatch& batch, fw::BitmapFont& font) {
    if (!message) return;
    load();
    if (!dialogBoard) return;  // disposed before it was ever shown
    const int boardX = (kScreenWidth - dialogBoard->getWidth()) / 2;
    const int boardY = (kScreenHeight - dialogBoard->getHeight()) / 2;
    batch.draw(*dialogBoard, static_cast<float>(boardX), static_cast<float>(boardY));
    font.draw(batch, *message, static_cast<float>(boardX + kTextLeft),
              static_cast<float>(boardY + kTextTop), kTextWidth, fw::Align::center, true);
    sprite.draw(batch);
}

void ShowMessage::dispose() {
    // The sprite keeps pointing at the texture object, which stays alive but
    // empty, so a late draw draws nothing; a box never shown loads nothing.
    loaded_ = true;
    if (dialogBoard) dialogBoard->dispose();
    if (okButton) okButton->dispose();
}
