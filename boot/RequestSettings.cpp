/*
 * Builds what each boot request shares: a GET with the User-Agent header and a time-out that tests
 * may shorten, the shell folder URL, and the query-text helpers. The time-out is an atomic so it
 * can be read and set from any thread.
 */
#include "boot/RequestSettings.h"

#include <atomic>

#include "framework/net/Url.h"
#include "util/FileHandler.h"

namespace RequestSettings {

namespace {
std::atomic<std::int32_t> g_timeout{CONNECTION_TIMEOUT};
}  // namespace

std::string queryText(const std::string& received) {
    return fw::urlQueryText(received);
}

std::int32_t timeoutMs() { return g_timeout.load(); }

void setTimeoutForTesting(std::int32_t milliseconds) {
    // A value of 0 or less puts back CONNECTION_TIMEOUT (10000 ms) rather than leaving the
    // time-out off.
    g_timeout.store(milliseconds > 0 ? milliseconds : CONNECTION_TIMEOUT);
}

fw::HttpRequest get(const std::string& url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back("User-Agent", USERAGENT);
    // The time-out is read when the request is built, so a test setting takes effect only for
    // requests built after it.
    request.timeoutMs = timeoutMs();
    return request;
}

std::string shellFolderUrl(const std::string& packageDownloadUrl,
                           const std::string& platformFolder) {
    // No separators are added, so `packageDownloadUrl` must end in "/": for example "base/" +
    // "dshell/" gives "base/dshell/" followed by BRAND_FOLDER and "/".
    return packageDownloadUrl + platformFolder + BRAND_FOLDER + "/";
}

std::string withQuery(const std::string& url, const std::optional<std::string>& query) {
    return query ? FileHandler::Generate(url, *query) : FileHandler::Generate(url);
}

}  // namespace RequestSettings
