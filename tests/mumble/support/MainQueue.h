// Stands in for the host's main thread in the voice tests: installs itself
// as the library's main-thread dispatcher and runs the queued tasks on the
// test's thread while the test waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace krtest {

class MainQueue {
public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queues a task as the library's dispatcher does (any thread).
    void post(std::function<void()> task);

    // Runs tasks until `done` holds (checked after each task and at least
    // every 10 ms) or `timeout` passes. Returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs tasks for `duration`.
    void runFor(std::chrono::milliseconds duration);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;  // guarded by mutex
    };
    std::shared_ptr<State> state_;
};

}  // namespace krtest
