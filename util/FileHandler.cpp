/*
 * Builds cache-busting URLs and decides whether a server file list should replace the stored one
 * by comparing their "date" members. Compare reads both lists through ShellFiles::readDate and
 * rebuilds each as a small JSON object with topOf and dateHolder. It then hands both to
 * compareTops, the same test that CompareDates runs on dates already read. readDate accepts only
 * an integer that fits in int64, given either as a JSON number or as a text that is entirely
 * decimal. Anything else is logged and counts as 0.
 */
#include "util/FileHandler.h"

#include "filelist/ShellFiles.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"

namespace {

int randomQueryNumber() {
    // thread_local gives each thread its own generator, seeded once from random_device on that
    // thread's first call, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> distribution(1, 9999);
    return distribution(generator);
}

// A list's "date": a JSON integer, or a text holding a signed decimal integer
// and nothing else.
fw::Result<std::int64_t> readDate(const fw::json::Tree& list) {
    if (!list.is_object())
        return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                                 "the list is not an object");
    auto member = list.find("date");
    if (member == list.end())
        return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid, "no \"date\" member");
    if (member->is_number_integer()) {
        // An unsigned JSON number above INT64_MAX would wrap if read as int64, so it is refused
        // before the conversion.
        if (member->is_number_unsigned() &&
            member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                                     "\"date\" is out of range");
        }
        return member->get<std::int64_t>();
    }
    if (member->is_string()) {
        const std::string& text = member->get_ref<const std::string&>();
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [next, error] = std::from_chars(text.data(), end, value);
        // from_chars accepts a leading '-' but no '+' or spaces, and the whole text must be used:
        // "123abc" stops at 'a' and fails.
        if (error == std::errc() && next == end && !text.empty()) return value;
        return fw::Result<std::int64_t>::failure(
            fw::ErrorKind::Invalid, "\"date\" is not a decimal integer: \"" + text + "\"");
    }
    return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                             "\"date\" is not an integer: " + member->dump());
}

// A list's top level as readDate() reads it: an object holding the "date"
// member given as JSON text, if any.
fw::json::Tree dateHolder(const std::optional<std::string>& date) {
    fw::json::Tree holder = fw::json::Tree::object();
    if (date) holder["date"] = fw::json::Tree::parse(*date, nullptr, false);
    return holder;
}

// The top level of a list that may not be an object.
fw::json::Tree topOf(const ShellListDate& list) {
    // A list whose top level is not an object becomes an empty array, so readDate reports "the
    // list is not an object" and its date counts as 0.
    return list.isObject ? dateHolder(list.date) : fw::json::Tree::array();
}

// The date test over two lists' top levels.
bool compareTops(const fw::json::Tree& local, const fw::json::Tree& server) {
    std::int64_t localDate = 0;
    // A side that fails is logged and falls back to 0, so the test still runs. A missing local
    // date (0) against a server date of 5 gives true; a local date of 7 against an unreadable
    // server date (0) gives false.
    if (auto date = readDate(local)) {
        localDate = *date;
    } else {
        fw::Log::log("local Date", date.error());
    }
    std::int64_t serverDate = 0;
    if (auto date = readDate(server)) {
        serverDate = *date;
    } else {
        fw::Log::log("Server Date", date.error());
    }
    // Equal dates count as newer on the server, so the server's list is applied.
    return !(localDate > serverDate);
}

}  // namespace

std::string FileHandler::Generate(const std::string& url) {
    return url + "?" + std::to_string(randomQueryNumber());
}

std::string FileHandler::Generate(const std::string& url, const std::string& query) {
    return url + "?" + query;
}

fw::HttpRequest FileHandler::GetQueryStringUrl(const std::string& url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = Generate(url);
    request.timeoutMs = QUERY_STRING_TIMEOUT;
    return request;
}

bool FileHandler::Compare(const std::string& localPath, const std::string& serverPath) {
    auto local = ShellFiles::readDate(localPath);
    if (!local) {
        fw::Log::log("Date Compare", localPath + ": " + local.error());
        // An unreadable stored list favours applying the server's list, and the server's file is
        // then not read at all.
        return true;
    }
    auto server = ShellFiles::readDate(serverPath);
    if (!server) {
        fw::Log::log("Date Compare", serverPath + ": " + server.error());
        return true;
    }
    return compareTops(topOf(*local), topOf(*server));
}

bool FileHandler::CompareDates(const std::optional<std::string>& localDate,
                               const std::optional<std::string>& serverDate) {
    // Each optional is wrapped as an object with or without "date", so an absent text takes the
    // same "no date member" path as a list without one.
    return compareTops(dateHolder(localDate), dateHolder(serverDate));
}
