#include "framework/core/TaskQueue.h"

#include <utility>

namespace fw {

void TaskQueue::post(std::function<void()> task) {
    {
        MutexLock lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

bool TaskQueue::waitUntil(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex_);
    return posted_.wait_until(lock, deadline,
                              [this]() REQUIRES(mutex_) { return !tasks_.empty(); });
}

int TaskQueue::runQueued() {
    // Take the batch that is queued now: tasks posted while these run wait
    // for the next call, so a task that re-posts itself cannot starve it.
    std::deque<std::function<void()>> batch;
    {
        MutexLock lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    return static_cast<int>(batch.size());
}

}  // namespace fw
