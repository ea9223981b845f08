/*
 * Implements the root game object's start-up and its desktop host services. create() makes sure a
 * device identifier is stored, makes this object the host when none is set and writes the asset
 * record, then shows the loading screen. getHWID() reads that stored identifier back, and both
 * module loads forward to ModuleLoader with staged tracing against the shared record.
 */
#include "host/app/BaseScreen.h"

#include <filesystem>

#include "boot/ScreenClass.h"
#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/Preferences.h"
#include "host/BaseShellConstants.h"
#include "host/app/ModuleLoader.h"
#include "host/app/RandomUuid.h"

// The constructor is private, hence new rather than make_shared; the record holds the game before
// the caller gets it.
std::shared_ptr<BaseScreen> BaseScreen::make(ShellInfo& shellInfo) {
    std::shared_ptr<BaseScreen> game(new BaseScreen(shellInfo));
    shellInfo.gameObj = game;
    return game;
}

void BaseScreen::create() {
    fw::Preferences& prefs = fw::Preferences::get(PREFS_NAME);
    // Only the first run stores an identifier; a failed flush is logged and start-up goes on.
    if (!prefs.contains(HWID_KEY)) {
        prefs.putString(HWID_KEY, randomUuid());
        if (fw::Status flushed = prefs.flush(); !flushed)
            fw::Log::error(PREFS_NAME, flushed.message());
    }

    // IOSMoeLauncher sets the resolver in createApplication() before the root game object exists,
    // so this branch runs only when no host application did.
    if (lobbyInfo.iActionResolver == nullptr) {
        lobbyInfo.iActionResolver = this;
        assetDir.emplace();
        createConfigJson();
    }

    setScreen(std::make_shared<ScreenClass>(lobbyInfo));
}

void BaseScreen::createConfigJson() {
    std::error_code ec;
    const std::filesystem::path workingDir = std::filesystem::current_path(ec);
    // Without a working directory neither the record nor the file is made, and assetDir stays
    // engaged but empty.
    if (ec) {
        fw::Log::error("File error", "no working directory: " + ec.message());
        return;
    }
    AssetConfig config;
    config.mode = "3";
    config.path = workingDir.lexically_normal().string();
    config.version = BaseShellConstants::VERSION;
    // Covers a direct call made before create() emplaced the list.
    if (!assetDir) assetDir.emplace();
    assetDir->push_back(config);

    const std::string text = fw::json::writeText(config, 2) + "\n";
    if (fw::Status written = fw::FileHandle::absolute(ASSET_DIR_FILE).writeString(text, false);
        !written) {
        fw::Log::error("File error", written.message());
    }
}

std::string BaseScreen::getHWID() {
    const fw::Preferences& prefs = fw::Preferences::get(PREFS_NAME);
    if (prefs.contains(HWID_KEY)) return prefs.getString(HWID_KEY);
    // Reached when the identifier was never stored; each such call then returns a different value.
    return randomUuid();
}

std::shared_ptr<fw::Screen> BaseScreen::loadGame(const std::string& path,
                                                 const std::string& entryName) {
    return ModuleLoader::load(path, entryName, lobbyInfo, ModuleLoader::Trace::Stages);
}

fw::Result<std::shared_ptr<fw::Screen>> BaseScreen::tryLoadGame(const std::string& path,
                                                                const std::string& entryName) {
    return ModuleLoader::tryLoad(path, entryName, lobbyInfo, ModuleLoader::Trace::Stages);
}
