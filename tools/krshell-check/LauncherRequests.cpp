/*
 * Builds the boot's HTTP requests as plain values. A private helper gives every boot GET the
 * User-Agent and connection time-out from RequestSettings, and each public builder adds only its
 * URL, query or content on top. The version check keeps its query in the request's content rather
 * than its URL, and sentUrl joins the two back into the URL the client sends. Query numbers come
 * from a generator that is seeded once per thread.
 */
#include "tools/krshell-check/LauncherRequests.h"

#include <random>

#include "boot/RequestSettings.h"
#include "filelist/ShellFiles.h"
#include "framework/net/Url.h"

namespace LauncherRequests {

namespace {

// BasedConfigLoader::requestContent.
constexpr const char* VERSION_CHECK_CONTENT = "name=orbita_ios";
// FileHandler::QUERY_STRING_TIMEOUT.
constexpr int QUERY_TEXT_TIMEOUT_MS = 30000;
constexpr const char* LIST_FILE = "configs/shell_file.json";

// FileHandler::Generate(url): a number from 1 to 9999.
std::string randomQuery() {
    // thread_local: each thread seeds its own mt19937 from random_device on first use, so calls on
    // different threads never share one generator's state.
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds are inclusive, so the query is "1" to "9999": one to four digits with no leading
    // zero.
    std::uniform_int_distribution<int> distribution(1, 9999);
    return std::to_string(distribution(generator));
}

// RequestSettings::get(url).
fw::HttpRequest bootGet(std::string url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.emplace_back("User-Agent", RequestSettings::USERAGENT);
    // Only requests built here get this time-out and User-Agent; queryText builds its request
    // without bootGet and carries neither.
    request.timeoutMs = RequestSettings::CONNECTION_TIMEOUT;
    return request;
}

// Where ScreenClass keeps module files, as its messages show them (the iOS
// folder is the host's Documents folder).
std::string shellDir(Platform platform) {
    switch (platform) {
        case Platform::Desktop:
            return "./shell/";
        case Platform::Ios:
            return "<Documents>/shell/";
        case Platform::Other:
            return "/data/data/com.game.corvina/shell/";
    }
    // Reached only when platform holds a value outside the three enumerators; it falls back to the
    // desktop path.
    return "./shell/";
}

}  // namespace

std::string downloadFailedMessage(Platform platform, const std::string& listName) {
    // No separator is inserted, so Desktop and "a.jar" give "File downloading failed!./shell/a.jar
    // missing".
    return "File downloading failed!" + shellDir(platform) + listName + " missing";
}

std::string platformFolder(Platform platform) {
    switch (platform) {
        case Platform::Desktop:
            return "dshell/";
        case Platform::Ios:
            return "ishell/";
        case Platform::Other:
            return "shell/";
    }
    return "shell/";
}

std::string lobbyListName(Platform platform) {
    // Only Desktop loads the desktop lobby; Ios and Other share "classes/lobby.jar".
    return platform == Platform::Desktop ? "classes/lobby_desktop.jar" : "classes/lobby.jar";
}

fw::HttpRequest versionCheck(const std::string& url) {
    fw::HttpRequest request = bootGet(url);
    // The query goes into content, not into the URL; sentUrl rebuilds "url?name=orbita_ios" from
    // the two.
    request.content = VERSION_CHECK_CONTENT;
    return request;
}

fw::HttpRequest queryText(const std::string& url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = url + "?" + randomQuery();
    // 30000 ms, as against the boot's connection time-out from RequestSettings.
    request.timeoutMs = QUERY_TEXT_TIMEOUT_MS;
    return request;
}

std::string shellFolderUrl(const std::string& packageDownloadUrl, Platform platform) {
    return packageDownloadUrl + platformFolder(platform) + RequestSettings::BRAND_FOLDER + "/";
}

fw::HttpRequest serverList(const std::string& shellFolderUrl) {
    return bootGet(shellFolderUrl + LIST_FILE + "?" + randomQuery());
}

fw::HttpRequest moduleFile(const std::string& shellFolderUrl, const std::string& listName,
                           const std::optional<std::string>& query) {
    // An optional that holds an empty string still counts as present and goes through
    // urlQueryText. Without query text, each call draws a new number, so two requests for the same
    // file differ in their URLs.
    return bootGet(shellFolderUrl + listName + "?" +
                   (query ? fw::urlQueryText(*query) : randomQuery()));
}

std::string sentUrl(const fw::HttpRequest& request) {
    // HEAD is treated like GET because a Status fetch sends the GET as HEAD first. Url "u" with
    // content "name=x" gives "u?name=x"; empty content, or any other method, gives "u".
    const bool get = request.method == "GET" || request.method == "HEAD";
    return get && !request.content.empty() ? request.url + "?" + request.content : request.url;
}

std::string storedName(const std::string& listName) {
    return ShellFiles::storedName(listName);
}

}  // namespace LauncherRequests
