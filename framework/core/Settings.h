// The deployment settings: one packaged file, "settings.json", beside
// "config.json" in the asset folder. It holds what an operator sets per
// deployment and nothing else:
//
//   downloadServerHost     host[:port] of the download server (update links)
//   caFile                 optional extra CA certificate file (PEM) trusted
//                          beside the system's CAs, for HTTPS and voice TLS
//   communicationCryptKey  game-server body key (Base64)
//   communicationAuthKey   game-server IV (Base64)
//   voiceServer            voice server address, voicePort its port
//
// The keys are secrets: never log them. Settings::get() loads the file once,
// on first use; a missing or unreadable file gives empty settings (logged).
// Thread safe.
#pragma once

#include <optional>
#include <string>

#include "framework/core/Record.h"
#include "framework/core/Result.h"

namespace fw {

struct Settings {
    std::optional<std::string> downloadServerHost;
    std::optional<std::string> caFile;
    std::optional<std::string> communicationCryptKey;
    std::optional<std::string> communicationAuthKey;
    std::optional<std::string> voiceServer;
    std::optional<int> voicePort;
    KR_RECORD(Settings, downloadServerHost, caFile, communicationCryptKey, communicationAuthKey,
              voiceServer, voicePort)

    static constexpr const char* FILE_NAME = "settings.json";

    // The process-wide settings, read from the packaged "settings.json" on
    // first use.
    static Settings get();
    // Replaces the process-wide settings (tests, hosts with their own source).
    static void set(Settings settings);
    // Reads a settings file; unknown members are refused.
    static Result<Settings> load(const std::string& path);
};

}  // namespace fw
