// The link between the loading screen and the work that its boot left to
// other threads: HTTP listeners and the short-lived request threads.
//
// That work never touches the screen directly. It posts a plain result
// (BootResult) to the render thread, tagged with the pass of the boot that
// started it; the screen folds it in only while it is alive and that pass is
// still the current one. A result that is not used has its temporary file
// deleted. The screen's own pieces may also post a Task of their own. A
// pass begins whenever the boot restarts at NEW (the screen is shown, the
// user confirms a message, the application resumes), so an answer, a list
// or a download of an earlier pass never acts on a later one.
//
// Ownership: the screen creates one session and detaches it when it is
// destroyed; listeners and threads hold it by std::shared_ptr, so it
// outlives them all. Threads: post() from any thread; everything else on the
// render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "boot/BootResult.h"

class ScreenClass;

class BootSession : public std::enable_shared_from_this<BootSession> {
public:
    using Task = std::function<void(ScreenClass& screen)>;
    // Runs instead of the task when it no longer applies (to clean up).
    using Discard = std::function<void()>;

    static std::shared_ptr<BootSession> create(ScreenClass& screen);

    // Starts a new pass and returns its number. Render thread.
    std::uint64_t beginPass() { return pass_.fetch_add(1) + 1; }
    std::uint64_t currentPass() const { return pass_.load(); }
    // Whether `pass` is still the current pass: work of an earlier one (a
    // download about to be retried) can stop. Any thread; the answer may be
    // outdated at once, so it only saves work, it never guards state.
    bool isCurrent(std::uint64_t pass) const { return pass == pass_.load(); }
    // The screen is going away: no task runs from now on. Render thread.
    void detach() { screen_ = nullptr; }

    // The screen, while it is alive and `pass` is the current pass; else
    // nullptr. Render thread.
    ScreenClass* screenFor(std::uint64_t pass) const {
        return pass == pass_.load() ? screen_ : nullptr;
    }

    // Runs `task` on the render thread as soon as it can (then advances the
    // boot: ScreenClass::advance) if `pass` is
    // still current then; otherwise runs `discard` (if any). Any thread.
    void post(std::uint64_t pass, Task task, Discard discard = nullptr);
    // Hands `result` to the screen (ScreenClass::fold) on the render thread
    // if result.pass is still current then; otherwise deletes its temporary
    // file, if any. Any thread.
    void post(BootResult result);

private:
    explicit BootSession(ScreenClass& screen) : screen_(&screen) {}

    ScreenClass* screen_;     // render thread only
    std::atomic<std::uint64_t> pass_{0};  // written on the render thread only
};
