/*
 * Implements the delegate's launch and lifecycle callbacks, keeping a pointer to the host-owned
 * application that createApplication() returns.
 */
#include "platform/ios/IOSApplicationDelegate.h"

#include "framework/core/Preferences.h"
#include "platform/ios/Simulator.h"

namespace ios {

fw::ApplicationConfiguration IOSApplicationDelegate::newConfiguration() {
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::iOS;
    config.display = Simulator::displayMode();
    config.maxFrames = Simulator::maxFrames();
    return config;
}

bool IOSApplicationDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                                      const LaunchOptions&) {
    // Set before createApplication() and start(), so the listener's create() already finds its
    // stored preferences in the sandbox.
    fw::Preferences::setStorageDir(Simulator::preferencesDir());
    application_ = &createApplication();
    application_->start();
    return true;
}

void IOSApplicationDelegate::applicationDidBecomeActive(UIApplication&) {
    // Events that arrive before launch find no application and are ignored.
    if (application_ != nullptr) application_->resume();
}

void IOSApplicationDelegate::applicationWillResignActive(UIApplication&) {
    if (application_ != nullptr) application_->pause();
}

void IOSApplicationDelegate::applicationWillTerminate(UIApplication&) {
    if (application_ != nullptr) application_->dispose();
}

}  // namespace ios
