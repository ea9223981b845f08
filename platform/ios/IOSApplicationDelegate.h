// The game framework's application delegate for iOS, on the simulated iOS
// device (see Simulator.h): it starts the framework application when the
// platform has launched, and forwards the platform's lifecycle to it.
//
// A host derives from it and implements createApplication(), which builds
// the framework application (kept by the host) from a configuration made
// with newConfiguration(). On launch the delegate points the framework's
// preference stores at the sandbox (<root>/Library/Preferences), calls
// createApplication() and starts the application, which calls its
// listener's create(). Becoming active resumes the application, resigning
// active pauses it, termination disposes it.
//
// Threads: main thread only (on iOS also the framework's render thread).
#pragma once

#include "framework/gfx/Application.h"
#include "platform/ios/UIApplication.h"

namespace ios {

class IOSApplicationDelegate : public UIApplicationDelegate {
public:
    // The framework's iOS defaults: application type iOS, shown as the
    // simulated device's screen settings say.
    static fw::ApplicationConfiguration newConfiguration();

    // The framework application, once launched; null before.
    fw::Application* application() const { return application_; }

    bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                  const LaunchOptions& options) override;
    void applicationDidBecomeActive(UIApplication& application) override;
    void applicationWillResignActive(UIApplication& application) override;
    void applicationWillTerminate(UIApplication& application) override;

protected:
    // Creates the framework application; the host owns it.
    virtual fw::Application& createApplication() = 0;

private:
    fw::Application* application_ = nullptr;
};

}  // namespace ios
