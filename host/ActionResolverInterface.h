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
};
