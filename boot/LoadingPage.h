// The drawing of the loading page: the background, the close button, the
// blinking "Checking version ...", the progress bar of the module files,
// "Version " + version and the message box.
//
// Everything it draws is created by show() and released by dispose(); a
// page that is not shown draws nothing. The boot's state reaches it only as
// the values that render() is given.
//
// Threads: render thread only.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "framework/gfx/Sprite.h"

namespace fw {
class Actor;
class BitmapFont;
class ClickListener;
class OrthographicCamera;
class SpriteBatch;
class Stage;
class StretchViewport;
class Texture;
}  // namespace fw

class BasedKRProgressBar;
class HelperThreads;
class ShowMessage;

class LoadingPage {
public:
    // The virtual screen.
    static constexpr std::int32_t WIDTH = 800;
    static constexpr std::int32_t HEIGHT = 452;

    // What one frame shows besides the fixed parts.
    struct Frame {
        // Before CHECK_STATUS: the blinking "Checking version ...".
        bool checkingVersion = false;
        std::int32_t done = 0;
        std::int32_t total = 0;
        std::string version;
    };

    LoadingPage();
    ~LoadingPage();
    LoadingPage(const LoadingPage&) = delete;
    LoadingPage& operator=(const LoadingPage&) = delete;

    // Starts decoding the background, the page's largest picture, on one of
    // `helpers`; show() takes it from there.
    void prefetch(HelperThreads& helpers);
    // Builds the page for the application's size; the message box's OK
    // button will run `okListener`. Makes the stage the input receiver.
    void show(std::shared_ptr<fw::ClickListener> okListener);
    void render(float delta, const Frame& frame);
    void resize(int width, int height);
    void dispose();
    // No longer the input receiver, if it is.
    void releaseInput();

    // Shows `text` in the message box and arms its OK button; false while
    // the box is not built.
    bool showText(const std::string& text);
    void hideText();

    // A texture of the packaged asset `path` with mipmaps, nearest when
    // shrunk, linear when enlarged.
    static std::unique_ptr<fw::Texture> smoothTexture(const std::string& path);
    // The next opacity of the blinking text: 0.01, 0.02, ... past 1, then 0.
    float getAlpha();

    std::unique_ptr<fw::OrthographicCamera> camera;
    std::unique_ptr<fw::StretchViewport> viewport;
    std::unique_ptr<fw::SpriteBatch> batch;
    std::unique_ptr<fw::Stage> stage;
    std::unique_ptr<fw::BitmapFont> font;
    std::unique_ptr<fw::BitmapFont> checkingVersionFont;
    std::unique_ptr<fw::Texture> bgImage;
    // The close button and its touch area (larger than the drawn button).
    fw::Sprite sprite;
    std::shared_ptr<fw::Actor> actor;
    std::unique_ptr<BasedKRProgressBar> krProgressBar;
    std::unique_ptr<ShowMessage> showMessage;
    // Opacity of the blinking "Checking version ...".
    float alphaValue = 0;

private:
    void buildCloseButton();
    void buildFonts();

    std::unique_ptr<fw::Texture> closeTexture_;
    std::shared_ptr<fw::ClickListener> okListener_;
    std::future<std::unique_ptr<fw::Texture>> background_;
};
