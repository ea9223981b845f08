// The end of a boot: the lobby module is checked against the stored list
// and, when it matches, loaded through the platform's route; its screen
// then replaces the loading screen.
//
// The module's MD5 takes longer than a frame: it is computed, with the
// stored list read, on a helper thread, and posted back as a LobbyCheck
// result. A module whose list entry does not match (letter case ignored) is
// damaged: the entry is dropped, so that the next boot downloads it again,
// and LOBBY_DAMAGED_MESSAGE is reported through `notify`.
//
// Threads: render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class BootSession;
class HelperThreads;
struct BootResult;
struct ShellInfo;

namespace fw {
class Screen;
}

class LobbyHandOver {
public:
    // The lobby module's entry name.
    static constexpr const char* LOBBY_ENTRY = "com.game.corvina.LobbyScreen";
    static constexpr const char* LOBBY_DAMAGED_MESSAGE =
        "Lobby module damaged. Press OK to download it again.";

    using Notify = std::function<void(const std::string& text)>;

    LobbyHandOver(ShellInfo& shellInfo, HelperThreads& helpers,
                  std::shared_ptr<BootSession> session, Notify notify);

    // Starts the check of the lobby module below `absoluteDir` against the
    // stored list `storedList`, unless one is under way in this pass or the
    // platform has no lobby module or it is not on the device.
    void check(const std::string& absoluteDir, const std::string& storedList);
    // A LobbyCheck result: the lobby's screen when the module is verified
    // and loads; else none (a damaged module has been reported).
    std::shared_ptr<fw::Screen> checked(const BootResult& result, const std::string& storedList);
    // Makes `lobby` the current screen. The loading screen is hidden, not
    // disposed: `loading` lives on until the process ends. The helper
    // threads are joined first.
    void handOver(std::shared_ptr<fw::Screen> loading, std::shared_ptr<fw::Screen> lobby);

private:
    struct Module {
        std::string path;
        // Its name in the shell file lists.
        std::string listName;
        // Desktop: the host services' loadGame directly; else
        // BasePlatformResolver.
        bool direct;
    };
    static std::optional<Module> module(const std::string& absoluteDir);
    std::shared_ptr<fw::Screen> load(const Module& lobby);

    ShellInfo& shellInfo_;
    HelperThreads& helpers_;
    const std::shared_ptr<BootSession> session_;
    const Notify notify_;
    // The pass whose check is under way, and its module.
    std::optional<std::uint64_t> checkPass_;
    std::optional<Module> pending_;
};
