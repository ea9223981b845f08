// The requests of the launcher's boot, built the way the boot builds them,
// and the words its messages use.
//
// The boot's request constants (User-Agent, time-out, brand folder) come from
// boot/RequestSettings.h itself. What lives in boot code that the checker
// does not link is restated here, next to the name of its original:
// FileHandler::Generate / GetQueryStringUrl (util/), BasedConfigLoader's
// request content, the platform folders of ScreenClass, the lobby names of
// LobbyHandOver and the texts of the loaders' messages. A change there must
// be made here too. The query text's cleaning (fw::urlQueryText) and the
// stored names (ShellFiles::storedName) are the launcher's own functions.
//
// Threads: the functions that draw a random number use one generator per
// thread; everything else keeps no state.
#pragma once

#include <optional>
#include <string>

#include "framework/net/Http.h"

enum class Platform { Desktop, Ios, Other };

namespace LauncherRequests {

// The player's messages.
inline const std::string VERSION_FAILED_MESSAGE = "Version checking failed.";
inline const std::string OUTDATED_MESSAGE = "Outdated game. Please update";
inline const std::string ERROR_MESSAGE = "Error";
// "File downloading failed!" + the file's local path + " missing".
std::string downloadFailedMessage(Platform platform, const std::string& listName);

// "dshell/", "ishell/" or "shell/".
std::string platformFolder(Platform platform);
// The list name of the lobby module the launcher loads on `platform`.
std::string lobbyListName(Platform platform);

// GET versionCheckRequestURL with the query "name=orbita_ios".
fw::HttpRequest versionCheck(const std::string& url);
// GET QueryStringRequestURL with a random number as its query, no headers,
// its own longer time-out.
fw::HttpRequest queryText(const std::string& url);
// packageDownloadURL + platform folder + brand folder + "/".
std::string shellFolderUrl(const std::string& packageDownloadUrl, Platform platform);
// GET shellFolderUrl + "configs/shell_file.json" with a random number as its
// query (never the query text).
fw::HttpRequest serverList(const std::string& shellFolderUrl);
// GET shellFolderUrl + listName with the query text as its query (trimmed and
// encoded as the launcher does, fw::urlQueryText), or a random number when
// no query text arrived.
fw::HttpRequest moduleFile(const std::string& shellFolderUrl, const std::string& listName,
                           const std::optional<std::string>& query);

// The URL as the client sends it (a GET's content is its query).
std::string sentUrl(const fw::HttpRequest& request);

// The name under which a file is stored: every "%20" a space.
std::string storedName(const std::string& listName);

}  // namespace LauncherRequests
