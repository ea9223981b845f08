// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// the annotated mutex they need. On other compilers the macros are empty.
//
//     fw::Mutex mutex_;
//     std::deque<Task> tasks_ GUARDED_BY(mutex_);
//     void drain() EXCLUDES(mutex_);
//
// fw::Mutex is a std::mutex that the analysis knows as a capability;
// fw::MutexLock holds one for a scope; fw::CondVar waits on a condition
// while a MutexLock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KR_THREAD_ANNOTATION(x)
#endif

// The voice library may define the same macros (with the same meaning).
#ifndef CAPABILITY
#define CAPABILITY(x) KR_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY KR_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) KR_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) KR_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) KR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) KR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) KR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) KR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) KR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) KR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) KR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) KR_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS KR_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace fw {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }  // NOLINT: std naming

  private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds a Mutex from construction to destruction. unlock()/lock() in between
// (for a wait on a CondVar, or to run something without it) are allowed.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (locked_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        locked_ = true;
    }
    void unlock() RELEASE() {
        locked_ = false;
        mutex_.unlock();
    }

  private:
    friend class CondVar;
    Mutex& mutex_;
    bool locked_ = true;
};

// A condition variable for a Mutex held by a MutexLock. It waits on the
// Mutex's own std::mutex: std::condition_variable_any keeps an inner mutex
// that it holds while it notifies, so that a woken thread often went to
// sleep again at once, on that mutex, and had to be woken a second time.
// (The predicates are called with the lock held; the analysis cannot see
// that through the template.)
class CondVar {
  public:
    void notify_one() noexcept { condition_.notify_one(); }  // NOLINT: std naming
    void notify_all() noexcept { condition_.notify_all(); }  // NOLINT: std naming

    void wait(MutexLock& lock) {
        std::unique_lock<std::mutex> inner(lock.mutex_.mutex_, std::adopt_lock);
        condition_.wait(inner);
        inner.release();
    }
    template <typename Predicate>
    void wait(MutexLock& lock, Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
        while (!ready()) wait(lock);
    }
    // False when the time came first.
    template <typename Clock, typename Duration>
    bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& until) {
        std::unique_lock<std::mutex> inner(lock.mutex_.mutex_, std::adopt_lock);
        const bool woken = condition_.wait_until(inner, until) == std::cv_status::no_timeout;
        inner.release();
        return woken;
    }
    // The predicate's value once it holds or the time has come.
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& until,
                    Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
        while (!ready()) {
            if (!wait_until(lock, until)) return ready();
        }
        return true;
    }

  private:
    std::condition_variable condition_;
};

}  // namespace fw
