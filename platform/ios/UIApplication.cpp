/*
 * Keeps one application object for the process, a name-to-factory registry of delegate classes,
 * and each application's table of openable schemes and record of opened URLs under its mutex.
 * UIApplicationMain looks the factory up by name, installs the new delegate on the shared
 * application, sends the launch and active calls, runs the current framework application's loop
 * when there is one, and ends with the terminate call. The simulate calls drive whatever delegate
 * is installed; the delegate pointer is not behind the mutex.
 */
#include "platform/ios/UIApplication.h"

#include <cstring>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"
#include "framework/gfx/Application.h"

namespace ios {
namespace {

constexpr const char* kTag = "UIApplication";

fw::Mutex& registryMutex() {
    // A function-local static, so registrations made from other files' static initialisers find
    // the mutex constructed.
    static fw::Mutex mutex;
    return mutex;
}

// Filled by static initialisers, so built on first use.
std::map<std::string, UIApplication::DelegateFactory>& registry() REQUIRES(registryMutex()) {
    // Built on first use and never freed, so it exists before any registration and survives static
    // destruction.
    static auto* classes = new std::map<std::string, UIApplication::DelegateFactory>();
    return *classes;
}

}  // namespace

UIApplication& UIApplication::sharedApplication() {
    // Kept until the process ends: the delegate and the modules it loaded
    // are never torn down by static destructors.
    static UIApplication* application = new UIApplication();
    return *application;
}

bool UIApplication::registerDelegateClass(const std::string& name, DelegateFactory factory) {
    fw::MutexLock lock(registryMutex());
    // A second registration under the same name replaces the earlier factory.
    registry()[name] = std::move(factory);
    return true;
}

bool UIApplication::canOpenURL(const NSURL& url) const {
    fw::MutexLock lock(mutex_);
    // Without a table every scheme passes; with one the scheme must be in the set exactly as
    // written.
    return !openable_ || openable_->count(url.scheme()) != 0;
}

bool UIApplication::openURL(const NSURL& url) {
    // canOpenURL locks mutex_ itself, so it runs before this function locks; the check and the
    // record are two separate locked steps.
    if (!canOpenURL(url)) return false;
    {
        fw::MutexLock lock(mutex_);
        opened_.push_back(url.absoluteString());
    }
    fw::Log::log(kTag, "openURL " + url.absoluteString());
    return true;
}

void UIApplication::setOpenableSchemes(std::optional<std::set<std::string>> schemes) {
    fw::MutexLock lock(mutex_);
    openable_ = std::move(schemes);
}

std::vector<std::string> UIApplication::openedURLs() const {
    fw::MutexLock lock(mutex_);
    return opened_;
}

void UIApplication::clearOpenedURLs() {
    fw::MutexLock lock(mutex_);
    opened_.clear();
}

void UIApplication::simulateBackground() {
    if (!delegate_) return;
    delegate_->applicationWillResignActive(*this);
    delegate_->applicationDidEnterBackground(*this);
}

void UIApplication::simulateForeground() {
    if (!delegate_) return;
    delegate_->applicationWillEnterForeground(*this);
    delegate_->applicationDidBecomeActive(*this);
}

void UIApplication::simulateTermination() {
    if (!delegate_) return;
    delegate_->applicationWillTerminate(*this);
    // The delegate is destroyed after hearing of termination, and later simulate calls then return
    // at once.
    delegate_.reset();
}

int UIApplicationMain(int, char*[], const char* principalClassName, const char* delegateClassName) {
    if (principalClassName != nullptr && std::strcmp(principalClassName, "UIApplication") != 0) {
        fw::Log::error(kTag, std::string("unknown application class ") + principalClassName);
        return 1;
    }
    UIApplication::DelegateFactory factory;
    {
        fw::MutexLock lock(registryMutex());
        // A null delegate name maps to end() and is reported as unknown below.
        auto it = delegateClassName != nullptr ? registry().find(delegateClassName) : registry().end();
        if (it != registry().end()) factory = it->second;
    }
    // A factory that returns null is treated like an unknown name.
    std::unique_ptr<UIApplicationDelegate> delegate = factory ? factory() : nullptr;
    if (!delegate) {
        fw::Log::error(kTag, std::string("unknown delegate class ") +
                                 (delegateClassName != nullptr ? delegateClassName : "(none)"));
        return 1;
    }
    UIApplication& application = UIApplication::sharedApplication();
    // Assigning destroys the delegate of an earlier run, which already heard
    // applicationWillTerminate when that run ended.
    application.delegate_ = std::move(delegate);
    UIApplicationDelegate& appDelegate = *application.delegate_;

    // The return value of the launch call is ignored; the run goes on either way.
    appDelegate.applicationDidFinishLaunchingWithOptions(application, {});
    appDelegate.applicationDidBecomeActive(application);
    // Without a current framework application no loop runs, and the delegate hears of termination
    // straight after becoming active.
    if (fw::Application* frameworkApp = fw::Application::current()) frameworkApp->run();
    appDelegate.applicationWillTerminate(application);
    return 0;
}

}  // namespace ios
