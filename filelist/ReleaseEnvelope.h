// The signed envelope of a release: what ties a server's file list to the
// operator who published it.
//
// Published beside the list as "configs/shell_file.json.sig", a JSON object:
//
//   {"format": 1,
//    "release": 20240601120000,      a number that only grows
//    "expires": 1735689600,          Unix time after which it is refused
//    "listSha256": "<64 hex>",       the SHA-256 of the list's exact bytes
//    "files": {"<fileName>": "<64 hex SHA-256>", ...},
//    "signature": "<128 hex>"}       Ed25519 over signedText()
//
// signedText() is the canonical form of every member but "signature": the
// members in byte order of their names, "files" likewise, no white space
// (JSON as nlohmann-json writes it compactly, UTF-8 as is). Signing and
// checking both build it from the parsed values, so the layout of the
// published file does not matter.
//
// Threads: plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Result.h"

struct ReleaseEnvelope {
    static constexpr int FORMAT = 1;
    // Beside the list: the list's path + this.
    static constexpr const char* SUFFIX = ".sig";

    std::int64_t release = 0;
    std::int64_t expires = 0;
    std::string listSha256;
    std::map<std::string, std::string> files;
    std::vector<std::uint8_t> signature;

    // The bytes the signature covers.
    std::string signedText() const;
    // The published file (with the signature).
    std::string toJson() const;
    // Reads a published file; fails on anything but the form above.
    static fw::Result<ReleaseEnvelope> parse(std::string_view text);

    // Signs with an Ed25519 private key in PEM.
    fw::Status sign(std::string_view privatePem);

    // The checks a device makes before it trusts a list, in this order, each
    // failure naming its check: the signature by one of `publicKeys`, the
    // list's bytes, a release not below `lastRelease`, not expired at `now`
    // (Unix time).
    fw::Status check(std::span<const std::vector<std::uint8_t>> publicKeys,
                     std::span<const std::uint8_t> listBytes, std::int64_t lastRelease,
                     std::int64_t now) const;
    // The signature alone.
    bool signedByOneOf(std::span<const std::vector<std::uint8_t>> publicKeys) const;
};
