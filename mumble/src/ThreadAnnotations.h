// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// the annotated mutexes they need; the library's own, as it stands apart from
// the host. On other compilers the macros are empty.
//
//     Mutex mutex_;
//     std::deque<std::string> frames_ GUARDED_BY(mutex_);
//     void flush() REQUIRES(mutex_);
//
// Mutex and RecursiveMutex are std::mutex and std::recursive_mutex that the
// analysis knows as capabilities; MutexLock holds either for a scope. The
// analysis does not model re-entry: a RecursiveMutex taken again further
// down the call stack (a delegate that calls back in) is not reported.
#pragma once

#include <mutex>

#if defined(__clang__)
#define MUMBLE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MUMBLE_THREAD_ANNOTATION(x)
#endif

// The host may define the same macros (with the same meaning).
#ifndef CAPABILITY
#define CAPABILITY(x) MUMBLE_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY MUMBLE_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) MUMBLE_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) MUMBLE_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) MUMBLE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) MUMBLE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) MUMBLE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) MUMBLE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) MUMBLE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS MUMBLE_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace mumble::detail {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }  // NOLINT: std naming

  private:
    std::mutex mutex_;
};

// May be taken again by the thread that holds it.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }  // NOLINT: std naming

  private:
    std::recursive_mutex mutex_;
};

// Holds a Mutex or a RecursiveMutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(&mutex) { mutex.lock(); }
    explicit MutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : recursive_(&mutex) { mutex.lock(); }
    ~MutexLock() RELEASE() {
        if (mutex_) mutex_->unlock();
        if (recursive_) recursive_->unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex* mutex_ = nullptr;
    RecursiveMutex* recursive_ = nullptr;
};

}  // namespace mumble::detail
