// The loading screen, which carries the boot: its fields are the boot
// context.
//
// Construction stores the brand and the default language in the preference
// store "SHELL_PREF", sets the platform's paths (the static fields below) by
// the framework's application type, keeps the shared ShellInfo and raises the
// log level to debug. The static fields are shared by the whole process;
// the public ones are visible to modules.
//
// Threads: render thread only, except currentStatus, which the server-list
// download also writes from the HTTP worker thread (release/acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/PackageFiles.h"
#include "boot/ShellStatus.h"
#include "framework/Screen.h"
#include "host/ShellInfo.h"

class BasedConfigs;
class BasedConfigLoader;
class ShellLoader;

class ScreenClass : public fw::Screen {
public:
    // The virtual screen.
    static constexpr std::int32_t SCREENWIDTH = 800;
    static constexpr std::int32_t SCREENHEIGHT = 452;
    // Milliseconds: the version check, the server list and the file downloads.
    static constexpr std::int32_t CONNECTION_TIMEOUT = 10000;
    static inline const std::string USERAGENT =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X x.y; rv:42.0) Gecko/20100101 Firefox/42.0";
    // Files whose downloads one download thread issues.
    static constexpr std::int32_t maxThreadSize = 10;
    // For modules: the voice server (a setting, fw::Settings voiceServer,
    // read at construction) and its port.
    static std::string VOICE_SERVER;
    static constexpr std::int32_t VOICE_PORT = 64738;
    static std::string USERNAME;

    // The launcher version that the version check compares; drawn on screen.
    static std::optional<std::string> Version;
    // The local shell directory; module files live below it.
    static std::string commonDir;
    // The storage root that holds the shell directory.
    static std::string absoluteDir;
    // The platform's folder on the download server.
    static std::string servShellFolder;
    // The stored shell file list, and the server's list of this boot.
    static std::string shellDir;
    static std::string shellTmpDir;

    explicit ScreenClass(ShellInfo& shellInfo);

    ShellInfo& shellInfo;
    std::atomic<ShellStatus> currentStatus{ShellStatus::NEW};
    std::shared_ptr<BasedConfigs> basedConfigs;
    std::shared_ptr<BasedConfigLoader> configloader;
    bool sendConfRequest = false;
    std::optional<std::string> randomQueryString;
    bool iosUpdateApp = false;
    std::shared_ptr<ShellLoader> shellLoader;
    std::optional<std::vector<PackageFiles>> fileStore;
    std::vector<PackageFiles> downloadedFiles;
    bool bReplaceCheckSum = false;
    std::int32_t totalShellFiles = 0;
    std::int32_t totalDownloadCount = 0;
    std::int32_t totalDeltaShellFiles = 0;
    std::int32_t totalDeltaDownloadCount = 0;
    float alphaValue = 0;
};
