/*
 * Verifies the lobby module off the render thread, then acts on the result it posts. check() picks
 * the platform's module, records the pass in checkPass_ and pending_, and starts a helper task.
 * That task computes the module's digest, the SHA-256 when asked, and the stored list's entries.
 * checked() takes pending_, runs the list, status, digest and SHA-256 tests in that order, and
 * loads the screen. Each refusal goes through refuse(), which sets failedPass_, so check() starts
 * nothing more until the session's pass changes.
 */
#include "boot/LobbyHandOver.h"

#include <utility>

#include "boot/BootRecords.h"
#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/HelperThreads.h"
#include "boot/ReleaseCheck.h"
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

// Mobile types take the BasePlatformResolver route (direct false) and Desktop the host services
// (direct true). Any other type, or no current application, means no lobby module, and check()
// returns at once. absoluteDir is joined as is, so "/data/" gives "/data/shell/classes/lobby.jar".
std::optional<LobbyHandOver::Module> LobbyHandOver::module(const std::string& absoluteDir) {
    const fw::Application* app = fw::Application::current();
    if (app == nullptr) return std::nullopt;
    switch (app->getType()) {
        case fw::ApplicationType::iOS:
        case fw::ApplicationType::Android:
            return Module{absoluteDir + "shell/classes/lobby.jar", "classes/lobby.jar", false,
                          false, std::nullopt};
        case fw::ApplicationType::Desktop:
            return Module{absoluteDir + "shell/classes/lobby_desktop.jar",
                          "classes/lobby_desktop.jar", true, false, std::nullopt};
        default: return std::nullopt;
    }
}

void LobbyHandOver::check(const std::string& absoluteDir, const std::string& storedList,
                          const std::map<std::string, std::string>* release) {
    std::optional<Module> lobby = module(absoluteDir);
    if (!lobby) return;
    // A non-null map marks the module as signed even when it has no entry for listName. sha256
    // then stays empty, and checked() refuses the module at the SHA-256 test.
    if (release != nullptr) {
        lobby->signedRelease = true;
        if (auto entry = release->find(lobby->listName); entry != release->end()) {
            lobby->sha256 = entry->second;
        }
    }
    // The two pass guards keep check() to one run per pass: calls while the helper runs, or after
    // a refusal, start nothing. A new pass number from the session opens the check again.
    const std::uint64_t pass = session_->currentPass();
    if (checkPass_ == pass) return;   // a check is under way
    if (failedPass_ == pass) return;  // reported; the OK starts a new pass

    checkPass_ = pass;
    pending_ = lobby;
    // The task captures only copies (session pointer, pass, path, names, list text), so it never
    // reads this object. It posts exactly one LobbyCheck result whatever happens. The captured
    // bool named sha256 asks for the SHA-256.
    helpers_.start([session = session_, pass, path = lobby->path, name = lobby->listName,
                    list = storedList, sha256 = lobby->signedRelease] {
        BootResult read(BootResult::Source::LobbyCheck, pass);
        read.listName = name;
        read.storedPath = path;
        // An absent module is a NotFound status, told apart by checked().
        if (fw::Result<std::string> digest = ShellFiles::encrypt(path); digest) {
            read.digest = std::move(*digest);
            if (sha256) {
                // The SHA-256 is only computed once the digest has succeeded; its failure replaces
                // the OK status, so checked() reports it through the status test.
                if (auto signedDigest = ReleaseCheck::fileSha256(path); signedDigest) {
                    read.sha256 = std::move(*signedDigest);
                } else {
                    read.status = signedDigest.status();
                }
            }
        } else {
            read.status = digest.status();
        }
        // entries stays empty when the stored list cannot be parsed, and checked() reports that
        // before any other test.
        if (auto stored = ShellFiles::getFilesListAL(list)) read.entries = std::move(*stored);
        session->post(std::move(read));
    });
}

std::shared_ptr<fw::Screen> LobbyHandOver::checked(const BootResult& result,
                                                   const std::string& storedList) {
    // checkPass_ is cleared and pending_ taken first. A result arriving with nothing pending is
    // ignored, and a later check() in the same pass may start again unless refuse() has set
    // failedPass_.
    checkPass_.reset();
    const std::optional<Module> lobby = std::exchange(pending_, std::nullopt);
    if (!lobby) return nullptr;
    if (!result.entries) {
        refuse("the stored list cannot be read", LOBBY_FAILED_MESSAGE, false, result, storedList);
        return nullptr;
    }

    // The module may appear in several entries; one entry whose checksum equals the digest,
    // ignoring case, verifies it. A failed read leaves verified false, but the status test reports
    // that case first.
    bool listed = false;
    bool verified = false;
    for (const PackageFiles& entry : *result.entries) {
        if (entry.fileName != lobby->listName) continue;
        listed = true;
        verified = verified || (result.status && entry.checksum &&
                                fw::equalsIgnoreCase(*entry.checksum, result.digest));
    }
    // The order of tests picks the message. A module that is absent from disk and also unlisted
    // gets LOBBY_NOT_PUBLISHED_MESSAGE, and nothing is dropped.
    if (!listed) {
        refuse(lobby->listName + " is not in the server's list", LOBBY_NOT_PUBLISHED_MESSAGE, false,
               result, storedList);
        return nullptr;
    }
    if (!result.status) {
        const bool absent = result.status.kind() == fw::ErrorKind::NotFound;
        refuse(result.status.message(), absent ? LOBBY_MISSING_MESSAGE : LOBBY_DAMAGED_MESSAGE,
               true, result, storedList);
        return nullptr;
    }
    if (!verified) {
        // A repeat cannot change the outcome: forget the entry, so that the
        // next pass downloads the module again.
        refuse(lobby->path + " does not match its list entry", LOBBY_DAMAGED_MESSAGE, true, result,
               storedList);
        return nullptr;
    }

    // An empty sha256 (the release names no such file) fails here too, and the log then says
    // "nothing".
    if (lobby->signedRelease &&
        !(lobby->sha256 && fw::equalsIgnoreCase(*lobby->sha256, result.sha256))) {
        refuse(lobby->path + ": SHA-256 check failed: it is " + result.sha256 +
                   ", the signed release says " + lobby->sha256.value_or("nothing"),
               LOBBY_DAMAGED_MESSAGE, true, result, storedList);
        return nullptr;
    }

    fw::Result<std::shared_ptr<fw::Screen>> screen = load(*lobby);
    if (!screen) {
        refuse(lobby->path + " could not be started: " + screen.error(), LOBBY_FAILED_MESSAGE, true,
               result, storedList);
        return nullptr;
    }
    fw::Log::log("Call plugin shell", "Plugin is invoked");
    return std::move(*screen);
}

// failedPass_ takes the pass that ran the check, from the result, not the session's current one.
// Dropping needs parsed entries; with none, only the log line and the message remain.
void LobbyHandOver::refuse(const std::string& why, const char* message, bool drop,
                           const BootResult& result, const std::string& storedList) {
    failedPass_ = result.pass;
    fw::Log::error("loadPluginLobby", why);
    if (drop && result.entries)
        BootRecords::dropEntry(*result.entries, result.listName, storedList);
    notify_(message);
}

fw::Result<std::shared_ptr<fw::Screen>> LobbyHandOver::load(const Module& lobby) {
    // A direct module needs the host's action resolver. A null one becomes a failure that
    // checked() reports with LOBBY_FAILED_MESSAGE.
    if (!lobby.direct) {
        return BasePlatformResolver::tryLoadGame(shellInfo_, lobby.path, LOBBY_ENTRY);
    }
    if (shellInfo_.iActionResolver == nullptr) {
        return fw::Result<std::shared_ptr<fw::Screen>>::failure("no host services to load it");
    }
    return shellInfo_.iActionResolver->tryLoadGame(lobby.path, LOBBY_ENTRY);
}

void LobbyHandOver::handOver(std::shared_ptr<fw::Screen> loading,
                             std::shared_ptr<fw::Screen> lobby) {
    if (!shellInfo_.gameObj) {
        fw::Log::error("loadPluginLobby", "no game object to show the lobby");
        return;
    }
    // Its stage stays the input receiver until the lobby sets its own.
    static std::shared_ptr<fw::Screen> handedOver;
    // handedOver is function-static: a null loading keeps the screen stored by an earlier call,
    // and a non-null one replaces it.
    if (loading) handedOver = std::move(loading);
    // The boot's own threads have posted their last results: none outlives
    // the hand-over.
    helpers_.reapAll();
    shellInfo_.gameObj->setScreen(std::move(lobby));
}
