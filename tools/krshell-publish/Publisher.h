// Writes the server's shell file list for a folder of module files.
//
// Every regular file below the folder, except those under "configs/", is
// listed with its name relative to the folder ("/" between folders, each
// space written "%20") and its MD5 as 32 lowercase hexadecimal digits, in
// name order, under the given date. The list is written to
// "configs/shell_file.json" in the folder, replacing any earlier one
// atomically, so that a server never hands out half a list.
//
// Names that the launcher could not store safely or fetch unchanged are
// refused and nothing is written: symbolic links that lead outside the
// folder or to folders, dangling links, other special files, names with a
// backslash, a NUL, a control character, "%", "?" or "#".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/Result.h"

struct PublishedList {
    std::filesystem::path listFile;
    std::size_t fileCount = 0;
    std::uint64_t byteCount = 0;
    // Set when the release was signed.
    std::filesystem::path envelopeFile;
};

// Parses a date: a decimal integer, optionally negative, and nothing else.
fw::Result<std::int64_t> parsePublishDate(const std::string& text);

// Signing a release (optional): the Ed25519 private key in PEM, the
// release number (grows with every release) and the expiry (Unix time).
struct ReleaseSigning {
    std::string privatePem;
    std::int64_t release = 0;
    std::int64_t expires = 0;
};

// Lists `folder` and writes its shell file list; with `signing`, also the
// signed envelope beside it ("configs/shell_file.json.sig": the list's
// SHA-256 and every file's). The error names every refused file, one per
// line.
fw::Result<PublishedList> publishFolder(const std::filesystem::path& folder, std::int64_t date,
                                        const ReleaseSigning* signing = nullptr);

// Writes `text` to `target` through a temporary file beside it, so that a
// server never hands out half a file; readable by everyone unless `secret`
// (then by the owner only).
fw::Status writeAtomically(const std::filesystem::path& target, const std::string& text,
                           bool secret = false);
