/*
 * Maps the standard search-path directories to folders under the simulated sandbox root and
 * returns them as file URLs, creating each folder on request.
 */
#include "platform/ios/NSFileManager.h"

#include <filesystem>
#include <optional>
#include <string>

#include "framework/core/Log.h"
#include "platform/ios/Simulator.h"

namespace ios {
namespace {

std::optional<std::string> sandboxFolder(NSSearchPathDirectory directory) {
    switch (directory) {
        case NSLibraryDirectory: return "Library";
        case NSDocumentDirectory: return "Documents";
        case NSCachesDirectory: return "Library/Caches";
        case NSApplicationSupportDirectory: return "Library/Application Support";
    }
    // Directory values other than the four mapped ones reach here and yield no URL.
    return std::nullopt;
}

}  // namespace

NSFileManager& NSFileManager::defaultManager() {
    static NSFileManager manager;
    return manager;
}

std::vector<NSURL> NSFileManager::URLsForDirectory(NSSearchPathDirectory directory,
                                                   NSSearchPathDomainMask domainMask) const {
    // Any mask with the user bit set passes, NSAllDomainsMask included.
    if ((domainMask & NSUserDomainMask) == 0) return {};
    const auto folder = sandboxFolder(directory);
    if (!folder) return {};
    const std::string path = Simulator::sandboxRoot() + "/" + *folder;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // A failure is only logged, and the URL is returned anyway.
    if (ec) fw::Log::error("NSFileManager", "cannot create " + path + ": " + ec.message());
    return {NSURL::fileURLWithPath(path)};
}

}  // namespace ios
