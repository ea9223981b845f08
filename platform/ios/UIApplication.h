// Stand-in for UIKit's application object, its delegate protocol and
// UIApplicationMain on the simulated iOS device (see Simulator.h). Only what
// the launcher uses.
//
// UIApplicationMain creates the delegate whose class name it is given (delegate
// classes register a factory under their name, as the platform finds classes
// by name), tells it that the application finished launching and became
// active, and then runs the main loop: the framework application that the
// delegate started (fw::Application::current()) renders frames until it ends.
// Then the delegate hears that the application terminates. The delegate is
// kept by the application object until the process ends or the next
// UIApplicationMain.
//
// Which URL schemes canOpenURL accepts is a table (every scheme, like a
// device with a browser and the installer, unless a test sets another);
// openURL records the URLs it opened and logs them ("UIApplication: openURL
// ...").
//
// Threads: the platform calls the delegate on the main thread, the thread
// that runs UIApplicationMain. The URL table and record are thread safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/NSURL.h"

namespace ios {

using LaunchOptions = std::map<std::string, std::string>;

class UIApplication;

// UIApplicationDelegate: every call has the platform's default (nothing).
class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                          const LaunchOptions& options) {
        return true;
    }
    virtual void applicationDidBecomeActive(UIApplication& application) {}
    virtual void applicationWillResignActive(UIApplication& application) {}
    virtual void applicationDidEnterBackground(UIApplication& application) {}
    virtual void applicationWillEnterForeground(UIApplication& application) {}
    virtual void applicationWillTerminate(UIApplication& application) {}
};

class UIApplication {
public:
    using DelegateFactory = std::function<std::unique_ptr<UIApplicationDelegate>()>;

    static UIApplication& sharedApplication();

    // The delegate UIApplicationMain created; null before.
    UIApplicationDelegate* delegate() const { return delegate_.get(); }

    bool canOpenURL(const NSURL& url) const EXCLUDES(mutex_);
    // Opens the URL when its scheme can be opened; false otherwise.
    bool openURL(const NSURL& url);

    // Makes a delegate class known by name. Returns true, so that a class can
    // register itself from a static initialiser.
    static bool registerDelegateClass(const std::string& name, DelegateFactory factory);

    // Simulator control: the schemes that canOpenURL accepts, in lower case;
    // none: every scheme (the default).
    void setOpenableSchemes(std::optional<std::set<std::string>> schemes) EXCLUDES(mutex_);
    // The URLs opened so far, oldest first.
    std::vector<std::string> openedURLs() const EXCLUDES(mutex_);
    void clearOpenedURLs() EXCLUDES(mutex_);

    // Simulator control: the user leaves the application (it resigns active
    // and enters the background) and comes back (it enters the foreground and
    // becomes active). Main thread.
    void simulateBackground();
    void simulateForeground();
    // Simulator control: the process of the application ends. The delegate
    // hears that the application terminates and is released with what it
    // owns. Main thread.
    void simulateTermination();

private:
    friend int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                                 const char* delegateClassName);

    std::unique_ptr<UIApplicationDelegate> delegate_;
    mutable fw::Mutex mutex_;
    std::optional<std::set<std::string>> openable_ GUARDED_BY(mutex_);  // none: every scheme
    std::vector<std::string> opened_ GUARDED_BY(mutex_);
};

// Starts the application with the delegate class `delegateClassName`.
// `principalClassName` null (or "UIApplication") is the platform's
// application class; no other is known. Returns when the main loop ends:
// 0, or 1 when the delegate class is unknown.
int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const char* delegateClassName);

}  // namespace ios
