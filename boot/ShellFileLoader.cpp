#include "boot/ShellFileLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"

std::string ShellFileLoader::failedMessage(const std::string& localPath) {
    return "File downloading failed!" + localPath + " missing";
}

std::shared_ptr<ShellFileLoader> ShellFileLoader::create(const std::string& url,
                                                         const std::string& localPath,
                                                         const std::string& storedPath,
                                                         std::vector<PackageFiles> entries,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    std::shared_ptr<ShellFileLoader> loader(new ShellFileLoader(
        localPath, storedPath, std::move(entries), std::move(session), pass));
    loader->send(url);
    return loader;
}

BootResult ShellFileLoader::result(fw::Status status) const {
    BootResult result(BootResult::Source::ModuleFile, pass_);
    result.status = std::move(status);
    result.listName = entries.empty() ? std::string() : entries.front().fileName;
    result.storedPath = storedPath;
    result.localPath = localPath;
    result.entries = entries;
    return result;
}

void ShellFileLoader::doPostResponse() {
    BootResult done = result(fw::Status::ok());
    done.partPath = partPath;
    done.digest = digest;
    session_->post(std::move(done));
}

void ShellFileLoader::reportFailure(const fw::Status& why) { session_->post(result(why)); }
