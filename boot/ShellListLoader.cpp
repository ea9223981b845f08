#include "boot/ShellListLoader.h"

#include <filesystem>
#include <system_error>

#include "boot/BootSession.h"
#include "boot/ScreenClass.h"
#include "framework/core/Log.h"

std::shared_ptr<ShellListLoader> ShellListLoader::create(const std::string& url,
                                                         const std::string& filePath,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    std::shared_ptr<ShellListLoader> loader(
        new ShellListLoader(filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

void ShellListLoader::doPostResponse() {
    const std::string part = partPath;
    const std::string target = storedPath;
    session_->post(
        pass_,
        [part, target](ScreenClass& screen) {
            std::error_code error;
            std::filesystem::rename(part, target, error);
            if (error) {
                removePart(part);
                fw::Log::error("ShellLoader", target + ": " + error.message());
                screen.errorDialog(FAILED_MESSAGE);
                return;
            }
            ShellStatus expected = ShellStatus::LOAD_CONFIG;
            screen.currentStatus.compare_exchange_strong(expected,
                                                         ShellStatus::GET_DOWNLOAD_LIST,
                                                         std::memory_order_acq_rel);
        },
        [part] { removePart(part); });
}

void ShellListLoader::failed(const std::string& error) {
    ShellLoader::failed(error);
    session_->post(pass_, [](ScreenClass& screen) { screen.errorDialog(FAILED_MESSAGE); });
}
