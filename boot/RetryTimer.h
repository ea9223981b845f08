// Runs work after a delay, on one thread of its own, for the downloads that
// wait before trying again. The HTTP listener that decides on a retry hands
// it here and returns, so neither the render thread nor a listener thread
// ever sleeps through a back-off.
//
// The thread starts with the first work and stops at process exit; work
// still waiting then is dropped (its downloads are of a process that ends).
//
// Threads: after() from any thread; the work runs on the timer's thread and
// must not wait for long (it sends a request and returns).
#pragma once

#include <chrono>
#include <functional>

namespace RetryTimer {

void after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace RetryTimer
