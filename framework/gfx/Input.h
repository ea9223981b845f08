// Pointer and key input: the display hands touches and mouse buttons to one
// input processor, in screen pixels with the origin at the top left and y
// growing downwards. Pointer 0 is the mouse or the first finger; button 0 is
// the primary button (touches always use 0). Render thread.
#pragma once

namespace fw {

class InputProcessor {
  public:
    virtual ~InputProcessor() = default;
    virtual bool touchDown(int screenX, int screenY, int pointer, int button) { return false; }
    virtual bool touchUp(int screenX, int screenY, int pointer, int button) { return false; }
    virtual bool touchDragged(int screenX, int screenY, int pointer) { return false; }
    virtual bool mouseMoved(int screenX, int screenY) { return false; }
    // SDL key codes.
    virtual bool keyDown(int keycode) { return false; }
    virtual bool keyUp(int keycode) { return false; }
};

class Input {
  public:
    // `processor` is borrowed; nullptr drops input.
    void setInputProcessor(InputProcessor* processor) { processor_ = processor; }
    InputProcessor* getInputProcessor() const { return processor_; }

    // Last pointer position in screen pixels, and whether it is pressed.
    int getX() const { return x_; }
    int getY() const { return y_; }
    bool isTouched() const { return touched_; }

    // Called by the display as events arrive.
    void touchDown(int screenX, int screenY, int pointer, int button);
    void touchUp(int screenX, int screenY, int pointer, int button);
    void touchDragged(int screenX, int screenY, int pointer);
    void mouseMoved(int screenX, int screenY);
    void keyDown(int keycode);
    void keyUp(int keycode);

  private:
    InputProcessor* processor_ = nullptr;
    int x_ = 0;
    int y_ = 0;
    bool touched_ = false;
};

}  // namespace fw
