// When and how soon a download of the boot is tried again on its own, before
// the player is told: a few times (the "downloadRetries" setting), after an
// exponential back-off with jitter ("retryDelayMs" doubled per retry up to
// "retryMaxDelayMs", each delay drawn between half and all of it), or after
// the server's Retry-After when it asks for longer.
//
// Transient: no connection, a reset or time-out (the HTTP client's failures
// and a body cut off), and the statuses 408, 429 and 5xx. Everything else (a
// 404, a digest that does not match, an unsafe name, a local write error) is
// final at once.
//
// Threads: any (a value type; delay() draws from a locked generator).
#pragma once

#include <chrono>
#include <optional>
#include <string>

class RetryPolicy {
  public:
    // From the deployment settings, with their defaults.
    static RetryPolicy fromSettings();
    RetryPolicy(int retries, std::chrono::milliseconds firstDelay,
                std::chrono::milliseconds maxDelay)
        : retries_(retries), firstDelay_(firstDelay), maxDelay_(maxDelay) {}

    // How many times a download may be tried again after its first attempt.
    int retries() const { return retries_; }

    // The wait before retry number `retry` (1 for the first): the back-off
    // with jitter, or `retryAfter` when that is longer (bounded by
    // MAX_RETRY_AFTER).
    std::chrono::milliseconds delay(int retry,
                                    std::optional<std::chrono::milliseconds> retryAfter) const;

    // 408, 429 and every 5xx.
    static bool transientStatus(int status);
    // A Retry-After header in seconds ("120"); none for a date or anything
    // else.
    static std::optional<std::chrono::milliseconds> retryAfter(const std::string& header);

    // A server that asks for a longer wait than this is not waited for longer.
    static constexpr std::chrono::milliseconds MAX_RETRY_AFTER{60000};

  private:
    int retries_;
    std::chrono::milliseconds firstDelay_;
    std::chrono::milliseconds maxDelay_;
};
