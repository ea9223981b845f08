// Patches between versions of a module file, so that a launcher holding an
// earlier version fetches a small patch instead of the whole changed file.
//
// A patch is one zstd frame made in "patch from" mode: the new version
// compressed with the old version as a prefix the frame refers back to. Its
// header carries the new version's size and the frame ends with a checksum
// of the content, so a patch applied to any other old version fails.
//
// The patch index, "configs/patches.json" beside the shell file list, names
// the patches of a release:
//
//   {"format": 1,
//    "patches": {"<fileName as listed>": [
//        {"from": "<MD5 of the old version, 32 lowercase hex>",
//         "path": "configs/patches/<name>.zst",   relative to the package folder
//         "size": <bytes of the patch>,
//         "md5": "<MD5 of the patch file, 32 lowercase hex>"}, ...], ...}}
//
// The list itself is unchanged: a launcher that knows nothing of patches
// never reads the index. The index is not signed; what a patch produces is
// checked against the list's MD5 (and a signed release's SHA-256) like any
// download.
//
// Threads: plain values and functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Result.h"

struct PatchEntry {
    std::string from;  // MD5 of the version the patch applies to
    std::string path;  // below "configs/patches/", relative to the package folder
    std::uint64_t size = 0;
    std::string md5;  // of the patch file
};

class PatchIndex {
  public:
    static constexpr int FORMAT = 1;
    // Beside the list, relative to the package folder.
    static constexpr const char* INDEX_FILE = "configs/patches.json";
    static constexpr const char* PATCH_DIR = "configs/patches/";
    // An index longer than this is refused unread (about 30,000 entries).
    static constexpr std::size_t MAX_INDEX_BYTES = 8u << 20;

    // Reads an index. Every member is checked: "format" is FORMAT, digests
    // are 32 lowercase hexadecimal digits, sizes positive integers, a path
    // passes isPatchPath(), a file names one "from" at most once, a listed
    // file name is a plain relative name. Members not named above are
    // ignored. Fails (ErrorKind::Invalid) on anything else, naming it.
    static fw::Result<PatchIndex> parse(std::string_view text);
    // parse() of the file at `file`, refused before reading when it is
    // longer than MAX_INDEX_BYTES.
    static fw::Result<PatchIndex> read(const std::filesystem::path& file);

    // The written form, members and files in byte order of their names.
    std::string toJson() const;

    // The patch of `fileName` (as listed) from the version with MD5
    // `fromMd5` (letter case ignored); nullptr when there is none.
    const PatchEntry* find(const std::string& fileName, const std::string& fromMd5) const;

    // Adds an entry under the checks of parse(); an entry of the same file
    // and "from" is replaced.
    fw::Status add(const std::string& fileName, PatchEntry entry);

    const std::map<std::string, std::vector<PatchEntry>>& files() const { return files_; }
    std::size_t size() const;

    // True when `path` is relative, lies below PATCH_DIR, and holds no
    // empty, "." or ".." segment, no backslash, control character, "%",
    // "?" or "#": a path that names a file below the package folder and
    // travels in a URL unchanged.
    static bool isPatchPath(std::string_view path);

  private:
    std::map<std::string, std::vector<PatchEntry>> files_;
};

// The highest compression level makePatch() takes (the lowest is 1).
int maxPatchLevel();

// The patch that turns `oldBytes` into `newBytes`, at compression `level`
// (1 to maxPatchLevel(); higher is smaller and slower). Long-distance
// matching is on and the window covers both versions, so a change anywhere
// costs about its own size. Memory: both versions, the patch, and zstd's
// tables for the window (at level 19, several times the larger version).
fw::Result<std::vector<std::uint8_t>> makePatch(std::span<const std::uint8_t> oldBytes,
                                                std::span<const std::uint8_t> newBytes, int level);
// The same from two files, both mapped read-only.
fw::Result<std::vector<std::uint8_t>> makePatch(const std::filesystem::path& oldFile,
                                                const std::filesystem::path& newFile, int level);

struct AppliedPatch {
    std::uint64_t size = 0;
    std::string md5;  // of the result, 32 lowercase hexadecimal digits
};

// Applies `patchFile` to `oldFile` and writes the result to `outFile`
// (created or replaced; the caller gives it a temporary name and renames it
// once the MD5 matches the list). Refused before any work when the old file
// or the patch is longer than `maxBytes` allows, when the patch is not one
// zstd frame, has no content size or no content checksum, or its content
// size exceeds `maxBytes`; fails when the patch is damaged or the old file
// is not the version it was made from (the content checksum differs). On
// any failure nothing is left at `outFile`.
//
// Peak memory: no copy of either version. The old file, the patch and the
// result are mapped (pages of files, which the system may drop and read
// again), the result's space on the device is reserved before writing
// (a full device fails cleanly), and zstd's decoder adds about 200 KiB.
// Address space: the old file + the patch + the result. The old file must
// not change while the patch is applied.
fw::Result<AppliedPatch> applyPatch(const std::filesystem::path& oldFile,
                                    const std::filesystem::path& patchFile,
                                    const std::filesystem::path& outFile, std::uint64_t maxBytes);
