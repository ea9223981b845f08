// A screen of the application: the game object renders the current one every
// frame. Every call arrives on the render thread.
#pragma once

namespace fw {

class Screen {
  public:
    virtual ~Screen() = default;
    virtual void show() {}
    virtual void render(float delta) {}
    virtual void resize(int width, int height) {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void hide() {}
    virtual void dispose() {}
};

}  // namespace fw
