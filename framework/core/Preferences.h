// Named, persistent key-value stores (text, integer, boolean).
//
// Each store is one JSON file "<name>.json" in the storage folder. On the
// desktop that folder is "$HOME/.krshell/prefs" unless the host sets another;
// the iOS host puts it inside the application's own storage. A flush writes
// a temporary file, syncs it and renames it over the old one, so a crash
// leaves the old or the new contents, never a broken file.
//
// Preferences::get() returns the process-wide store of a name. Every
// operation is thread safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "framework/core/Result.h"
#include "framework/core/ThreadAnnotations.h"

namespace fw {

class Preferences {
  public:
    using Value = std::variant<std::string, std::int64_t, bool>;

    // The store named `name`, loaded from the storage folder on first use.
    static Preferences& get(const std::string& name);
    // Where stores are kept. Later get() calls load from the new folder;
    // stores already open are forgotten.
    static void setStorageDir(std::string dir);
    static std::string storageDir();

    const std::string& name() const { return name_; }

    void putString(const std::string& key, const std::string& value) EXCLUDES(mutex_);
    void putInteger(const std::string& key, std::int64_t value) EXCLUDES(mutex_);
    void putBoolean(const std::string& key, bool value) EXCLUDES(mutex_);

    // Absent keys (or values of another kind) give the default.
    std::string getString(const std::string& key, const std::string& defaultValue = "") const
        EXCLUDES(mutex_);
    std::int64_t getInteger(const std::string& key, std::int64_t defaultValue = 0) const
        EXCLUDES(mutex_);
    bool getBoolean(const std::string& key, bool defaultValue = false) const EXCLUDES(mutex_);

    bool contains(const std::string& key) const EXCLUDES(mutex_);
    void remove(const std::string& key) EXCLUDES(mutex_);
    void clear() EXCLUDES(mutex_);

    // Writes the store to storage atomically; nothing when storage already
    // holds these values (nothing put, removed or cleared has changed them
    // since they were read or written).
    Status flush();

    explicit Preferences(std::string name, std::string path);

  private:
    void load();

    std::string name_;
    std::string path_;
    mutable fw::Mutex mutex_;
    std::map<std::string, Value> values_ GUARDED_BY(mutex_);
    // Bumped by every change of values_; storedVersion_ is the version that
    // storage holds (-1: unknown, storage may differ).
    std::int64_t version_ GUARDED_BY(mutex_) = 0;
    std::int64_t storedVersion_ GUARDED_BY(mutex_) = -1;
};

}  // namespace fw
