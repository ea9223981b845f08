// The command line of krshell-check.
//
//   krshell-check [--config FILE] [--settings FILE] [--platform desktop|ios|other]
//                 [--full] [--ca-file PEM] [--expect-version V] [--jobs N]
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/Result.h"
#include "tools/krshell-check/LauncherRequests.h"

struct CheckOptions {
    // The packaged config.json.
    std::string configFile = "config.json";
    // The packaged settings.json; none: "settings.json" beside configFile,
    // when there is one.
    std::optional<std::string> settingsFile;
    Platform platform = Platform::Desktop;
    // GET every file and verify its MD5, instead of asking for its status.
    bool full = false;
    // Trusted beside the system's CAs in place of settings.json's caFile.
    std::optional<std::string> caFile;
    // The version the launcher compares the server's answer with; none: the
    // launcher's own (BaseShellConstants::VERSION).
    std::optional<std::string> expectedVersion;
    // Requests in progress at a time, 1 to fw::Net::MAX_ACTIVE_TRANSFERS.
    std::size_t jobs = fw::Net::MAX_ACTIVE_TRANSFERS;
    bool help = false;
};

// The usage text, ending in a line break.
std::string checkUsage();

// Parses the arguments after the program name. A failure's message says
// what is wrong with them.
fw::Result<CheckOptions> parseCheckOptions(const std::vector<std::string>& args);
