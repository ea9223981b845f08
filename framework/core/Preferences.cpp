/*
 * Keeps named stores of string, boolean and 64-bit integer values, one per name in a registry
 * under g_registryMutex, each loaded once from "<storage dir>/<name>.json" and then served from
 * memory. Each change that alters a value raises version_; flush compares it with storedVersion_
 * to skip a file that already matches. flush writes the whole store to a temporary file, syncs it
 * and renames it over the target, so the file holds either the old or the new content. mutex_
 * guards a store's values and versions.
 */
#include "framework/core/Preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace fs = std::filesystem;

namespace fw {
namespace {

fw::Mutex g_registryMutex;
std::string g_storageDir GUARDED_BY(g_registryMutex);
std::map<std::string, std::unique_ptr<Preferences>> g_stores GUARDED_BY(g_registryMutex);

// An unset or empty HOME falls back to ".", giving "./.krshell/prefs"; HOME=/h gives
// "/h/.krshell/prefs".
std::string defaultStorageDir() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.krshell/prefs";
}

// Loops over partial writes and retries EINTR.
Status writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(ioErrorKind(errno), std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return Status::ok();
}

}  // namespace

Preferences& Preferences::get(const std::string& name) {
    fw::MutexLock lock(g_registryMutex);
    auto it = g_stores.find(name);
    if (it != g_stores.end()) return *it->second;
    // The folder is fixed at the first get, so setStorageDir must come before it to apply; each
    // store keeps the folder current when it was created.
    if (g_storageDir.empty()) g_storageDir = defaultStorageDir();
    auto store = std::make_unique<Preferences>(name, g_storageDir + "/" + name + ".json");
    // Loading under the registry lock makes a concurrent get for the same name wait and receive
    // this loaded store.
    store->load();
    return *g_stores.emplace(name, std::move(store)).first->second;
}

void Preferences::setStorageDir(std::string dir) {
    fw::MutexLock lock(g_registryMutex);
    g_storageDir = std::move(dir);
    // Stores handed out earlier stay alive (callers may hold references);
    // they are kept aside rather than destroyed.
    static std::map<std::string, std::unique_ptr<Preferences>> retired;
    for (auto& [storeName, store] : g_stores) {
        // The key combines name and path, so stores for one name under different folders are kept
        // apart.
        retired[storeName + "@" + store->path_] = std::move(store);
    }
    g_stores.clear();
}

std::string Preferences::storageDir() {
    fw::MutexLock lock(g_registryMutex);
    return g_storageDir.empty() ? defaultStorageDir() : g_storageDir;
}

Preferences::Preferences(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {}

void Preferences::load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    // With exceptions turned off, bad syntax yields a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        Log::error("Preferences", "unreadable store " + path_ + ", starting empty");
        return;
    }
    fw::MutexLock lock(mutex_);
    bool everyValue = true;
    for (auto& [key, value] : doc.items()) {
        if (value.is_string()) {
            values_[key] = value.get<std::string>();
        } else if (value.is_boolean()) {
            values_[key] = value.get<bool>();
        } else if (value.is_number_integer()) {
            values_[key] = value.get<std::int64_t>();
        } else {
            everyValue = false;  // a flush writes the store without it
        }
    }
    // Only when every member was kept does the store count as matching its file.
    if (everyValue) storedVersion_ = version_;
}

void Preferences::putString(const std::string& key, const std::string& value) {
    fw::MutexLock lock(mutex_);
    // An equal value leaves version_ as is, so writing the same settings again does not force a
    // flush; an integer over a boolean is a different variant alternative and counts as a change.
    Value next{value};
    auto it = values_.find(key);
    if (it != values_.end() && it->second == next) return;
    values_[key] = std::move(next);
    ++version_;
}
void Preferences::putInteger(const std::string& key, std::int64_t value) {
    fw::MutexLock lock(mutex_);
    Value next{value};
    auto it = values_.find(key);
    if (it != values_.end() && it->second == next) return;
    values_[key] = std::move(next);
    ++version_;
}
void Preferences::putBoolean(const std::string& key, bool value) {
    fw::MutexLock lock(mutex_);
    Value next{value};
    auto it = values_.find(key);
    if (it != values_.end() && it->second == next) return;
    values_[key] = std::move(next);
    ++version_;
}

std::string Preferences::getString(const std::string& key, const std::string& defaultValue) const {
    fw::MutexLock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    // A value of another type gives the default: a key holding integer 5 read with getString
    // returns defaultValue.
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return defaultValue;
}
std::int64_t Preferences::getInteger(const std::string& key, std::int64_t defaultValue) const {
    fw::MutexLock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    return defaultValue;
}
bool Preferences::getBoolean(const std::string& key, bool defaultValue) const {
    fw::MutexLock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    return defaultValue;
}

bool Preferences::contains(const std::string& key) const {
    fw::MutexLock lock(mutex_);
    return values_.count(key) != 0;
}
void Preferences::remove(const std::string& key) {
    fw::MutexLock lock(mutex_);
    // Only a real removal counts as a change.
    if (values_.erase(key) != 0) ++version_;
}
void Preferences::clear() {
    fw::MutexLock lock(mutex_);
    if (values_.empty()) return;
    values_.clear();
    ++version_;
}

Status Preferences::flush() {
    const fs::path target(path_);
    nlohmann::json doc = nlohmann::json::object();
    std::int64_t version = 0;
    {
        fw::MutexLock lock(mutex_);
        // The launcher writes the same values at every start: storage that
        // holds them already is left alone (no write, no fsync).
        std::error_code missing;
        // A file removed from outside is rewritten even when versions match; an error from exists
        // is treated as a missing file.
        if (storedVersion_ == version_ && fs::exists(target, missing)) return Status::ok();
        // The values are copied under the lock; serialising and disk I/O happen after it is
        // released, so puts and gets are not held up by the disk.
        version = version_;
        for (const auto& entry : values_) {
            // A structured binding cannot be captured before C++20 (clang 14).
            const std::string& key = entry.first;
            std::visit([&](const auto& v) { doc[key] = v; }, entry.second);
        }
    }
    // Text that is not UTF-8 is stored with U+FFFD in place of the bad bytes:
    // the default would throw out of flush().
    const std::string text =
        doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return Status::failure(
            ioErrorKind(ec.value()),
            "cannot create " + target.parent_path().string() + ": " + ec.message());
    }

    // One flush at a time per store, so two writers never share the
    // temporary file.
    static fw::Mutex flushMutex;
    // flushMutex is a function-local static, so it is shared by every store, not one per store.
    fw::MutexLock flushLock(flushMutex);
    const std::string tmp = path_ + ".tmp";
    // O_TRUNC clears a temporary file left by an earlier failed flush.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        return Status::failure(ioErrorKind(error),
                               "cannot write " + tmp + ": " + std::strerror(error));
    }
    Status written = writeAll(fd, text);
    // The data is synced before the rename so the new file is on disk before it replaces the old
    // one.
    if (written && ::fsync(fd) != 0) {
        written = Status::failure(ioErrorKind(errno), std::strerror(errno));
    }
    ::close(fd);
    // On failure the temporary file is removed and the old store file stays as it was.
    if (!written) {
        ::unlink(tmp.c_str());
        return Status::failure(written.kind(), "cannot write " + tmp + ": " + written.message());
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return Status::failure(ioErrorKind(error),
                               "cannot replace " + path_ + ": " + std::strerror(error));
    }
    // Make the rename itself durable.
    const int dirFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    fw::MutexLock lock(mutex_);
    // The snapshot version is stored, not the current one: if a put during the write raised
    // version_ from 7 to 8, storedVersion_ becomes 7 and the next flush writes the change.
    storedVersion_ = version;
    return Status::ok();
}

}  // namespace fw
