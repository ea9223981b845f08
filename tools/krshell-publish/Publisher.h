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
//
// With earlier releases to patch from, every file whose name an earlier
// release lists with another MD5 gets a patch from that version (see
// filelist/Patches.h), kept when it is under half the file's size, in
// "configs/patches/", named in "configs/patches.json". Without them, no
// index is left. Either way, files in "configs/patches/" that the index
// does not name are removed.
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
    // Set when patches were asked for.
    std::filesystem::path patchIndex;
    std::size_t patchesKept = 0;
    std::uint64_t patchBytes = 0;
    // The bytes of the changed files the kept patches stand for.
    std::uint64_t patchedFileBytes = 0;
    // Patches made and dropped: not under half the file's size.
    std::size_t patchesTooLarge = 0;
    // Earlier versions not patched from: the file in the earlier release
    // is missing or no longer has the MD5 its list gives.
    std::size_t oldFilesUnmatched = 0;
};

// Earlier releases to patch from: folders published before (each with its
// "configs/shell_file.json"), and the compression level of the patches (0:
// by size, defaultPatchLevel()).
struct PatchSources {
    std::vector<std::filesystem::path> oldFolders;
    int level = 0;
};

// The level at which a file of `size` bytes is patched when none is given.
int defaultPatchLevel(std::uint64_t size);

// The name in "configs/patches/" of the patch of `fileName` (as listed)
// from the version with MD5 `fromMd5` to the one with `toMd5`: letters,
// digits, ".", "_" and "-" only, and unique for each pair of versions.
std::string patchFileName(const std::string& fileName, const std::string& fromMd5,
                          const std::string& toMd5);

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
// SHA-256 and every file's); with `patches`, the patches from those earlier
// releases and their index. The error names every refused file, one per
// line. An earlier release whose list cannot be read fails the publish
// before anything is written.
fw::Result<PublishedList> publishFolder(const std::filesystem::path& folder, std::int64_t date,
                                        const ReleaseSigning* signing = nullptr,
                                        const PatchSources* patches = nullptr);

// Writes `text` to `target` through a temporary file beside it, so that a
// server never hands out half a file; readable by everyone unless `secret`
// (then by the owner only).
fw::Status writeAtomically(const std::filesystem::path& target, const std::string& text,
                           bool secret = false);
