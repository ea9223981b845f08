#include "boot/LobbyHandOver.h"

#include <utility>

#include "boot/BootRecords.h"
#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/HelperThreads.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Game.h"
#include "host/ActionResolverInterface.h"
#include "host/ShellInfo.h"
#include "util/BasePlatformResolver.h"

LobbyHandOver::LobbyHandOver(ShellInfo& shellInfo, HelperThreads& helpers,
                             std::shared_ptr<BootSession> session, Notify notify)
    : shellInfo_(shellInfo),
      helpers_(helpers),
      session_(std::move(session)),
      notify_(std::move(notify)) {}

std::optional<LobbyHandOver::Module> LobbyHandOver::module(const std::string& absoluteDir) {
    const fw::Application* app = fw::Application::current();
    if (app == nullptr) return std::nullopt;
    switch (app->getType()) {
        case fw::ApplicationType::iOS:
        case fw::ApplicationType::Android:
            return Module{absoluteDir + "shell/classes/lobby.jar", "classes/lobby.jar", false};
        case fw::ApplicationType::Desktop:
            return Module{absoluteDir + "shell/classes/lobby_desktop.jar",
                          "classes/lobby_desktop.jar", true};
        default: return std::nullopt;
    }
}

void LobbyHandOver::check(const std::string& absoluteDir, const std::string& storedList) {
    const std::optional<Module> lobby = module(absoluteDir);
    if (!lobby) return;
    const std::uint64_t pass = session_->currentPass();
    if (checkPass_ == pass) return;  // a check is under way
    if (!fw::FileHandle::absolute(lobby->path).exists()) return;

    checkPass_ = pass;
    pending_ = lobby;
    helpers_.start([session = session_, pass, path = lobby->path, name = lobby->listName,
                    list = storedList] {
        BootResult read(BootResult::Source::LobbyCheck, pass);
        read.listName = name;
        read.storedPath = path;
        if (fw::Result<std::string> digest = ShellFiles::encrypt(path); digest) {
            read.digest = std::move(*digest);
        } else {
            read.status = digest.status();
        }
        if (auto stored = ShellFiles::getFilesListAL(list)) read.entries = std::move(*stored);
        session->post(std::move(read));
    });
}

std::shared_ptr<fw::Screen> LobbyHandOver::checked(const BootResult& result,
                                                   const std::string& storedList) {
    checkPass_.reset();
    const std::optional<Module> lobby = std::exchange(pending_, std::nullopt);
    if (!result.status) {
        fw::Log::error("loadPluginLobby", result.status.message());
        return nullptr;
    }
    if (!result.entries || !lobby) return nullptr;

    bool listed = false;
    bool verified = false;
    for (const PackageFiles& entry : *result.entries) {
        if (entry.fileName != lobby->listName) continue;
        listed = true;
        verified = verified ||
                   (entry.checksum && fw::equalsIgnoreCase(*entry.checksum, result.digest));
    }
    if (!verified) {
        if (listed) {
            // A repeat cannot change the outcome: forget the entry, so that
            // the next boot downloads the module again, and tell the user.
            fw::Log::error("loadPluginLobby", lobby->path + " does not match its list entry");
            BootRecords::dropEntry(*result.entries, lobby->listName, storedList);
            notify_(LOBBY_DAMAGED_MESSAGE);
        }
        return nullptr;
    }

    std::shared_ptr<fw::Screen> screen = load(*lobby);
    if (screen) fw::Log::log("Call plugin shell", "Plugin is invoked");
    return screen;
}

std::shared_ptr<fw::Screen> LobbyHandOver::load(const Module& lobby) {
    if (!lobby.direct) return BasePlatformResolver::loadGame(shellInfo_, lobby.path, LOBBY_ENTRY);
    if (shellInfo_.iActionResolver == nullptr) {
        fw::Log::error("loadPluginLobby", "no host services to load the lobby");
        return nullptr;
    }
    return shellInfo_.iActionResolver->loadGame(lobby.path, LOBBY_ENTRY);
}

void LobbyHandOver::handOver(std::shared_ptr<fw::Screen> loading,
                             std::shared_ptr<fw::Screen> lobby) {
    if (!shellInfo_.gameObj) {
        fw::Log::error("loadPluginLobby", "no game object to show the lobby");
        return;
    }
    // Its stage stays the input receiver until the lobby sets its own.
    static std::shared_ptr<fw::Screen> handedOver;
    if (loading) handedOver = std::move(loading);
    // The boot's own threads have posted their last results: none outlives
    // the hand-over.
    helpers_.reapAll();
    shellInfo_.gameObj->setScreen(std::move(lobby));
}
