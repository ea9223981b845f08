// Pointer input: the application hands touches and mouse buttons to one
// input processor, in screen pixels with y growing downwards. Render thread.
#pragma once

namespace fw {

class InputProcessor {
public:
    virtual ~InputProcessor() = default;
    virtual bool touchDown(int screenX, int screenY, int pointer, int button) { return false; }
    virtual bool touchUp(int screenX, int screenY, int pointer, int button) { return false; }
    virtual bool touchDragged(int screenX, int screenY, int pointer) { return false; }
};

class Input {
public:
    void setInputProcessor(InputProcessor* processor) { processor_ = processor; }
    InputProcessor* getInputProcessor() const { return processor_; }

private:
    InputProcessor* processor_ = nullptr;
};

}  // namespace fw
