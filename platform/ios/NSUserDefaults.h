// Stand-in for Foundation's NSUserDefaults on the simulated iOS device (see
// Simulator.h): the application's standard defaults store. Only what the
// launcher uses.
//
// A lookup searches the application's own values first, then the
// registration domain (registerDefaults), which is kept in memory only.
// Every change is written at once to <sandbox>/Library/Preferences/
// "NSUserDefaults.json" (a temporary file renamed over the old one), so a
// later process sees it; synchronize() writes again.
// The typed getters convert like the platform: numbers to each other,
// "YES"/"true"/digits texts to booleans and numbers, numbers to texts.
//
// Threads: every operation is thread safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/ThreadAnnotations.h"

namespace ios {

class NSUserDefaults {
public:
    using Data = std::vector<std::uint8_t>;
    using Value = std::variant<bool, std::int64_t, double, std::string, Data>;

    // The standard store of the current sandbox, loaded on first use.
    static NSUserDefaults& standardUserDefaults();
    // Forgets the loaded standard store: the next standardUserDefaults()
    // reads the sandbox's file again (references handed out earlier stay
    // valid but are no longer the standard store).
    static void resetStandardUserDefaults();

    void registerDefaults(const std::map<std::string, Value>& defaults) EXCLUDES(mutex_);

    std::optional<Value> objectForKey(const std::string& key) const EXCLUDES(mutex_);
    void setObject(const Value& value, const std::string& key) EXCLUDES(mutex_);
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setInteger(std::int64_t value, const std::string& key) { setObject(Value(value), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void setFloat(float value, const std::string& key) { setObject(Value(double{value}), key); }
    void removeObjectForKey(const std::string& key) EXCLUDES(mutex_);

    // Absent or unconvertible values give false, 0, 0.0 or none.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;

    // Writes the application's values to storage; false when that failed.
    bool synchronize() EXCLUDES(mutex_);

    explicit NSUserDefaults(std::string path);

private:
    void load();
    bool persistLocked() const REQUIRES(mutex_);

    const std::string path_;
    mutable fw::Mutex mutex_;
    std::map<std::string, Value> values_ GUARDED_BY(mutex_);
    std::map<std::string, Value> registered_ GUARDED_BY(mutex_);
};

}  // namespace ios
