// Stand-in for UIKit's UIAlertView and its delegate on the simulated iOS
// device (see Simulator.h). Only what the launcher uses.
//
// There is no screen to draw on, so an alert that is shown joins a
// process-wide list of the alerts on screen (shownAlerts) and is written to
// the log ("UIAlertView: ..."). A test, or whatever drives a desktop run,
// answers an alert with clickButton(index): the delegate hears of the button
// and the alert closes, leaving the list.
//
// An alert keeps its delegate alive while it exists. An alert is created
// with std::make_shared; show() on an alert not owned by a shared_ptr logs
// and does nothing.
//
// Threads: the platform allows alerts on the main thread only; the stand-in
// is thread safe all the same.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/ThreadAnnotations.h"

namespace ios {

class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    // alertView:clickedButtonAtIndex:
    virtual void alertViewClickedButtonAtIndex(UIAlertView& alertView, int buttonIndex) = 0;
};

class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
public:
    UIAlertView(std::optional<std::string> title, std::string message,
                std::shared_ptr<UIAlertViewDelegate> delegate = nullptr);

    const std::optional<std::string>& title() const { return title_; }
    const std::string& message() const { return message_; }

    void setDelegate(std::shared_ptr<UIAlertViewDelegate> delegate) EXCLUDES(mutex_);
    std::shared_ptr<UIAlertViewDelegate> delegate() const EXCLUDES(mutex_);

    // Returns the new button's index.
    int addButtonWithTitle(std::string title) EXCLUDES(mutex_);
    int numberOfButtons() const EXCLUDES(mutex_);
    // "" for an index out of range.
    std::string buttonTitleAtIndex(int index) const EXCLUDES(mutex_);

    void show();
    bool isVisible() const;

    // Simulator control: the user taps button `index` of this alert on
    // screen. False (and nothing happens) when the alert is not on screen or
    // has no such button.
    bool clickButton(int index);

    // The alerts on screen, oldest first.
    static std::vector<std::shared_ptr<UIAlertView>> shownAlerts();
    // Closes every alert without telling the delegates.
    static void dismissAll();

private:
    std::optional<std::string> title_;
    std::string message_;
    mutable fw::Mutex mutex_;
    std::shared_ptr<UIAlertViewDelegate> delegate_ GUARDED_BY(mutex_);
    std::vector<std::string> buttons_ GUARDED_BY(mutex_);
};

}  // namespace ios
