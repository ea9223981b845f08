/*
 * Runs delayed work on one lazily started thread shared by the whole process. A static Timer holds
 * a multimap of deadlines to callbacks under one mutex. after() adds an entry and wakes the
 * thread, and the thread sleeps until the earliest deadline, then runs that entry with the lock
 * released. The Timer is destroyed at static teardown: it sets stopping_, drops the pending work
 * and joins the thread, and after() calls made after that are ignored.
 */
#include "boot/RetryTimer.h"

#include <map>
#include <thread>
#include <utility>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace RetryTimer {
namespace {

using Clock = std::chrono::steady_clock;

class Timer {
  public:
    // The pending work is cleared under the lock before notifying, so the thread exits its loop
    // instead of running work during teardown.
    ~Timer() {
        {
            fw::MutexLock lock(mutex_);
            stopping_ = true;
            due_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void after(std::chrono::milliseconds delay, std::function<void()> work) {
        {
            fw::MutexLock lock(mutex_);
            if (stopping_) return;
            // Entries with equal deadlines are kept in the order they were added, because multimap
            // inserts at the end of an equal range.
            due_.emplace(Clock::now() + delay, std::move(work));
            // Started under the lock, so two concurrent first calls cannot both start a thread.
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

  private:
    void run() {
        fw::MutexLock lock(mutex_);
        while (!stopping_) {
            if (due_.empty()) {
                // The loop re-checks after every wake, so spurious wake-ups and new entries are
                // both handled by going round again.
                wake_.wait(lock);
                continue;
            }
            const auto first = due_.begin();
            // A copy: the entry may be gone (cleared, or an earlier one
            // added) when the wait reads its deadline again.
            const Clock::time_point when = first->first;
            if (when > Clock::now()) {
                // Wakes at the deadline or when after() adds an entry, which may be earlier than
                // this one.
                wake_.wait_until(lock, when);
                continue;
            }
            std::function<void()> work = std::move(first->second);
            due_.erase(first);
            // The work runs without the lock, so it can call after() itself (to schedule the next
            // retry) without deadlocking.
            lock.unlock();
            runOne(work);
            lock.lock();
        }
    }

    static void runOne(const std::function<void()>& work) {
        // Only std::exception is caught and logged, so one failing callback does not end the timer
        // thread.
        try {
            work();
        } catch (const std::exception& e) {
            fw::Log::error("RetryTimer", std::string("a retry failed to start: ") + e.what());
        }
    }

    fw::Mutex mutex_;
    fw::CondVar wake_;
    std::multimap<Clock::time_point, std::function<void()>> due_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
};

Timer& timer() {
    static Timer instance;
    return instance;
}

}  // namespace

void after(std::chrono::milliseconds delay, std::function<void()> work) {
    timer().after(delay, std::move(work));
}

}  // namespace RetryTimer
