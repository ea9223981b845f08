#include "platform/ios/Simulator.h"

#include <cstdlib>
#include <mutex>

#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIApplication.h"
#include "platform/ios/UIDevice.h"

namespace ios {
namespace {

std::mutex g_mutex;
std::string g_root;                                     // guarded by g_mutex
fw::DisplayMode g_display = fw::DisplayMode::Auto;      // guarded by g_mutex
std::int64_t g_maxFrames = 0;                           // guarded by g_mutex

std::string defaultRoot() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.krshell/ios-sandbox";
}

}  // namespace

void Simulator::setSandboxRoot(std::string path) {
    std::lock_guard lock(g_mutex);
    g_root = std::move(path);
}

std::string Simulator::sandboxRoot() {
    std::lock_guard lock(g_mutex);
    return g_root.empty() ? defaultRoot() : g_root;
}

std::string Simulator::preferencesDir() { return sandboxRoot() + "/Library/Preferences"; }

void Simulator::setDisplayMode(fw::DisplayMode mode) {
    std::lock_guard lock(g_mutex);
    g_display = mode;
}

fw::DisplayMode Simulator::displayMode() {
    std::lock_guard lock(g_mutex);
    return g_display;
}

void Simulator::setMaxFrames(std::int64_t frames) {
    std::lock_guard lock(g_mutex);
    g_maxFrames = frames;
}

std::int64_t Simulator::maxFrames() {
    std::lock_guard lock(g_mutex);
    return g_maxFrames;
}

void Simulator::reset() {
    {
        std::lock_guard lock(g_mutex);
        g_display = fw::DisplayMode::Auto;
        g_maxFrames = 0;
    }
    UIApplication& app = UIApplication::sharedApplication();
    app.simulateTermination();
    UIAlertView::dismissAll();
    app.setOpenableSchemes(std::nullopt);
    app.clearOpenedURLs();
    UIDevice::currentDevice().setIdentifierForVendorAvailable(true);
}

}  // namespace ios
