// The desktop host: one ShellInfo at its initial values (no host services,
// no storage root), the root game object, which serves as its own host, and
// the framework's desktop application.
#include <memory>

#include "framework/Application.h"
#include "host/BaseScreen.h"
#include "host/ShellInfo.h"

int main() {
    auto shellInfo = std::make_unique<ShellInfo>();
    std::shared_ptr<BaseScreen> game = BaseScreen::make(*shellInfo);
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::Desktop;
    fw::Application application(*game, config);
    return application.run();
}
