/*
 * Keeps one process-wide index of the current download mirror under a mutex, and rewrites URLs
 * onto the host it selects. A reported failure advances the index round-robin, and a new pass
 * resets it to the first host. The host list is read again on every call: from the test override
 * when set, else from the settings.
 */
#include "boot/DownloadHosts.h"

#include <optional>

#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "framework/core/ThreadAnnotations.h"

namespace DownloadHosts {
namespace {

fw::Mutex g_mutex;
std::size_t g_current GUARDED_BY(g_mutex) = 0;
std::optional<std::vector<std::string>> g_forTesting GUARDED_BY(g_mutex);

std::vector<std::string> hosts() {
    {
        fw::MutexLock lock(g_mutex);
        // Returns a copy, so the settings read and the later indexing happen outside the lock.
        if (g_forTesting) return *g_forTesting;
    }
    return fw::Settings::get().downloadMirrors.value_or(std::vector<std::string>{});
}

}  // namespace

std::string onHost(const std::string& url, const std::string& base) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t path = url.find_first_of("/?#", scheme + 3);
    std::string placed = base;
    if (!placed.empty() && placed.back() == '/') placed.pop_back();
    return placed + (path == std::string::npos ? std::string() : url.substr(path));
}

Placed place(const std::string& url) {
    const std::vector<std::string> all = hosts();
    if (all.empty()) return Placed{url, 0};
    std::size_t current = 0;
    {
        fw::MutexLock lock(g_mutex);
        // The host list may have shrunk since the index was set, so an index out of range falls
        // back to the first host.
        if (g_current >= all.size()) g_current = 0;
        current = g_current;
    }
    return Placed{onHost(url, all[current]), current};
}

void failedOn(std::size_t host) {
    const std::vector<std::string> all = hosts();
    if (all.size() < 2) return;
    std::size_t next = 0;
    {
        fw::MutexLock lock(g_mutex);
        // Only the first failure reported against the current host moves it; later reports naming
        // the old host are ignored.
        if (g_current != host) return;
        g_current = (host + 1) % all.size();
        next = g_current;
    }
    fw::Log::log("DownloadHosts", "moving to " + all[next] + " after a failure on " + all[host]);
}

void beginPass() {
    fw::MutexLock lock(g_mutex);
    g_current = 0;
}

void setHostsForTesting(std::vector<std::string> hosts) {
    fw::MutexLock lock(g_mutex);
    g_current = 0;
    if (hosts.empty()) {
        g_forTesting.reset();
    } else {
        g_forTesting = std::move(hosts);
    }
}

}  // namespace DownloadHosts
