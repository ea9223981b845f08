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
//                          (1-65535, DEFAULT_VOICE_PORT when absent)
//   maxListBytes           the largest server file list the launcher reads
//                          (DEFAULT_MAX_LIST_BYTES when absent)
//   downloadMirrors        download hosts, each "https://host[:port]", tried
//                          in order in place of the scheme, host and port of
//                          config.json's URLs (absent: config.json's own)
//   downloadRetries        automatic retries of a transient download failure
//                          (0-10, DEFAULT_DOWNLOAD_RETRIES when absent)
//   retryDelayMs           the first retry's delay, doubled for each further
//                          one up to retryMaxDelayMs (DEFAULT_RETRY_DELAY_MS,
//                          DEFAULT_RETRY_MAX_DELAY_MS when absent)
//   maxPatchBytes          the largest module file the launcher updates by a
//                          patch instead of a whole download
//                          (DEFAULT_MAX_PATCH_BYTES when absent; 0: never)
//   releaseKeys            Ed25519 public keys, 64 hexadecimal digits each,
//                          that a release must be signed by (none or empty:
//                          releases are not checked)
//
// The file is read member by member, so that one mistake costs one setting:
// a member the launcher does not know is ignored with a warning naming it,
// and a known member of the wrong type or out of range is an error that
// names it and leaves that setting absent. Only a file that is missing,
// unreadable or not a JSON object gives empty settings.
//
// The keys are secrets: never log them (the messages above name members,
// never values). Settings::get() loads the file once, on first use.
// Thread safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Record.h"
#include "framework/core/Result.h"

namespace fw {

struct SettingsFile;

struct Settings {
    std::optional<std::string> downloadServerHost;
    std::optional<std::string> caFile;
    std::optional<std::string> communicationCryptKey;
    std::optional<std::string> communicationAuthKey;
    std::optional<std::string> voiceServer;
    std::optional<int> voicePort;
    std::optional<std::int64_t> maxListBytes;
    std::optional<std::vector<std::string>> downloadMirrors;
    std::optional<int> downloadRetries;
    std::optional<int> retryDelayMs;
    std::optional<int> retryMaxDelayMs;
    std::optional<std::vector<std::string>> releaseKeys;
    std::optional<std::int64_t> maxPatchBytes;
    KR_RECORD(Settings, downloadServerHost, caFile, communicationCryptKey, communicationAuthKey,
              voiceServer, voicePort, maxListBytes, downloadMirrors, downloadRetries, retryDelayMs,
              retryMaxDelayMs, releaseKeys, maxPatchBytes)

    static constexpr const char* FILE_NAME = "settings.json";
    static constexpr int DEFAULT_VOICE_PORT = 64738;
    // Far above any real deployment: 100,000 listed files take about 8 MB.
    static constexpr std::int64_t DEFAULT_MAX_LIST_BYTES = 16 * 1024 * 1024;
    // Four attempts in all, over about 3.5 s of waiting at most: enough for a
    // phone to get through a short stall or a cell hand-over.
    static constexpr int DEFAULT_DOWNLOAD_RETRIES = 3;
    static constexpr int DEFAULT_RETRY_DELAY_MS = 500;
    static constexpr int DEFAULT_RETRY_MAX_DELAY_MS = 8000;
    static constexpr int MAX_DOWNLOAD_RETRIES = 10;
    // Applying a patch maps the old file, the patch and the result at once,
    // each at most this long.
    static constexpr std::int64_t DEFAULT_MAX_PATCH_BYTES = 32 * 1024 * 1024;

    int voicePortOrDefault() const { return voicePort.value_or(DEFAULT_VOICE_PORT); }
    std::int64_t maxListBytesOrDefault() const {
        return maxListBytes.value_or(DEFAULT_MAX_LIST_BYTES);
    }
    int downloadRetriesOrDefault() const {
        return downloadRetries.value_or(DEFAULT_DOWNLOAD_RETRIES);
    }
    std::int64_t maxPatchBytesOrDefault() const {
        return maxPatchBytes.value_or(DEFAULT_MAX_PATCH_BYTES);
    }
    int retryDelayMsOrDefault() const { return retryDelayMs.value_or(DEFAULT_RETRY_DELAY_MS); }
    int retryMaxDelayMsOrDefault() const {
        return retryMaxDelayMs.value_or(DEFAULT_RETRY_MAX_DELAY_MS);
    }
    // The release keys as 32 raw bytes each; none when releases are not
    // checked.
    std::vector<std::vector<std::uint8_t>> releasePublicKeys() const;

    // The process-wide settings, read from the packaged "settings.json" on
    // first use; the problems of the file are logged (tag "Settings").
    static Settings get();
    // Replaces the process-wide settings (tests, hosts with their own source).
    static void set(Settings settings);

    // A settings file read member by member (SettingsFile). Fails only
    // when the file cannot be read or is not a JSON object.
    static Result<SettingsFile> read(const FileHandle& file);
    // read(), with its warnings and errors logged (tag "Settings").
    static Result<Settings> load(const FileHandle& file);
    static Result<Settings> load(const std::string& path);
};

// A settings file read member by member, and what was wrong with it.
struct SettingsFile {
    Settings settings;
    // Unknown members, one line each, naming the member.
    std::vector<std::string> warnings;
    // Known members that were left out, one line each, naming the member.
    std::vector<std::string> errors;
};

}  // namespace fw
