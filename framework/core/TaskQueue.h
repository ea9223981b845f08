// A queue of tasks that one thread runs for all: any thread posts, the owning
// thread (the render thread, for the application's queue) runs what was
// queued, in posting order.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "framework/core/ThreadAnnotations.h"

namespace fw {

class TaskQueue {
  public:
    // Any thread.
    void post(std::function<void()> task) EXCLUDES(mutex_);

    // Runs the tasks queued now; tasks that they post wait for the next call.
    // Returns how many ran. The owning thread only.
    int runQueued() EXCLUDES(mutex_);

    // Waits until a task is queued or `deadline` has passed; returns whether
    // a task is queued. The owning thread only.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);

  private:
    Mutex mutex_;
    CondVar posted_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace fw
