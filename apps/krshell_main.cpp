// The desktop host: one ShellInfo at its initial values (no host services,
// no storage root), the root game object, which serves as its own host, and
// the framework's desktop application.
//
// The launcher itself takes no options. For demonstrations, pictures and
// checks the desktop host accepts a few:
//   --window | --offscreen         how frames are shown (default: a window
//                                  when a display is reachable)
//   --screenshot PATH              once the lobby has been drawn, save that
//                                  frame as a PNG
//   --exit-after-lobby-frames N    end the run N frames after the lobby's
//                                  screen became current (with --screenshot,
//                                  the last of them is saved)
//   --screenshot-loading PATH      save, as a PNG, the first frame of the
//                                  loading screen whose progress bar stands
//                                  between 30 % and 70 %
//   --screenshot-message PATH      save, as a PNG, the first frame of the
//                                  loading screen that shows the message box
//   --time-limit SECONDS           how long a run with any of the options
//                                  above may wait for its moments (default
//                                  120)
// A run with any of these options ends once every moment asked for has been
// saved. It ends with status 1 when a moment can no longer come (the lobby
// was reached first), when the time limit passes first, or when a picture
// cannot be written.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "boot/ScreenClass.h"
#include "framework/core/Log.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Graphics.h"
#include "framework/net/Http.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "view/ShowMessage.h"

namespace {

constexpr const char* kTag = "krshell";
constexpr const char* kUsage =
    "usage: krshell [--window|--offscreen] [--screenshot PATH] [--exit-after-lobby-frames N]\n"
    "               [--screenshot-loading PATH] [--screenshot-message PATH]\n"
    "               [--time-limit SECONDS]\n";

// The loading screen's progress that --screenshot-loading waits for, in
// percent, both ends included.
constexpr std::int64_t kLoadingLow = 30;
constexpr std::int64_t kLoadingHigh = 70;

struct Options {
    fw::DisplayMode display = fw::DisplayMode::Auto;
    std::optional<std::string> screenshot;
    std::optional<long> exitAfterLobbyFrames;
    std::optional<std::string> loadingScreenshot;
    std::optional<std::string> messageScreenshot;
    long timeLimitSeconds = 120;

    bool watching() const { return exitAfterLobbyFrames || loadingScreenshot || messageScreenshot; }
};

std::optional<long> positiveNumber(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1) return std::nullopt;
    return value;
}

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
        } else if (arg == "--screenshot-loading" && hasValue) {
            options.loadingScreenshot = argv[++i];
        } else if (arg == "--screenshot-message" && hasValue) {
            options.messageScreenshot = argv[++i];
        } else if (arg == "--exit-after-lobby-frames" && hasValue) {
            options.exitAfterLobbyFrames = positiveNumber(argv[++i]);
            if (!options.exitAfterLobbyFrames) return std::nullopt;
        } else if (arg == "--time-limit" && hasValue) {
            const std::optional<long> seconds = positiveNumber(argv[++i]);
            if (!seconds) return std::nullopt;
            options.timeLimitSeconds = *seconds;
        } else {
            return std::nullopt;
        }
    }
    if (options.screenshot && !options.exitAfterLobbyFrames) options.exitAfterLobbyFrames = 1;
    return options;
}

// The progress the loading screen's bar shows: the files of this boot
// downloaded so far, with the files already on the device counted as done;
// none before the boot knows what it downloads.
std::optional<std::int64_t> progressPercent(const ScreenClass& loading) {
    const std::int64_t done =
        std::int64_t{loading.totalDownloadCount} + loading.totalDeltaDownloadCount;
    const std::int64_t total = std::int64_t{loading.totalShellFiles} + loading.totalDeltaShellFiles;
    if (total <= 0) return std::nullopt;
    return done * 100 / total;
}

bool showsMessage(const ScreenClass& loading) {
    return loading.showMessage && loading.showMessage->message.has_value();
}

// Forwards everything to the root game object and, when the options ask for
// it, watches the frames for the moments to save: the loading screen under
// way, its message box, the lobby. The run ends once every moment asked for
// has been saved, or with failed() set when one cannot come in time.
class FrameWatch : public fw::ApplicationListener {
  public:
    FrameWatch(BaseScreen& game, const Options& options)
        : game_(game),
          options_(options),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::seconds(options.timeLimitSeconds)) {}

    void create() override { game_.create(); }
    void resize(int width, int height) override { game_.resize(width, height); }
    void pause() override { game_.pause(); }
    void resume() override { game_.resume(); }
    void dispose() override { game_.dispose(); }

    void render() override {
        game_.render();
        if (!options_.watching() || finished_) return;
        const auto& screen = game_.getScreen();
        if (!screen) return;
        if (const auto loading = std::dynamic_pointer_cast<ScreenClass>(screen)) {
            watchLoading(*loading);
        } else {
            watchLobby();
        }
        if (finished_) return;
        if (pending().empty()) {
            finish();
        } else if (std::chrono::steady_clock::now() > deadline_) {
            fail("the time limit of " + std::to_string(options_.timeLimitSeconds) +
                 " s passed before " + pending());
        }
    }

    bool failed() const { return failed_; }

  private:
    void watchLoading(const ScreenClass& loading) {
        if (options_.loadingScreenshot && !loadingSaved_) {
            const std::optional<std::int64_t> percent = progressPercent(loading);
            if (percent && *percent >= kLoadingLow && *percent <= kLoadingHigh) {
                loadingSaved_ = save(*options_.loadingScreenshot);
            }
        }
        if (options_.messageScreenshot && !messageSaved_ && showsMessage(loading)) {
            messageSaved_ = save(*options_.messageScreenshot);
        }
    }

    // The loading screen's moments cannot come once the lobby is current.
    void watchLobby() {
        if ((options_.loadingScreenshot && !loadingSaved_) ||
            (options_.messageScreenshot && !messageSaved_)) {
            fail("the lobby was reached before " + pending());
            return;
        }
        if (lobbyFramesDone() || ++lobbyFrames_ < *options_.exitAfterLobbyFrames) return;
        if (options_.screenshot) save(*options_.screenshot);
    }

    bool lobbyFramesDone() const {
        return !options_.exitAfterLobbyFrames || lobbyFrames_ >= *options_.exitAfterLobbyFrames;
    }

    // The moments still to come, as text; empty when there are none.
    std::string pending() const {
        std::string moments;
        const auto add = [&moments](const char* moment) {
            moments += (moments.empty() ? "" : ", ") + std::string(moment);
        };
        if (options_.loadingScreenshot && !loadingSaved_) {
            add("the loading screen's progress stood between 30 % and 70 %");
        }
        if (options_.messageScreenshot && !messageSaved_) add("the message box was shown");
        if (!lobbyFramesDone()) add("the lobby's frames were drawn");
        return moments;
    }

    // Saves the frame just drawn; a failure ends the run.
    bool save(const std::string& path) {
        fw::Graphics* graphics = fw::Graphics::current();
        const fw::Status saved =
            graphics != nullptr ? graphics->screenshot(path) : fw::Status::failure("no display");
        if (!saved) {
            fail("screenshot failed: " + saved.message());
            return false;
        }
        fw::Log::log(kTag, "screenshot " + path);
        return true;
    }

    void fail(const std::string& why) {
        fw::Log::error(kTag, why);
        failed_ = true;
        finish();
    }

    void finish() {
        finished_ = true;
        if (fw::Application* app = fw::Application::current()) app->exit();
    }

    BaseScreen& game_;
    const Options& options_;
    const std::chrono::steady_clock::time_point deadline_;
    long lobbyFrames_ = 0;
    bool loadingSaved_ = false;
    bool messageSaved_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // The version check is the boot's first request: the HTTP client gets
    // ready while the window opens.
    const std::jthread network = fw::Net::prepare();
    auto shellInfo = std::make_unique<ShellInfo>();
    std::shared_ptr<BaseScreen> game = BaseScreen::make(*shellInfo);
    FrameWatch listener(*game, *options);
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::Desktop;
    config.display = options->display;
    fw::Application application(listener, config);
    const int status = application.run();
    return listener.failed() ? 1 : status;
}
