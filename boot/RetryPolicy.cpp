/*
 * Computes how long a boot download waits before it is tried again and which failures count as
 * transient. A policy built from settings holds the retry count, the first delay and the cap.
 * delay() doubles the first delay per retry up to the cap, draws a jittered value in the upper
 * half, and lets a bounded Retry-After lengthen it. The random generator is one shared instance
 * behind a mutex, so delay() can run on any thread.
 */
#include "boot/RetryPolicy.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "framework/core/Settings.h"
#include "framework/core/ThreadAnnotations.h"

namespace {

fw::Mutex g_randomMutex;
std::minstd_rand& generator() REQUIRES(g_randomMutex) {
    // Seeded once, on the first draw, from std::random_device.
    static std::minstd_rand random{std::random_device{}()};
    return random;
}

}  // namespace

RetryPolicy RetryPolicy::fromSettings() {
    const fw::Settings settings = fw::Settings::get();
    return RetryPolicy(settings.downloadRetriesOrDefault(),
                       std::chrono::milliseconds(settings.retryDelayMsOrDefault()),
                       std::chrono::milliseconds(settings.retryMaxDelayMsOrDefault()));
}

std::chrono::milliseconds RetryPolicy::delay(
    int retry, std::optional<std::chrono::milliseconds> retryAfter) const {
    // Doubling stops at the cap long before the shift could overflow.
    const int doublings = std::clamp(retry - 1, 0, 20);
    // Worked example: with a first delay of 500 ms and a cap of 8000 ms, retry 3 doubles twice to
    // 2000 ms and draws from [1000, 2000]. Retry 6 gives 16000 ms, which the cap cuts to 8000 ms,
    // so it draws from [4000, 8000].
    const long long full = std::min<long long>(maxDelay_.count(), firstDelay_.count() << doublings);
    long long drawn = full;
    // With a full delay of 0 or 1 ms there is nothing to spread, so no draw is made and the mutex
    // is not taken.
    if (full > 1) {
        fw::MutexLock lock(g_randomMutex);
        drawn = std::uniform_int_distribution<long long>(full / 2, full)(generator());
    }
    std::chrono::milliseconds wait(drawn);
    // Retry-After can only lengthen the wait, and it is capped at 60000 ms: a header of "300"
    // still waits at most 60 s, while a drawn 4000 ms beats a header of "2".
    if (retryAfter) wait = std::max(wait, std::min(*retryAfter, MAX_RETRY_AFTER));
    return wait;
}

bool RetryPolicy::transientStatus(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<std::chrono::milliseconds> RetryPolicy::retryAfter(const std::string& header) {
    // At most 9 digits, so the value times 1000 stays well inside long long and std::stoll cannot
    // throw. Signs, spaces and dates all give nullopt.
    if (header.empty() || header.size() > 9) return std::nullopt;
    if (!std::all_of(header.begin(), header.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::stoll(header) * 1000);
}
