// The boot's short-lived threads: the one that sends the server-list
// request, one per download batch, the one that computes the lobby
// module's digest. Every thread of the boot is started here.
//
// A thread runs its work and ends; finished threads are joined when the
// next one starts, the rest by reapAll() or the destructor.
//
// Threads: render thread only (the work runs on its own thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class HelperThreads {
public:
    HelperThreads() = default;
    ~HelperThreads() { reapAll(); }
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Runs `work` on a thread of its own.
    void start(std::function<void()> work);
    // Joins every thread, finished or not.
    void reapAll() { reap(true); }

private:
    struct Helper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap(bool all);

    std::vector<Helper> helpers_;
};
