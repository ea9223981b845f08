/*
 * Implements the iOS application delegate and its host services. The platform builds the delegate
 * through the factory registered under CLASS_NAME. On launch it installs the modules' voice
 * service, on activation it takes the shared voice controller, and createApplication() builds the
 * ShellInfo, the root game object and the framework application in that order. loadGame() and
 * tryLoadGame() refuse until that record exists, and otherwise forward to ModuleLoader with quiet
 * tracing; updateApp() shows a one-button alert whose delegate carries the download server host.
 */
#include "host/app/IOSMoeLauncher.h"

#include <algorithm>

#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "host/app/ModuleLoader.h"
#include "host/app/UpdateAlertDelegate.h"
#include "platform/ios/NSFileManager.h"
#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIDevice.h"
#include "voice/HostVoiceService.h"
#include "voice/MUConnectionController.h"
#include "voice/MumbleInfo.h"

MUConnectionController* IOSMoeLauncher::muConnectionController = nullptr;

namespace {

// The platform finds the delegate class by its name.
const bool registered = ios::UIApplication::registerDelegateClass(
    IOSMoeLauncher::CLASS_NAME, [] { return std::make_unique<IOSMoeLauncher>(); });

}  // namespace

bool IOSMoeLauncher::applicationDidFinishLaunchingWithOptions(ios::UIApplication& application,
                                                              const ios::LaunchOptions& options) {
    (void)registered;
    ios::IOSApplicationDelegate::applicationDidFinishLaunchingWithOptions(application, options);
    // The voice service for modules, right after the framework application.
    MumbleInfo::mumbleVoice = std::make_shared<HostVoiceService>();
    fw::Log::debug("", "applicationDidFinishLaunchingWithOptions: ");
    return true;
}

void IOSMoeLauncher::applicationDidBecomeActive(ios::UIApplication& application) {
    // The shared voice connection controller, before the framework resumes;
    // its first call creates it, here on the main thread.
    muConnectionController = &MUConnectionController::sharedController();
    ios::IOSApplicationDelegate::applicationDidBecomeActive(application);
}

fw::Application& IOSMoeLauncher::createApplication() {
    // The configuration is filled before the application is made from it.
    config_ = newConfiguration();
    config_.useAccelerometer = false;
    lobbyInfo = std::make_unique<ShellInfo>();
    // Set before BaseScreen::make, so the root game object's create() finds a resolver and skips
    // the desktop branch that would write assetDir.json.
    lobbyInfo->iActionResolver = this;
    // None when the platform reports no documents directory.
    lobbyInfo->gameUrl = getAbsPath();
    rootGame_ = BaseScreen::make(*lobbyInfo);
    config_.statusBarHidden = true;
    application_ = std::make_unique<fw::Application>(*rootGame_, config_);
    return *application_;
}

std::optional<std::string> IOSMoeLauncher::getAbsPath() {
    const auto urls = ios::NSFileManager::defaultManager().URLsForDirectory(
        ios::NSDocumentDirectory, ios::NSUserDomainMask);
    if (urls.empty()) return std::nullopt;
    // Only the first documents URL is used; the trailing "/" lets callers append file names
    // directly.
    return urls.front().fileSystemRepresentation() + "/";
}

std::string IOSMoeLauncher::getHWID() {
    const auto identifier = ios::UIDevice::currentDevice().identifierForVendor();
    // The vendor identifier can be absent; "" is then the identifier's "none".
    if (!identifier) return "";
    std::string text = identifier->UUIDString();
    // std::erase removes every '-', so a 36-character UUID text becomes its 32 hexadecimal digits.
    std::erase(text, '-');
    return text;
}

std::shared_ptr<fw::Screen> IOSMoeLauncher::loadGame(const std::string& path,
                                                     const std::string& entryName) {
    // lobbyInfo is null until createApplication(), and a module needs the shared record, so a load
    // before launch is refused and logged.
    if (!lobbyInfo) {
        fw::Log::error("loadGame", "the application has not been launched");
        return nullptr;
    }
    return ModuleLoader::load(path, entryName, *lobbyInfo, ModuleLoader::Trace::Quiet);
}

fw::Result<std::shared_ptr<fw::Screen>> IOSMoeLauncher::tryLoadGame(const std::string& path,
                                                                    const std::string& entryName) {
    // Same refusal as loadGame(), but returned as the failure text instead of logged.
    if (!lobbyInfo) {
        return fw::Result<std::shared_ptr<fw::Screen>>::failure(
            path + ": the application has not been launched");
    }
    // Quiet tracing, unlike the Stages tracing of the desktop root game object.
    return ModuleLoader::tryLoad(path, entryName, *lobbyInfo, ModuleLoader::Trace::Quiet);
}

void IOSMoeLauncher::updateApp() {
    // The alert has no title, only the message.
    auto alert = std::make_shared<ios::UIAlertView>(std::nullopt, "New Update Available");
    // The delegate gets the download server host, or "" when the settings have none.
    alert->setDelegate(
        std::make_shared<UpdateAlertDelegate>(fw::Settings::get().downloadServerHost.value_or("")));
    alert->addButtonWithTitle("Proceed");
    alert->show();
}
