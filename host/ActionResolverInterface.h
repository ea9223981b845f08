// The host services that the boot and the modules call.
//
// On iOS the host application (IOSMoeLauncher) implements them; on the
// desktop the root game object (BaseScreen) does. They are reached through
// ShellInfo::iActionResolver or BasePlatformResolver.
//
// Threads: render thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/core/Result.h"

namespace fw {
class Screen;
}

class ActionResolverInterface {
public:
    virtual ~ActionResolverInterface() = default;

    // True when the platform's own update has finished and the boot may go on.
    virtual bool finishUpdateApp() = 0;
    // The installed application's version, on platforms that have one.
    virtual std::optional<std::string> getAPKVersion() = 0;
    // The writable storage root, ending in "/"; none where paths are relative.
    virtual std::optional<std::string> getAbsPath() = 0;
    // An identifier of the device; "" when the platform gives none.
    virtual std::string getHWID() = 0;
    // Loads the module file at `path` and constructs its entry `entryName`
    // with the shared ShellInfo; none when any step fails. See ModuleEntry.h.
    virtual std::shared_ptr<fw::Screen> loadGame(const std::string& path,
                                                 const std::string& entryName) = 0;
    // Offers the user the platform's update; returns at once.
    virtual void updateApp() = 0;
    // loadGame() for a caller that reports a failure itself: the screen, or
    // the reason it could not be made (the one loadGame() would log, such as
    // a module built for another launcher build), which nothing has logged.
    // The launcher's hosts give the loader's own reason; this default, for
    // hosts that implement loadGame() only, can tell no more than that it
    // failed.
    virtual fw::Result<std::shared_ptr<fw::Screen>> tryLoadGame(const std::string& path,
                                                                const std::string& entryName) {
        std::shared_ptr<fw::Screen> screen = loadGame(path, entryName);
        if (!screen) {
            return fw::Result<std::shared_ptr<fw::Screen>>::failure(
                path + ": the host could not load " + entryName);
        }
        return screen;
    }
};
