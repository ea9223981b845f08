/*
 * Forwards application lifecycle calls to the current screen. A newly set screen is sized to the
 * application, or to 0 by 0 when no application is current.
 */
#include "framework/gfx/Game.h"

#include "framework/gfx/Application.h"

namespace fw {

void Game::setScreen(std::shared_ptr<Screen> screen) {
    if (screen_) screen_->hide();
    screen_ = std::move(screen);
    if (!screen_) return;
    screen_->show();
    int width = 0;
    int height = 0;
    if (Application* app = Application::current()) {
        width = app->getWidth();
        height = app->getHeight();
    }
    screen_->resize(width, height);
}

void Game::render() {
    // Hold a reference: a screen may replace itself during its own render.
    if (auto screen = screen_) {
        Application* app = Application::current();
        screen->render(app != nullptr ? app->getDeltaTime() : 0.0f);
    }
}

void Game::resize(int width, int height) {
    // Each forwarding call copies the shared pointer first, so the screen stays alive even if the
    // call replaces it.
    if (auto screen = screen_) screen->resize(width, height);
}
void Game::pause() {
    if (auto screen = screen_) screen->pause();
}
void Game::resume() {
    if (auto screen = screen_) screen->resume();
}
void Game::dispose() {
    if (auto screen = screen_) screen->hide();
}

}  // namespace fw
