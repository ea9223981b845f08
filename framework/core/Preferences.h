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

    void putString(const std::string& key, const std::string& value);
    void putInteger(const std::string& key, std::int64_t value);
    void putBoolean(const std::string& key, bool value);

    // Absent keys (or values of another kind) give the default.
    std::string getString(const std::string& key, const std::string& defaultValue = "") const;
    std::int64_t getInteger(const std::string& key, std::int64_t defaultValue = 0) const;
    bool getBoolean(const std::string& key, bool defaultValue = false) const;

    bool contains(const std::string& key) const;
    void remove(const std::string& key);
    void clear();

    // Writes the store to storage atomically.
    Status flush();

    explicit Preferences(std::string name, std::string path);

  private:
    void load();

    std::string name_;
    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;  // guarded by mutex_
};

}  // namespace fw
