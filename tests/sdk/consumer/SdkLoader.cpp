// Loads a module built against the installed SDK the way the desktop
// launcher does, with the module contract alone: an offscreen application,
// a host of its own behind ActionResolverInterface whose loadGame opens the
// module (dlopen), checks its table's ABI version and constructs the entry;
// the entry screen is made current and one frame drawn. (The launcher first
// checks the module's build stamp; run-sdk-test reads it with readelf.)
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
#include <optional>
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
#include "host/ActionResolverInterface.h"
#include "host/ModuleEntry.h"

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

// The host services a module may call, with loadGame as the launcher does it.
class Host : public ActionResolverInterface {
public:
    explicit Host(ShellInfo& shellInfo) : shellInfo_(shellInfo) {}

    bool finishUpdateApp() override { return true; }
    std::optional<std::string> getAPKVersion() override { return std::nullopt; }
    std::optional<std::string> getAbsPath() override { return std::nullopt; }
    std::string getHWID() override { return "sdk-loader"; }
    void updateApp() override {}

    std::shared_ptr<fw::Screen> loadGame(const std::string& path, const std::string& entryName) override {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::cerr << "sdk_loader: " << ::dlerror() << '\n';
            return nullptr;
        }
        using InfoFunction = const ModuleInfo* (*)();
        auto info = reinterpret_cast<InfoFunction>(::dlsym(handle, MODULE_INFO_SYMBOL));
        const ModuleInfo* table = info != nullptr ? info() : nullptr;
        if (table == nullptr || table->abiVersion != MODULE_ABI_VERSION) {
            std::cerr << "sdk_loader: no module table of ABI version " << MODULE_ABI_VERSION << '\n';
            return nullptr;
        }
        for (std::size_t i = 0; i < table->entryCount; ++i) {
            if (entryName == table->entries[i].name) return table->entries[i].construct(shellInfo_);
        }
        std::cerr << "sdk_loader: no entry " << entryName << '\n';
        return nullptr;
    }

private:
    ShellInfo& shellInfo_;
};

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

        ShellInfo shellInfo;
        auto gameObj = std::shared_ptr<fw::Game>(&game, [](fw::Game*) {});
        shellInfo.gameObj = gameObj;
        Host host(shellInfo);
        shellInfo.iActionResolver = &host;

        std::shared_ptr<fw::Screen> screen = host.loadGame(module, entry);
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
