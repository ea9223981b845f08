// The packaged configuration "config.json": the server endpoints of the boot.
//
// Every member is a text and maps by name; the file is read strictly, so a
// member that this record lacks fails the whole read, while a missing member
// leaves its field none. The values are deployment settings.
#pragma once

#include <optional>
#include <string>

#include "framework/core/Record.h"

struct BasedConfigs {
    static constexpr const char* FILE_NAME = "config.json";

    // Absolute URL of the version endpoint.
    std::optional<std::string> versionCheckRequestURL;
    // Absolute URL of the query-string endpoint.
    std::optional<std::string> QueryStringRequestURL;
    // Base URL of the download server, ending in "/": the platform folder is
    // appended directly.
    std::optional<std::string> packageDownloadURL;
    // An installable update package and its file name; read, not used by the
    // boot.
    std::optional<std::string> apkDownloadURL;
    std::optional<std::string> apkName;
    KR_RECORD(BasedConfigs, versionCheckRequestURL, QueryStringRequestURL, packageDownloadURL,
              apkDownloadURL, apkName)
};
