/*
 * Runs the library's main-thread work on the test's own thread. The constructor installs a
 * dispatcher that appends tasks to a shared queue, and runUntil or runFor drains that queue while
 * checking a completion test. The queue lives in a shared State so the dispatcher lambda holds
 * only a weak reference to it. The constructor also sends the library's log lines to the framework
 * log by level, and the destructor clears both hooks.
 */
#include "tests/mumble/support/MainQueue.h"

#include "framework/core/Log.h"
#include "mumble/Hooks.h"

namespace krtest {

MainQueue::MainQueue() : state_(std::make_shared<State>()) {
    // Weak, so a dispatcher call made after this object is gone finds the state expired and drops
    // the task instead of touching freed memory.
    std::weak_ptr<State> weak = state_;
    mumble::setMainThreadDispatcher([weak](std::function<void()> task) {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            state->tasks.push_back(std::move(task));
        }
        state->ready.notify_all();
    });
    // The library's lines go to the framework log, where LogCapture reads them.
    mumble::setLogHook([](int level, std::string_view tag, std::string_view message) {
        if (level <= fw::LOG_ERROR) {
            fw::Log::error(tag, message);
        } else if (level == fw::LOG_INFO) {
            fw::Log::log(tag, message);
        } else {
            fw::Log::debug(tag, message);
        }
    });
}

MainQueue::~MainQueue() {
    mumble::setMainThreadDispatcher(nullptr);
    mumble::setLogHook(nullptr);
}

void MainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_all();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(state_->mutex);
            if (state_->tasks.empty()) {
                // The wait is capped at 10 ms so done() is rechecked regularly even when no task
                // arrives.
                state_->ready.wait_for(lock, std::chrono::milliseconds(10));
            }
            if (!state_->tasks.empty()) {
                task = std::move(state_->tasks.front());
                state_->tasks.pop_front();
            }
        }
        if (task) task();
        // The deadline is checked only after a task runs, so one long task can run past it; the
        // final done() decides the result.
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
    return true;
}

void MainQueue::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

}  // namespace krtest
