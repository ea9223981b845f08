#include "boot/ScreenClass.h"

#include "Managers/PreferenceManager.h"
#include "framework/Application.h"
#include "framework/Log.h"
#include "framework/Settings.h"

namespace {

constexpr const char* kOtherRoot = "/data/data/com.game.corvina/";

}  // namespace

std::string ScreenClass::VOICE_SERVER;
std::string ScreenClass::USERNAME;
std::optional<std::string> ScreenClass::Version;
std::string ScreenClass::commonDir = std::string(kOtherRoot) + "shell/";
std::string ScreenClass::absoluteDir = kOtherRoot;
std::string ScreenClass::servShellFolder = "shell/";
std::string ScreenClass::shellDir = commonDir + "configs/shell_file.json";
std::string ScreenClass::shellTmpDir = commonDir + "configs/shell_file.json.tmp";

ScreenClass::ScreenClass(ShellInfo& info) : shellInfo(info) {
    PreferenceManager::writePreferenceString("BRAND", "ORBITA");
    if (!PreferenceManager::checkPref("lang")) PreferenceManager::writePreferenceString("lang", "EN");

    const fw::Application* app = fw::Application::current();
    const auto type = app != nullptr ? app->getType() : fw::ApplicationType::Android;
    if (type == fw::ApplicationType::iOS) {
        if (!shellInfo.gameUrl) fw::Log::error("ScreenClass", "no storage root from the host");
        commonDir = shellInfo.gameUrl.value_or("") + "shell/";
        absoluteDir = shellInfo.gameUrl.value_or("");
        servShellFolder = "ishell/";
    } else if (type == fw::ApplicationType::Desktop) {
        commonDir = "./shell/";
        absoluteDir = "./";
        servShellFolder = "dshell/";
    } else {
        commonDir = std::string(kOtherRoot) + "shell/";
        absoluteDir = kOtherRoot;
        servShellFolder = "shell/";
    }
    shellDir = commonDir + "configs/shell_file.json";
    shellTmpDir = commonDir + "configs/shell_file.json.tmp";
    VOICE_SERVER = fw::Settings::get().voiceServer.value_or("");

    fw::Log::setLevel(fw::LOG_DEBUG);
}
