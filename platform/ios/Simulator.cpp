/*
 * Keeps the simulated device's settings in process-wide variables behind one mutex, so each getter
 * and setter is a short locked read or write. The sandbox root falls back to a folder under HOME
 * when none was set. reset first puts the screen settings back to their defaults, then returns the
 * application, the alerts, the URL table and the vendor identifier to a fresh state, leaving the
 * root alone.
 */
#include "platform/ios/Simulator.h"

#include <cstdlib>
#include <mutex>

#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIApplication.h"
#include "platform/ios/UIDevice.h"

namespace ios {
namespace {

fw::Mutex g_mutex;
std::string g_root GUARDED_BY(g_mutex);
fw::DisplayMode g_display GUARDED_BY(g_mutex) = fw::DisplayMode::Auto;
std::int64_t g_maxFrames GUARDED_BY(g_mutex) = 0;

std::string defaultRoot() {
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the root becomes ./.krshell/ios-sandbox, relative to the working
    // directory.
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.krshell/ios-sandbox";
}

}  // namespace

void Simulator::setSandboxRoot(std::string path) {
    fw::MutexLock lock(g_mutex);
    g_root = std::move(path);
}

std::string Simulator::sandboxRoot() {
    fw::MutexLock lock(g_mutex);
    // An empty root counts as not set, so setting "" also brings back the default, which is
    // computed on every call and never stored.
    return g_root.empty() ? defaultRoot() : g_root;
}

std::string Simulator::preferencesDir() { return sandboxRoot() + "/Library/Preferences"; }

void Simulator::setDisplayMode(fw::DisplayMode mode) {
    fw::MutexLock lock(g_mutex);
    g_display = mode;
}

fw::DisplayMode Simulator::displayMode() {
    fw::MutexLock lock(g_mutex);
    return g_display;
}

void Simulator::setMaxFrames(std::int64_t frames) {
    fw::MutexLock lock(g_mutex);
    g_maxFrames = frames;
}

std::int64_t Simulator::maxFrames() {
    fw::MutexLock lock(g_mutex);
    return g_maxFrames;
}

void Simulator::reset() {
    {
        fw::MutexLock lock(g_mutex);
        g_display = fw::DisplayMode::Auto;
        g_maxFrames = 0;
    }
    // These calls come after the lock is released, so the delegate's applicationWillTerminate, run
    // by simulateTermination, never runs with g_mutex held.
    UIApplication& app = UIApplication::sharedApplication();
    app.simulateTermination();
    UIAlertView::dismissAll();
    // nullopt makes every scheme openable again.
    app.setOpenableSchemes(std::nullopt);
    app.clearOpenedURLs();
    UIDevice::currentDevice().setIdentifierForVendorAvailable(true);
}

}  // namespace ios
