// The iOS host application: the application delegate that the platform
// starts (UIApplicationMain(..., "IOSMoeLauncher")).
//
// On launch it creates the one ShellInfo, the root game object and the
// framework application, and starts it; the root game object then shows the
// loading screen. It implements the host services for iOS: the storage root
// is the documents directory, the device identifier is the vendor identifier
// without "-", updateApp() shows the update alert, loadGame() loads a
// module.
//
// The voice service for modules is installed on launch and the shared voice
// connection controller is taken when the application becomes active; both
// steps are marked in IOSMoeLauncher.cpp.
//
// Ownership: one delegate per process, kept by the platform until the
// process ends; it owns the ShellInfo, the root game object and the
// framework application. Threads: main thread only (on iOS also the render
// thread).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/gfx/Application.h"
#include "host/ActionResolverInterface.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "platform/ios/IOSApplicationDelegate.h"

class MUConnectionController;

class IOSMoeLauncher : public ios::IOSApplicationDelegate, public ActionResolverInterface {
  public:
    static constexpr const char* CLASS_NAME = "IOSMoeLauncher";

    // The shared voice connection controller, taken when the application
    // becomes active; null until then.
    static MUConnectionController* muConnectionController;

    // The shared record; none until createApplication().
    std::unique_ptr<ShellInfo> lobbyInfo;

    bool applicationDidFinishLaunchingWithOptions(ios::UIApplication& application,
                                                  const ios::LaunchOptions& options) override;
    void applicationDidBecomeActive(ios::UIApplication& application) override;

    // Creates the ShellInfo, the root game object and the framework
    // application (type iOS, no accelerometer, status bar hidden).
    fw::Application& createApplication() override;

    // iOS forms of the host services.
    bool finishUpdateApp() override { return false; }
    std::optional<std::string> getAPKVersion() override { return std::nullopt; }
    // The documents directory + "/".
    std::optional<std::string> getAbsPath() override;
    // The vendor identifier without "-" (32 hexadecimal digits), "" without one.
    std::string getHWID() override;
    std::shared_ptr<fw::Screen> loadGame(const std::string& path,
                                         const std::string& entryName) override;
    // Shows "New Update Available" with the button "Proceed"; returns at once.
    void updateApp() override;
    fw::Result<std::shared_ptr<fw::Screen>> tryLoadGame(const std::string& path,
                                                        const std::string& entryName) override;

  private:
    // Declared after lobbyInfo so that they go first: the application
    // borrows the root game object, which borrows the ShellInfo.
    std::shared_ptr<BaseScreen> rootGame_;
    fw::ApplicationConfiguration config_;
    std::unique_ptr<fw::Application> application_;
};
