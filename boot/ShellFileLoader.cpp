#include "boot/ShellFileLoader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "boot/BootSession.h"
#include "boot/ScreenClass.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

std::string ShellFileLoader::failedMessage(const std::string& localPath) {
    return "File downloading failed!" + localPath + " missing";
}

std::shared_ptr<ShellFileLoader> ShellFileLoader::create(const std::string& url,
                                                         const std::string& localPath,
                                                         std::vector<PackageFiles> entries,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    std::shared_ptr<ShellFileLoader> loader(
        new ShellFileLoader(localPath, std::move(entries), std::move(session), pass));
    loader->send(url);
    return loader;
}

void ShellFileLoader::doPostResponse() {
    auto self = std::static_pointer_cast<ShellFileLoader>(shared_from_this());
    const std::string part = partPath;
    session_->post(
        pass_, [self](ScreenClass& screen) { self->complete(screen); },
        [part] { removePart(part); });
}

void ShellFileLoader::complete(ScreenClass& screen) const {
    std::vector<const PackageFiles*> verified;
    bool missing = false;
    for (const PackageFiles& entry : entries) {
        if (entry.checksum && fw::equalsIgnoreCase(*entry.checksum, digest)) {
            verified.push_back(&entry);
        } else {
            missing = true;
        }
    }
    if (!verified.empty()) {
        std::error_code error;
        std::filesystem::rename(partPath, storedPath, error);
        if (error) {
            fw::Log::error("ShellLoader", storedPath + ": " + error.message());
            verified.clear();
            missing = true;
        }
    }
    removePart(partPath);

    for (const PackageFiles* entry : verified) {
        screen.totalDownloadCount += 1;
        screen.downloadedFiles.push_back(PackageFiles{entry->fileName, digest});
    }
    if (missing) screen.errorDialog(failedMessage(localPath));
}

void ShellFileLoader::failed(const std::string& error) {
    ShellLoader::failed(error);
    const std::string path = localPath;
    session_->post(pass_, [path](ScreenClass& screen) { screen.errorDialog(failedMessage(path)); });
}
