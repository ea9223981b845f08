// A rectangle on a stage that can receive touches. Actors are held by
// std::shared_ptr: the stage keeps the ones added to it, their owners keep
// the rest. Render thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/gfx/Color.h"
#include "framework/gfx/InputEvent.h"
#include "framework/gfx/Vector2.h"

namespace fw {

class SpriteBatch;
class Stage;

enum class Touchable { enabled, disabled, childrenOnly };

class Actor {
  public:
    Actor() = default;
    virtual ~Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    // Called by the stage every frame.
    virtual void act(float delta) {}
    // Draws the actor; a plain actor draws nothing.
    virtual void draw(SpriteBatch& batch, float parentAlpha) {}
    // The actor if (x, y), relative to its lower-left corner, lies within its
    // bounds and it is visible (and touchable when `touchable` is set), else nullptr.
    virtual Actor* hit(float x, float y, bool touchable);

    void setBounds(float x, float y, float width, float height);
    void setPosition(float x, float y);
    void setSize(float width, float height);
    void setX(float x) { x_ = x; }
    void setY(float y) { y_ = y; }
    void setWidth(float width) { width_ = width; }
    void setHeight(float height) { height_ = height; }
    float getX() const { return x_; }
    float getY() const { return y_; }
    float getWidth() const { return width_; }
    float getHeight() const { return height_; }

    void setTouchable(Touchable touchable) { touchable_ = touchable; }
    Touchable getTouchable() const { return touchable_; }
    bool isTouchable() const { return touchable_ == Touchable::enabled; }
    void setVisible(bool visible) { visible_ = visible; }
    bool isVisible() const { return visible_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& getName() const { return name_; }
    void setColor(const Color& color) { color_ = color; }
    const Color& getColor() const { return color_; }

    // Adds a listener; false when this one is already attached.
    bool addListener(std::shared_ptr<InputListener> listener);
    // Removes a listener; false when it was not attached.
    bool removeListener(const InputListener* listener);
    void clearListeners() { listeners_.clear(); }
    const std::vector<std::shared_ptr<InputListener>>& getListeners() const { return listeners_; }

    // The stage the actor is on, or nullptr.
    Stage* getStage() const { return stage_; }
    bool hasStage() const { return stage_ != nullptr; }
    // Takes the actor off its stage; false when it was on none.
    bool remove();

    // Stage (world) coordinates -> relative to the lower-left corner.
    Vector2 stageToLocalCoordinates(Vector2 stageCoords) const {
        return {stageCoords.x - x_, stageCoords.y - y_};
    }

  private:
    friend class Stage;

    Stage* stage_ = nullptr;
    std::vector<std::shared_ptr<InputListener>> listeners_;
    float x_ = 0.0f;
    float y_ = 0.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    Touchable touchable_ = Touchable::enabled;
    bool visible_ = true;
    Color color_ = Color::WHITE;
    std::string name_;
};

}  // namespace fw
