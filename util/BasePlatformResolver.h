// The module-side helper for the host services held in a ShellInfo: each
// call goes to shellInfo.iActionResolver and turns a failure (no host
// services, or an exception from them) into an empty result, or into a
// failed Result for tryLoadGame.
//
// Threads: render thread only, like the host services.
#pragma once

#include <memory>
#include <string>

#include "framework/core/Result.h"
#include "host/ShellInfo.h"

class BasePlatformResolver {
public:
    BasePlatformResolver() = delete;

    // The host's device identifier; "" when the call fails.
    static std::string getHWID(ShellInfo& shellInfo);
    // The host's loadGame(path, entryName); none when the call fails.
    static std::shared_ptr<fw::Screen> loadGame(ShellInfo& shellInfo, const std::string& path,
                                                const std::string& entryName);
    // The host's tryLoadGame(path, entryName): the screen or the reason it
    // could not be made (no host services, the loader's reason, an exception
    // from the host), which is not logged.
    static fw::Result<std::shared_ptr<fw::Screen>> tryLoadGame(ShellInfo& shellInfo,
                                                               const std::string& path,
                                                               const std::string& entryName);
};
