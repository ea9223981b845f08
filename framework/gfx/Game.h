// The application listener that holds the current screen.
//
// Setting a screen calls hide() on the previous one, then show() and
// resize() on the new one. render() renders the current screen with the
// frame's delta time; pause(), resume() and resize() are forwarded; dispose()
// only hides the current screen. Render thread only.
#pragma once

#include <memory>

#include "framework/gfx/ApplicationListener.h"
#include "framework/gfx/Screen.h"

namespace fw {

class Game : public ApplicationListener {
  public:
    void setScreen(std::shared_ptr<Screen> screen);
    const std::shared_ptr<Screen>& getScreen() const { return screen_; }

    void render() override;
    void resize(int width, int height) override;
    void pause() override;
    void resume() override;
    void dispose() override;

  private:
    std::shared_ptr<Screen> screen_;
};

}  // namespace fw
