#include "boot/VersionCheckLoader.h"

#include "boot/BootSession.h"
#include "boot/ScreenClass.h"

std::shared_ptr<VersionCheckLoader> VersionCheckLoader::create(
    const std::string& url, std::shared_ptr<BootSession> session, std::uint64_t pass) {
    std::shared_ptr<VersionCheckLoader> loader(new VersionCheckLoader(std::move(session), pass));
    loader->send(url);
    return loader;
}

void VersionCheckLoader::failed(const std::string& error) {
    BasedConfigLoader::failed(error);
    session_->post(pass_, [](ScreenClass& screen) { screen.errorDialog(FAILED_MESSAGE); });
}
