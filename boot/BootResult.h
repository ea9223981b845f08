// What work of the boot on other threads reports back: a plain value that
// BootSession posts to the render thread, where the loading screen's step
// folds it in. The work itself never sees the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelist/PackageFiles.h"
#include "framework/core/Result.h"

class PatchIndex;

struct BootResult {
    enum class Source {
        // The version check failed (its answer is polled, not posted).
        VersionCheck,
        // The query-string request ended, with or without a query text.
        QueryText,
        // The server's list is in partPath, or its download failed.
        ServerList,
        // The signed envelope of the release is in text, or its download
        // failed (kind NotFound: the server has none).
        ReleaseEnvelope,
        // The release's patch index is in patches, or there is none to use
        // (the status says why: kind NotFound when the server has none).
        PatchIndex,
        // A module file is in partPath with its digest, or its download failed.
        ModuleFile,
        // The lobby module's digest and the stored list, read off the render
        // thread.
        LobbyCheck,
    };

    BootResult(Source from, std::uint64_t ofPass) : source(from), pass(ofPass) {}

    Source source;
    // The boot pass that started the work.
    std::uint64_t pass;
    // Success, or what failed and its kind.
    fw::Status status = fw::Status::ok();
    // The name in the shell file lists (module file, lobby module).
    std::string listName;
    // Where the file is stored once accepted (module file, server list), or
    // the lobby module's path.
    std::string storedPath;
    // The temporary file holding the body; deleted when the result is not
    // used.
    std::string partPath;
    // The body's MD5, 32 lowercase hexadecimal digits.
    std::string digest;
    // The body's SHA-256, 64 lowercase hexadecimal digits, when it was
    // asked for (a release was accepted in the pass); else empty.
    std::string sha256;
    // The local path as the message of a failed download names it.
    std::string localPath;
    // ModuleFile: the plan entries the download serves. LobbyCheck: the
    // stored list, none when it cannot be read.
    std::optional<std::vector<PackageFiles>> entries;
    // QueryText: the text of an answer with status 200. ReleaseEnvelope:
    // the envelope's text.
    std::optional<std::string> text;
    // PatchIndex: the index as read.
    std::shared_ptr<const ::PatchIndex> patches;
};
