/*
 * Names, registers, finalizes and sweeps the boot's part files. claim() and claimResumable() put a
 * lexically normalized path into g_inUse under g_mutex. remove(), release() and moveIntoPlace()
 * take it out again; remove() and moveIntoPlace() also delete a resumable part's .meta. sweep()
 * walks a directory and deletes part and resumable files whose path, or whose part for a .meta
 * file, is not registered. Each claim must end in one of those three calls, or its file stays
 * registered and sweep() skips it for the rest of the process.
 */
#include "boot/PartFiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace fs = std::filesystem;

namespace PartFiles {
namespace {

constexpr std::string_view kMarker = ".part";
constexpr std::string_view kResumableMarker = ".part-";
constexpr std::string_view kMetaSuffix = ".meta";
// An MD5 in hexadecimal: 16 bytes at two digits each.
constexpr std::size_t kMd5Digits = 32;

bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

fw::Mutex g_mutex;
std::set<std::string> g_inUse GUARDED_BY(g_mutex);

// The registry compares paths as one process spells them.
std::string key(const std::string& path) {
    // Normalizing folds "a/./b.part1" and "a/b.part1" into one key. It resolves neither symbolic
    // links nor relative paths, so claims and sweep() must spell the directory the same way.
    return fs::path(path).lexically_normal().string();
}

void forget(const std::string& part) {
    fw::MutexLock lock(g_mutex);
    g_inUse.erase(key(part));
}

bool inUse(const fs::path& path) {
    // For example, "x.jar.part-<32 hex>.meta" is looked up as "x.jar.part-<32 hex>".
    std::string name = path.lexically_normal().string();
    // A validator file is in use while its part is.
    if (isResumableName(path.filename().string()) && name.size() > kMetaSuffix.size() &&
        name.compare(name.size() - kMetaSuffix.size(), kMetaSuffix.size(), kMetaSuffix) == 0) {
        name.resize(name.size() - kMetaSuffix.size());
    }
    fw::MutexLock lock(g_mutex);
    return g_inUse.count(name) != 0;
}

}  // namespace

std::string claim(const std::string& storedPath) {
    // The counter is process-wide and atomic, so concurrent claims for one stored path get
    // distinct names, such as "a.jar.part1" and "a.jar.part2".
    static std::atomic<std::uint64_t> counter{0};
    std::string part = storedPath + std::string(kMarker) + std::to_string(++counter);
    fw::MutexLock lock(g_mutex);
    g_inUse.insert(key(part));
    return part;
}

std::optional<std::string> claimResumable(const std::string& storedPath, const std::string& md5) {
    if (md5.size() != kMd5Digits || !isHex(md5)) return std::nullopt;
    // Lowercasing lets entries whose checksums differ only in letter case share one part, so such
    // a change does not restart the download.
    std::string lower = md5;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string part = storedPath + std::string(kResumableMarker) + lower;
    fw::MutexLock lock(g_mutex);
    // insert().second is false when another download holds this exact part; returning before any
    // write keeps two writers off one file.
    if (!g_inUse.insert(key(part)).second) return std::nullopt;
    return part;
}

std::string metaPath(const std::string& part) {
    return part + std::string(kMetaSuffix);
}

void remove(const std::string& part) {
    // An empty name counts as no part, so callers may pass a path they never set.
    if (part.empty()) return;
    // Errors are ignored: a part that is already gone counts as deleted.
    std::error_code ignored;
    fs::remove(part, ignored);
    if (isResumableName(fs::path(part).filename().string())) fs::remove(metaPath(part), ignored);
    forget(part);
}

void release(const std::string& part) {
    forget(part);
}

fw::Status moveIntoPlace(const std::string& part, const std::string& target) {
    std::error_code error;
    // A failed rename deletes the part and unregisters it, so a failed move never leaves a
    // registered part behind.
    fs::rename(part, target, error);
    if (error) {
        remove(part);
        return fw::Status::failure(fw::ioErrorKind(error.value()),
                                   "cannot move into place " + target + ": " + error.message());
    }
    std::error_code ignored;
    // The validator serves only resuming, which a finished body no longer needs.
    if (isResumableName(fs::path(part).filename().string())) fs::remove(metaPath(part), ignored);
    forget(part);
    return fw::Status::ok();
}

bool isPartName(std::string_view fileName) {
    // rfind takes the last ".part", so "a.part1.part2" is tested on "2". A marker at 0 rejects a
    // bare ".part3", and "x.part-<md5>" fails because '-' is not a digit.
    const std::size_t marker = fileName.rfind(kMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view digits = fileName.substr(marker + kMarker.size());
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool isResumableName(std::string_view fileName) {
    // Stripping ".meta" first makes validator files match the same pattern as their part.
    if (fileName.size() > kMetaSuffix.size() &&
        fileName.substr(fileName.size() - kMetaSuffix.size()) == kMetaSuffix) {
        fileName.remove_suffix(kMetaSuffix.size());
    }
    const std::size_t marker = fileName.rfind(kResumableMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view digits = fileName.substr(marker + kResumableMarker.size());
    return digits.size() == kMd5Digits && isHex(digits);
}

std::size_t sweep(const std::string& dir) {
    std::size_t removed = 0;
    std::error_code error;
    // skip_permission_denied keeps the walk going past unreadable folders. A missing dir ends the
    // walk at once with no_such_file_or_directory, which is not logged.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        // Symbolic links are left alone even when they lead to a regular file.
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        const std::string name = entry.path().filename().string();
        if (!isPartName(name) && !isResumableName(name)) continue;
        if (inUse(entry.path())) continue;
        // remove() returning false with no error means the file vanished meanwhile; it is neither
        // counted nor logged.
        if (fs::remove(entry.path(), ignored)) {
            ++removed;
        } else if (ignored) {
            fw::Log::error("PartFiles",
                           "cannot delete " + entry.path().string() + ": " + ignored.message());
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        fw::Log::error("PartFiles", "cannot list " + dir + ": " + error.message());
    }
    if (removed > 0) {
        fw::Log::log("PartFiles", "deleted " + std::to_string(removed) +
                                      " partial file(s) that no download owns");
    }
    return removed;
}

}  // namespace PartFiles
