// What the application drives: created once, rendered every frame.
#pragma once

namespace fw {

class ApplicationListener {
  public:
    virtual ~ApplicationListener() = default;
    virtual void create() {}
    virtual void resize(int width, int height) {}
    virtual void render() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void dispose() {}
};

}  // namespace fw
