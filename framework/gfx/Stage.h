// A stage: actors in the world of a viewport, acted and drawn every frame,
// and the input processor that turns screen touches into actor events.
//
// The viewport is borrowed and must outlive the stage. The stage keeps the
// actors added to it (shared) and draws them with its own sprite batch, or
// with a borrowed one. A touch goes to the topmost visible, touchable actor
// under it (the last added wins); its listeners that accept the touch down
// then receive the drag and up events of that pointer. Render thread only.
#pragma once

#include <memory>
#include <vector>

#include "framework/gfx/Actor.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/Vector2.h"

namespace fw {

class OrthographicCamera;
class SpriteBatch;
class Viewport;

class Stage : public InputProcessor {
  public:
    explicit Stage(Viewport& viewport);
    Stage(Viewport& viewport, SpriteBatch& batch);
    ~Stage() override;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Adds the actor on top; an actor on another stage moves here, one
    // already here stays where it is.
    void addActor(std::shared_ptr<Actor> actor);
    // Takes the actor off; its pending touches are dropped without a click.
    bool removeActor(const Actor& actor);
    const std::vector<std::shared_ptr<Actor>>& getActors() const { return actors_; }
    void clear();

    void act(float delta);
    // Applies the viewport and draws every visible actor.
    void draw();

    // The topmost actor at a point in stage coordinates, or nullptr.
    Actor* hit(float stageX, float stageY, bool touchable);
    // Screen pixels (origin top-left) -> stage coordinates.
    Vector2 screenToStageCoordinates(Vector2 screenCoords) const;

    bool touchDown(int screenX, int screenY, int pointer, int button) override;
    bool touchUp(int screenX, int screenY, int pointer, int button) override;
    bool touchDragged(int screenX, int screenY, int pointer) override;

    Viewport& getViewport() { return viewport_; }
    OrthographicCamera& getCamera();
    SpriteBatch& getBatch() { return *batch_; }
    float getWidth() const;
    float getHeight() const;

    // Drops the actors and pending touches, and releases the own batch.
    void dispose();

  private:
    struct TouchFocus {
        std::shared_ptr<InputListener> listener;
        std::shared_ptr<Actor> actor;
        int pointer;
        int button;
    };

    void fireTouchFocus(InputEventType type, float stageX, float stageY, int pointer, int button,
                        bool& handled);

    Viewport& viewport_;
    std::unique_ptr<SpriteBatch> ownBatch_;
    SpriteBatch* batch_;
    std::vector<std::shared_ptr<Actor>> actors_;
    std::vector<TouchFocus> touchFocuses_;
};

}  // namespace fw
