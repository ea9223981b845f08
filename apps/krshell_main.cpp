// The desktop host: one ShellInfo at its initial values (no host services,
// no storage root), the root game object, which serves as its own host, and
// the framework's desktop application.
//
// The launcher itself takes no options. For demonstrations and checks the
// desktop host accepts a few:
//   --window | --offscreen         how frames are shown (default: a window
//                                  when a display is reachable)
//   --screenshot PATH              once the lobby has been drawn, save that
//                                  frame as a PNG
//   --exit-after-lobby-frames N    end the run N frames after the lobby's
//                                  screen became current (with --screenshot,
//                                  the last of them is saved)
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "boot/ScreenClass.h"
#include "framework/core/Log.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Graphics.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"

namespace {

struct Options {
    fw::DisplayMode display = fw::DisplayMode::Auto;
    std::optional<std::string> screenshot;
    std::optional<long> exitAfterLobbyFrames;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--window") {
            options.display = fw::DisplayMode::Window;
        } else if (arg == "--offscreen") {
            options.display = fw::DisplayMode::Offscreen;
        } else if (arg == "--screenshot" && hasValue) {
            options.screenshot = argv[++i];
        } else if (arg == "--exit-after-lobby-frames" && hasValue) {
            char* end = nullptr;
            const long frames = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || frames < 1) return std::nullopt;
            options.exitAfterLobbyFrames = frames;
        } else {
            return std::nullopt;
        }
    }
    if (options.screenshot && !options.exitAfterLobbyFrames) options.exitAfterLobbyFrames = 1;
    return options;
}

// Forwards everything to the root game object and watches for the lobby:
// once a screen other than the loading screen is current, it counts frames,
// saves the requested screenshot and ends the run.
class LobbyWatch : public fw::ApplicationListener {
public:
    LobbyWatch(BaseScreen& game, const Options& options) : game_(game), options_(options) {}

    void create() override { game_.create(); }
    void resize(int width, int height) override { game_.resize(width, height); }
    void pause() override { game_.pause(); }
    void resume() override { game_.resume(); }
    void dispose() override { game_.dispose(); }

    void render() override {
        game_.render();
        if (!options_.exitAfterLobbyFrames) return;
        const auto& screen = game_.getScreen();
        if (!screen || std::dynamic_pointer_cast<ScreenClass>(screen)) return;
        if (++lobbyFrames_ < *options_.exitAfterLobbyFrames) return;
        if (options_.screenshot && !screenshotTaken_) {
            screenshotTaken_ = true;
            fw::Graphics* graphics = fw::Graphics::current();
            const fw::Status saved = graphics != nullptr
                                         ? graphics->screenshot(*options_.screenshot)
                                         : fw::Status::failure("no display");
            if (saved) {
                fw::Log::log("krshell", "screenshot " + *options_.screenshot);
            } else {
                fw::Log::error("krshell", "screenshot failed: " + saved.message());
            }
        }
        if (fw::Application* app = fw::Application::current()) app->exit();
    }

private:
    BaseScreen& game_;
    const Options& options_;
    long lobbyFrames_ = 0;
    bool screenshotTaken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: krshell [--window|--offscreen] [--screenshot PATH]"
                     " [--exit-after-lobby-frames N]\n";
        return 2;
    }
    auto shellInfo = std::make_unique<ShellInfo>();
    std::shared_ptr<BaseScreen> game = BaseScreen::make(*shellInfo);
    LobbyWatch listener(*game, *options);
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::Desktop;
    config.display = options->display;
    fw::Application application(listener, config);
    return application.run();
}
