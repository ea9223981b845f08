#include "boot/ShellListLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"

std::shared_ptr<ShellListLoader> ShellListLoader::create(const std::string& url,
                                                         const std::string& filePath,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    std::shared_ptr<ShellListLoader> loader(
        new ShellListLoader(filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

bool ShellListLoader::stillWanted() const {
    return session_->isCurrent(pass_);
}

void ShellListLoader::doPostResponse() {
    BootResult done(BootResult::Source::ServerList, pass_);
    done.storedPath = storedPath;
    done.partPath = partPath;
    done.digest = digest;
    session_->post(std::move(done));
}

void ShellListLoader::reportFailure(const fw::Status& why) {
    BootResult failed(BootResult::Source::ServerList, pass_);
    failed.status = why;
    failed.storedPath = storedPath;
    session_->post(std::move(failed));
}
