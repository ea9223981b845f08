// URL helpers of the boot, the query-string request and the date test of two
// shell file lists.
//
// A download URL carries a query after "?" so that caches between the device
// and the download server never answer with an old copy: either a fresh
// random number (Generate(url)) or the per-boot query text that the server
// handed out (Generate(url, query)).
//
// Threads: every function may be called from any thread (the random numbers
// come from a generator per thread).
#pragma once

#include <optional>
#include <string>

#include "framework/net/Http.h"

class FileHandler {
public:
    FileHandler() = delete;

    // url + "?" + a number drawn uniformly from 1 to 9999, fresh on each call.
    static std::string Generate(const std::string& url);
    // url + "?" + query.
    static std::string Generate(const std::string& url, const std::string& query);

    // A GET request for Generate(url): time-out 30000 ms, no headers, no
    // content. The caller sends it.
    static fw::HttpRequest GetQueryStringUrl(const std::string& url);

    // The date test of the stored list (localPath) against the server's list
    // (serverPath): true when the server's list is to be applied, false only
    // when the stored list's "date" is greater than the server list's.
    // A list that cannot be read or parsed logs "Date Compare" and gives
    // true; a "date" that is missing or no integer (a JSON integer or a text
    // of decimal digits) logs "local Date" / "Server Date" and counts as 0.
    static bool Compare(const std::string& localPath, const std::string& serverPath);
    // The same test over the lists' "date" members as JSON texts, already
    // read (none: the list has no "date").
    static bool CompareDates(const std::optional<std::string>& localDate,
                             const std::optional<std::string>& serverDate);

    static constexpr int QUERY_STRING_TIMEOUT = 30000;
};
