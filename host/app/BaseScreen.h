// The root game object: the framework's game object that the host starts,
// that holds the current screen and renders it every frame.
//
// create() keeps the device identifier ("hwid" in the preference store
// "pref"), and makes the loading screen (ScreenClass) current. When no host
// application has set the host services (the desktop), the root game object
// serves as its own host: it sets ShellInfo::iActionResolver to itself and
// writes the desktop asset record "assetDir.json" to the working directory.
// On iOS these desktop forms of the host services stay idle.
//
// Ownership: made with make(), which also stores the new object in
// shellInfo.gameObj; the shared ShellInfo must outlive it (both live until
// the process ends). Threads: render thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/AssetConfig.h"
#include "framework/gfx/Game.h"
#include "host/ActionResolverInterface.h"
#include "host/ShellInfo.h"

class BaseScreen : public fw::Game, public ActionResolverInterface {
  public:
    static constexpr const char* PREFS_NAME = "pref";
    static constexpr const char* HWID_KEY = "hwid";
    static constexpr const char* ASSET_DIR_FILE = "assetDir.json";

    // A new root game object for `shellInfo`, which it stores as
    // shellInfo.gameObj.
    static std::shared_ptr<BaseScreen> make(ShellInfo& shellInfo);

    // The shared record.
    ShellInfo& lobbyInfo;
    // Desktop only: the one asset record that createConfigJson() built.
    std::optional<std::vector<AssetConfig>> assetDir;

    void create() override;

    // Desktop: writes "assetDir.json" (mode "3", the working directory's
    // absolute path, the launcher version) to the working directory.
    void createConfigJson();

    // Desktop forms of the host services.
    bool finishUpdateApp() override { return false; }
    std::optional<std::string> getAPKVersion() override { return std::nullopt; }
    std::optional<std::string> getAbsPath() override { return std::nullopt; }
    // The stored "hwid"; a new random one (not stored) if it is missing.
    std::string getHWID() override;
    std::shared_ptr<fw::Screen> loadGame(const std::string& path,
                                         const std::string& entryName) override;
    void updateApp() override {}
    fw::Result<std::shared_ptr<fw::Screen>> tryLoadGame(const std::string& path,
                                                        const std::string& entryName) override;

  private:
    explicit BaseScreen(ShellInfo& shellInfo) : lobbyInfo(shellInfo) {}
};
