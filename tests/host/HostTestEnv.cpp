/*
 * Gives each host test its own device and puts it back afterwards. SetUp saves the working
 * directory and log level, moves into the temporary work folder, and points the simulated iOS
 * sandbox there before resetting it, so the reset starts from the new root. It then installs
 * settings that carry only the test download host and calls restartProcess, so every store starts
 * from disk. TearDown resets the simulator before leaving the folder and restores the saved state.
 * DesktopRun starts a display-less application around a new root game object, which runs the
 * game's startup code.
 */
#include "tests/host/HostTestEnv.h"

#include "Managers/PreferenceManager.h"
#include "framework/core/Log.h"
#include "framework/core/Preferences.h"
#include "framework/core/Settings.h"
#include "platform/ios/NSUserDefaults.h"
#include "platform/ios/Simulator.h"

namespace krtest {

void HostTest::SetUp() {
    previousDir_ = std::filesystem::current_path();
    previousLogLevel_ = fw::Log::getLevel();
    std::filesystem::create_directories(workDir());
    std::filesystem::current_path(workDir());
    ios::Simulator::setSandboxRoot(sandboxDir().string());
    ios::Simulator::reset();
    ios::Simulator::setDisplayMode(fw::DisplayMode::None);
    fw::Settings settings;
    settings.downloadServerHost = kDownloadHost;
    fw::Settings::set(settings);
    restartProcess();
}

void HostTest::TearDown() {
    ios::Simulator::reset();
    std::filesystem::current_path(previousDir_);
    fw::Log::setLevel(previousLogLevel_);
}

void HostTest::restartProcess() {
    fw::Preferences::setStorageDir(prefsDir().string());
    ios::NSUserDefaults::resetStandardUserDefaults();
    PreferenceManager::loadPreferences(PreferenceManager::DEFAULT_PREFS_NAME);
}

DesktopRun::DesktopRun(fw::ApplicationType type) {
    game = BaseScreen::make(shellInfo);
    fw::ApplicationConfiguration config;
    config.type = type;
    config.display = fw::DisplayMode::None;
    application = std::make_unique<fw::Application>(*game, config);
    application->start();
}

}  // namespace krtest
