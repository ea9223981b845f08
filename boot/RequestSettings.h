// What every request of the boot is sent with: the User-Agent header, the
// time-out, and the URLs of the download server's shell folder.
//
// The loaders depend on this and on nothing of the loading screen.
// Threads: any; the time-out is atomic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/net/Http.h"

namespace RequestSettings {

inline const std::string USERAGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X x.y; rv:42.0) Gecko/20100101 Firefox/42.0";
// Milliseconds: the time-out of the version check, the server list and the
// file downloads.
constexpr std::int32_t CONNECTION_TIMEOUT = 10000;
// The brand's folder below the platform's folder on the download server.
inline const std::string BRAND_FOLDER = "ORBITA";

// CONNECTION_TIMEOUT unless a test has set another.
std::int32_t timeoutMs();
// For tests only: a shorter time-out; 0 or less restores CONNECTION_TIMEOUT.
void setTimeoutForTesting(std::int32_t milliseconds);

// GET `url` with the User-Agent header and the time-out.
fw::HttpRequest get(const std::string& url);

// packageDownloadURL + platform folder + brand folder + "/": the base of the
// server's list ("configs/shell_file.json") and of every module file.
std::string shellFolderUrl(const std::string& packageDownloadUrl,
                           const std::string& platformFolder);

// The query text as received, made fit for a URL query (fw::urlQueryText).
std::string queryText(const std::string& received);

// `url` with the boot's query text as its query, or with a fresh random
// number while no query text has been received.
std::string withQuery(const std::string& url, const std::optional<std::string>& query);

}  // namespace RequestSettings
