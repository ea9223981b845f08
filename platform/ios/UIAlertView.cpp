/*
 * Keeps the alerts on screen in one process-wide vector of shared pointers under its own mutex,
 * separate from each alert's mutex for its delegate and button titles. show adds an alert once and
 * logs it, and clickButton takes it out and then calls the delegate outside both locks. isVisible
 * compares raw pointers against the list, and dismissAll empties it without calling any delegate.
 * The list's shared pointers keep an alert alive while it is shown.
 */
#include "platform/ios/UIAlertView.h"

#include <algorithm>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace ios {
namespace {

fw::Mutex g_screenMutex;
std::vector<std::shared_ptr<UIAlertView>> g_onScreen GUARDED_BY(g_screenMutex);

}  // namespace

UIAlertView::UIAlertView(std::optional<std::string> title, std::string message,
                         std::shared_ptr<UIAlertViewDelegate> delegate)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {}

void UIAlertView::setDelegate(std::shared_ptr<UIAlertViewDelegate> delegate) {
    fw::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<UIAlertViewDelegate> UIAlertView::delegate() const {
    fw::MutexLock lock(mutex_);
    return delegate_;
}

int UIAlertView::addButtonWithTitle(std::string title) {
    fw::MutexLock lock(mutex_);
    buttons_.push_back(std::move(title));
    return static_cast<int>(buttons_.size()) - 1;
}

int UIAlertView::numberOfButtons() const {
    fw::MutexLock lock(mutex_);
    return static_cast<int>(buttons_.size());
}

std::string UIAlertView::buttonTitleAtIndex(int index) const {
    fw::MutexLock lock(mutex_);
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return "";
    return buttons_[static_cast<std::size_t>(index)];
}

void UIAlertView::show() {
    // weak_from_this gives null when no shared_ptr owns the object, which is how an alert made on
    // the stack or with plain new is caught.
    auto self = weak_from_this().lock();
    if (!self) {
        fw::Log::error("UIAlertView", "an alert must be created with std::make_shared to be shown");
        return;
    }
    std::string buttons;
    {
        fw::MutexLock lock(mutex_);
        // Titles "OK" and "Cancel" give "OK, Cancel": the separator goes only before the second
        // and later titles.
        for (const auto& b : buttons_) buttons += (buttons.empty() ? "" : ", ") + b;
    }
    {
        fw::MutexLock lock(g_screenMutex);
        // Showing an alert already on screen returns without logging again, so the list holds each
        // alert at most once.
        if (std::find(g_onScreen.begin(), g_onScreen.end(), self) != g_onScreen.end()) return;
        g_onScreen.push_back(self);
    }
    fw::Log::log("UIAlertView", (title_ ? "\"" + *title_ + "\" " : std::string()) + "\"" + message_ +
                                    "\" buttons: " + buttons);
}

bool UIAlertView::isVisible() const {
    fw::MutexLock lock(g_screenMutex);
    return std::any_of(g_onScreen.begin(), g_onScreen.end(),
                       [this](const auto& alert) { return alert.get() == this; });
}

bool UIAlertView::clickButton(int index) {
    // The index is checked before the list is touched, so a bad index leaves the alert on screen.
    if (index < 0 || index >= numberOfButtons()) return false;
    // Keep the alert alive while its delegate runs.
    std::shared_ptr<UIAlertView> self;
    {
        fw::MutexLock lock(g_screenMutex);
        auto it = std::find_if(g_onScreen.begin(), g_onScreen.end(),
                               [this](const auto& alert) { return alert.get() == this; });
        if (it == g_onScreen.end()) return false;
        // Copying the list's pointer before erasing it keeps the alert alive even when the list
        // was its last owner.
        self = *it;
        g_onScreen.erase(it);
    }
    // The delegate runs after g_screenMutex is released, so it may show another alert or call
    // shownAlerts without blocking; delegate() locks mutex_ only to copy the pointer.
    if (auto receiver = delegate()) receiver->alertViewClickedButtonAtIndex(*self, index);
    return true;
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::shownAlerts() {
    fw::MutexLock lock(g_screenMutex);
    // Returns a copy, so callers can click alerts while walking it.
    return g_onScreen;
}

void UIAlertView::dismissAll() {
    std::vector<std::shared_ptr<UIAlertView>> closed;
    {
        fw::MutexLock lock(g_screenMutex);
        // Swapping into a local lets the alerts be released after the lock is dropped, so their
        // destructors, and the delegates they release, run outside g_screenMutex.
        closed.swap(g_onScreen);
    }
}

}  // namespace ios
