// Touch events that a stage delivers to its actors' listeners, and the
// listener interface. Render thread only.
#pragma once

namespace fw {

class Actor;
class Stage;

enum class InputEventType { touchDown, touchUp, touchDragged };

class InputEvent {
  public:
    InputEventType type = InputEventType::touchDown;
    Stage* stage = nullptr;
    // The actor that was hit (touch down) or holds the touch (up, dragged).
    Actor* target = nullptr;
    // The actor whose listener is being called.
    Actor* listenerActor = nullptr;
    // Position in stage (world) coordinates.
    float stageX = 0.0f;
    float stageY = 0.0f;
    int pointer = 0;
    int button = 0;

    // Marks the event as handled: the stage reports it consumed.
    void handle() { handled_ = true; }
    bool isHandled() const { return handled_; }
    // Handles the event and stops it reaching further listeners.
    void stop() {
        handled_ = true;
        stopped_ = true;
    }
    bool isStopped() const { return stopped_; }

  private:
    bool handled_ = false;
    bool stopped_ = false;
};

// Receives an actor's touches; x and y are relative to the actor's
// lower-left corner. A listener that returns true from touchDown gets the
// touchDragged and touchUp events of that pointer, even outside the actor.
class InputListener {
  public:
    virtual ~InputListener() = default;
    virtual bool touchDown(InputEvent& event, float x, float y, int pointer, int button) {
        return false;
    }
    virtual void touchUp(InputEvent& event, float x, float y, int pointer, int button) {}
    virtual void touchDragged(InputEvent& event, float x, float y, int pointer) {}
};

}  // namespace fw
