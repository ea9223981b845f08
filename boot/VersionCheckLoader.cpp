/*
 * Creates the version-check loader with its request already sent, and hands each outcome to the
 * boot session tagged with the pass that sent it.
 */
#include "boot/VersionCheckLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"

std::shared_ptr<VersionCheckLoader> VersionCheckLoader::create(
    const std::string& url, std::shared_ptr<BootSession> session, std::uint64_t pass) {
    std::shared_ptr<VersionCheckLoader> loader(new VersionCheckLoader(std::move(session), pass));
    loader->send(url);
    return loader;
}

void VersionCheckLoader::handleHttpResponse(fw::HttpResponse& response) {
    BasedConfigLoader::handleHttpResponse(response);
    // Only a 200 posts here, and the task posted is empty: posting it with this pass is what wakes
    // the session.
    if (getStatusCode() == 200) session_->post(pass_, [](ScreenClass&) {});
}

void VersionCheckLoader::fail(const fw::Status& why) {
    BasedConfigLoader::fail(why);
    BootResult failed(BootResult::Source::VersionCheck, pass_);
    failed.status = why;
    session_->post(std::move(failed));
}
