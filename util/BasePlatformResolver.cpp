/*
 * Wraps the host calls reached through shellInfo.iActionResolver so that no exception gets out of
 * them. A null resolver or a thrown exception becomes "" or a null screen, with an error logged
 * under kTag. tryLoadGame instead returns a failed Result that names path and entryName, and logs
 * nothing. Each function checks the pointer first and then makes exactly one call inside a try
 * block; nothing is kept between calls.
 */
#include "util/BasePlatformResolver.h"

#include <exception>

#include "framework/core/Log.h"
#include "framework/gfx/Screen.h"
#include "host/ActionResolverInterface.h"

namespace {

constexpr const char* kTag = "BasePlatformResolver";

}  // namespace

std::string BasePlatformResolver::getHWID(ShellInfo& shellInfo) {
    if (shellInfo.iActionResolver == nullptr) {
        fw::Log::error(kTag, "getHWID: no host services");
        return "";
    }
    // The catch-all after std::exception handles throws of any other type; these carry no message,
    // so only the bare failure text is logged.
    try {
        return shellInfo.iActionResolver->getHWID();
    } catch (const std::exception& e) {
        fw::Log::error(kTag, std::string("getHWID failed: ") + e.what());
    } catch (...) {
        fw::Log::error(kTag, "getHWID failed");
    }
    // Reached only after a caught exception, because the try block returns on success.
    return "";
}

std::shared_ptr<fw::Screen> BasePlatformResolver::loadGame(ShellInfo& shellInfo,
                                                           const std::string& path,
                                                           const std::string& entryName) {
    if (shellInfo.iActionResolver == nullptr) {
        fw::Log::error(kTag, "loadGame: no host services");
        return nullptr;
    }
    try {
        return shellInfo.iActionResolver->loadGame(path, entryName);
    } catch (const std::exception& e) {
        fw::Log::error(kTag, std::string("loadGame failed: ") + e.what());
    } catch (...) {
        fw::Log::error(kTag, "loadGame failed");
    }
    return nullptr;
}

fw::Result<std::shared_ptr<fw::Screen>> BasePlatformResolver::tryLoadGame(
    ShellInfo& shellInfo, const std::string& path, const std::string& entryName) {
    using ScreenResult = fw::Result<std::shared_ptr<fw::Screen>>;
    if (shellInfo.iActionResolver == nullptr) {
        // For path "a.zip" and entryName "Main" the reason reads "a.zip: no host services to load
        // Main".
        return ScreenResult::failure(path + ": no host services to load " + entryName);
    }
    try {
        // A failed Result from the host passes through unchanged; only exceptions are turned into
        // failures here.
        return shellInfo.iActionResolver->tryLoadGame(path, entryName);
    } catch (const std::exception& e) {
        return ScreenResult::failure(path + ": loading " + entryName + " failed: " + e.what());
    } catch (...) {
        return ScreenResult::failure(path + ": loading " + entryName + " failed");
    }
}
