/*
 * Runs each piece of work on its own std::thread and keeps a done flag per thread, so finished
 * threads can be joined without waiting.
 */
#include "boot/HelperThreads.h"

void HelperThreads::start(std::function<void()> work) {
    // Joining finished threads here keeps the list from growing with every start.
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        work();
        done->store(true, std::memory_order_release);
    });
    helpers_.push_back(Helper{std::move(thread), std::move(done)});
}

void HelperThreads::reap(bool all) {
    std::erase_if(helpers_, [all](Helper& helper) {
        // The release/acquire pair makes a flag seen as set mean the work has returned, so joining
        // that thread barely waits.
        if (!all && !helper.done->load(std::memory_order_acquire)) return false;
        if (helper.thread.joinable()) helper.thread.join();
        return true;
    });
}
