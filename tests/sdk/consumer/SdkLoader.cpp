// Loads a module built against the installed SDK the way the desktop
// launcher does: an offscreen application, the root game object as the
// module's host, loadGame(path, entry), the entry screen made current and
// one frame drawn.
//
//   sdk_loader <module file> <entry name> <asset dir> <work dir> <expected log line>
//
// Exits 0 when the entry screen was constructed, became current and wrote
// the expected log line ("tag: message"), and the launcher library in use is
// the installed one. Prints what went wrong otherwise.
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Preferences.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Game.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"

namespace {

// Keeps every log line and echoes it to standard error.
class Lines : public fw::LogSink {
public:
    void write(int, std::string_view tag, std::string_view message) override {
        std::string line = std::string(tag) + ": " + std::string(message);
        std::cerr << line << '\n';
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    bool contains(const std::string& wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line == wanted) return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

// The file the launcher library was loaded from.
std::filesystem::path loadedLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fw::Log::log), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return std::filesystem::weakly_canonical(info.dli_fname);
}

int fail(const std::string& why) {
    std::cerr << "sdk_loader: " << why << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return fail("usage: sdk_loader <module> <entry> <asset dir> <work dir> <expected log line>");
    }
    const std::string module = argv[1];
    const std::string entry = argv[2];
    const std::filesystem::path work = argv[4];
    const std::string expected = argv[5];

    const std::filesystem::path installed = std::filesystem::weakly_canonical(KRSHELL_SDK_LIBRARY);
    if (loadedLibrary() != installed) {
        return fail("runs with " + loadedLibrary().string() + ", not the installed " +
                    installed.string());
    }

    Lines lines;
    fw::Log::setSink(&lines);
    fw::FileHandle::setAssetRoot(argv[3]);
    fw::Preferences::setStorageDir((work / "prefs").string());

    int status = 0;
    {
        fw::Game game;
        fw::ApplicationConfiguration config;
        config.display = fw::DisplayMode::Offscreen;
        fw::Application application(game, config);
        application.start();

        // The desktop root game object as the module's host, without its boot.
        ShellInfo shellInfo;
        std::shared_ptr<BaseScreen> host = BaseScreen::make(shellInfo);
        shellInfo.iActionResolver = host.get();

        std::shared_ptr<fw::Screen> screen = host->loadGame(module, entry);
        if (!screen) {
            status = fail("loadGame gave no screen for " + entry + " in " + module);
        } else {
            game.setScreen(screen);
            application.runFrame(1.0f / 60.0f);
            if (!lines.contains(expected)) status = fail("no log line \"" + expected + "\"");
        }
        game.setScreen(nullptr);
        application.dispose();
    }
    fw::Log::setSink(nullptr);
    if (status == 0) std::cout << "sdk_loader: " << entry << " constructed and current\n";
    return status;
}
