// The example lobby: the first screen of a module, built against the
// launcher's library and loaded by the launcher at the end of its boot.
//
// It shows what the module received from the launcher (the shared
// ShellInfo: the storage root, whether the host services are set, the
// device identifier they give, the launcher's version) and a button that
// counts taps, so that a look at the screen tells whether the module is live
// and takes input. When it becomes the current screen it writes the log line
// "Lobby: Lobby is live".
//
// Made by the module's entry (LobbyModule.cpp) on the render thread; the
// ShellInfo is the launcher's and outlives the screen. Render thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/gfx/Screen.h"

namespace fw {
class BitmapFont;
class OrthographicCamera;
class SpriteBatch;
class Stage;
class StretchViewport;
class Texture;
}  // namespace fw
struct ShellInfo;
class LobbyButton;

class LobbyScreen : public fw::Screen {
public:
    static constexpr const char* TAG = "Lobby";
    static constexpr float WORLD_WIDTH = 800.0f;
    static constexpr float WORLD_HEIGHT = 452.0f;

    explicit LobbyScreen(ShellInfo& shellInfo);
    ~LobbyScreen() override;

    void show() override;
    void render(float delta) override;
    void resize(int width, int height) override;
    void hide() override;
    void dispose() override;

    int taps() const { return taps_; }

private:
    // The lines under the title, read from the ShellInfo.
    std::vector<std::string> describeHost() const;

    ShellInfo& shellInfo_;
    std::vector<std::string> hostLines_;
    int taps_ = 0;

    std::unique_ptr<fw::OrthographicCamera> camera_;
    std::unique_ptr<fw::StretchViewport> viewport_;
    std::unique_ptr<fw::SpriteBatch> batch_;
    std::unique_ptr<fw::Stage> stage_;
    std::unique_ptr<fw::Texture> panel_;
    std::unique_ptr<fw::BitmapFont> titleFont_;
    std::unique_ptr<fw::BitmapFont> textFont_;
    std::shared_ptr<LobbyButton> button_;
};
