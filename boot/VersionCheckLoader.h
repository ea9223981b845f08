// The version check that state NEW sends: a BasedConfigLoader whose failure
// (no connection, time-out, a status other than 200) is posted as a failed
// VersionCheck result, which shows "Version checking failed." on the loading
// screen, unless the boot has restarted since.
//
// Threads: as BasedConfigLoader; the message is posted to the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "boot/BasedConfigLoader.h"

class BootSession;

class VersionCheckLoader : public BasedConfigLoader {
public:
    static constexpr const char* FAILED_MESSAGE = "Version checking failed.";

    // A new loader for `url` whose request is on its way; `pass` is the boot
    // pass that sent it.
    static std::shared_ptr<VersionCheckLoader> create(const std::string& url,
                                                      std::shared_ptr<BootSession> session,
                                                      std::uint64_t pass);

    // Stores the answer as the base does; a stored answer then moves the
    // boot on at once instead of at the next frame.
    void handleHttpResponse(fw::HttpResponse& response) override;

protected:
    // Logs, then posts a failed VersionCheck result.
    void fail(const fw::Status& why) override;

private:
    VersionCheckLoader(std::shared_ptr<BootSession> session, std::uint64_t pass)
        : session_(std::move(session)), pass_(pass) {}

    const std::shared_ptr<BootSession> session_;
    const std::uint64_t pass_;
};
