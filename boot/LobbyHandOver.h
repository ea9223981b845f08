// The end of a boot: the lobby module is checked against the stored list
// and, when it matches, loaded through the platform's route; its screen
// then replaces the loading screen.
//
// The module's MD5 takes longer than a frame: it is computed, with the
// stored list read, on a helper thread, and posted back as a LobbyCheck
// result. Every way the lobby can fail to start ends the pass with a message
// reported through `notify` (its OK starts the boot again) and the reason in
// the log; the check is not repeated in that pass:
//   - not in the stored list (the server does not publish it):
//     LOBBY_NOT_PUBLISHED_MESSAGE;
//   - listed but not on the device: LOBBY_MISSING_MESSAGE;
//   - listed with another MD5 (letter case ignored), or unreadable, or,
//     when a signed release was accepted in the pass, not of the SHA-256
//     that release gives for it (or not named by it): LOBBY_DAMAGED_MESSAGE;
//   - verified but it does not load (not a module, built for another
//     launcher, no entry, the entry fails): LOBBY_FAILED_MESSAGE.
// In the last three cases the entry is dropped from the stored list, so
// that the next pass downloads the module again.
//
// Threads: render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Result.h"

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
    static constexpr const char* LOBBY_MISSING_MESSAGE =
        "Lobby module missing. Press OK to download it again.";
    static constexpr const char* LOBBY_FAILED_MESSAGE =
        "The lobby module could not be started. Press OK to download it again.";
    static constexpr const char* LOBBY_NOT_PUBLISHED_MESSAGE =
        "The lobby module is not on the download server. Press OK to try again.";

    using Notify = std::function<void(const std::string& text)>;

    LobbyHandOver(ShellInfo& shellInfo, HelperThreads& helpers,
                  std::shared_ptr<BootSession> session, Notify notify);

    // Starts the check of the lobby module below `absoluteDir` against the
    // stored list `storedList` and, when given, the SHA-256 of each file of
    // the release accepted in this pass (`release`), unless one is under way
    // or has failed in this pass, or the platform has no lobby module.
    void check(const std::string& absoluteDir, const std::string& storedList,
               const std::map<std::string, std::string>* release = nullptr);
    // A LobbyCheck result: the lobby's screen when the module is verified
    // and loads; else none (the failure has been reported).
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
        // A signed release was accepted in the pass: the SHA-256 it gives
        // for the module, none when it gives none.
        bool signedRelease = false;
        std::optional<std::string> sha256;
    };
    static std::optional<Module> module(const std::string& absoluteDir);
    // The lobby's screen, or why it could not be made.
    fw::Result<std::shared_ptr<fw::Screen>> load(const Module& lobby);

    ShellInfo& shellInfo_;
    HelperThreads& helpers_;
    const std::shared_ptr<BootSession> session_;
    const Notify notify_;
    // Reports a lobby that cannot start: logs `why`, drops the module's
    // entry when `drop`, and notifies `message`.
    void refuse(const std::string& why, const char* message, bool drop, const BootResult& result,
                const std::string& storedList);

    // The pass whose check is under way, and its module.
    std::optional<std::uint64_t> checkPass_;
    // The last pass whose check failed: not checked again.
    std::optional<std::uint64_t> failedPass_;
    std::optional<Module> pending_;
};
