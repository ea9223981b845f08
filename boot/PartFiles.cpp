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

fw::Mutex g_mutex;
std::set<std::string> g_inUse GUARDED_BY(g_mutex);

// The registry compares paths as one process spells them.
std::string key(const std::string& path) {
    return fs::path(path).lexically_normal().string();
}

void forget(const std::string& part) {
    fw::MutexLock lock(g_mutex);
    g_inUse.erase(key(part));
}

bool inUse(const fs::path& path) {
    fw::MutexLock lock(g_mutex);
    return g_inUse.count(path.lexically_normal().string()) != 0;
}

}  // namespace

std::string claim(const std::string& storedPath) {
    static std::atomic<std::uint64_t> counter{0};
    std::string part = storedPath + std::string(kMarker) + std::to_string(++counter);
    fw::MutexLock lock(g_mutex);
    g_inUse.insert(key(part));
    return part;
}

void remove(const std::string& part) {
    if (part.empty()) return;
    std::error_code ignored;
    fs::remove(part, ignored);
    forget(part);
}

fw::Status moveIntoPlace(const std::string& part, const std::string& target) {
    std::error_code error;
    fs::rename(part, target, error);
    if (error) {
        remove(part);
        return fw::Status::failure(fw::ioErrorKind(error.value()),
                                   "cannot move into place " + target + ": " + error.message());
    }
    forget(part);
    return fw::Status::ok();
}

bool isPartName(std::string_view fileName) {
    const std::size_t marker = fileName.rfind(kMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view digits = fileName.substr(marker + kMarker.size());
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::size_t sweep(const std::string& dir) {
    std::size_t removed = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        if (!isPartName(entry.path().filename().string()) || inUse(entry.path())) continue;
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
