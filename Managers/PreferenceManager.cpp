#include "Managers/PreferenceManager.h"

#include <limits>
#include <mutex>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace {

fw::Mutex g_mutex;
std::string g_prefsName GUARDED_BY(g_mutex) = PreferenceManager::DEFAULT_PREFS_NAME;

fw::Status flushed(fw::Preferences& prefs) {
    fw::Status status = prefs.flush();
    if (!status) fw::Log::error("PreferenceManager", status.message());
    return status;
}

}  // namespace

std::string PreferenceManager::prefsName() {
    fw::MutexLock lock(g_mutex);
    return g_prefsName;
}

void PreferenceManager::loadPreferences(const std::string& name) {
    fw::MutexLock lock(g_mutex);
    g_prefsName = name;
}

// The framework keeps one store per name and reopens it after its storage
// folder changes, so the store is looked up by name on every call rather
// than kept here.
fw::Preferences& PreferenceManager::getPrefs() { return fw::Preferences::get(prefsName()); }

fw::Status PreferenceManager::writePreferenceString(const std::string& key, const std::string& value) {
    fw::Preferences& prefs = getPrefs();
    prefs.putString(key, value);
    return flushed(prefs);
}

fw::Status PreferenceManager::writePreferenceInt(const std::string& key, std::int32_t value) {
    fw::Preferences& prefs = getPrefs();
    prefs.putInteger(key, value);
    return flushed(prefs);
}

fw::Status PreferenceManager::writePreferenceBoolean(const std::string& key, bool value) {
    fw::Preferences& prefs = getPrefs();
    prefs.putBoolean(key, value);
    return flushed(prefs);
}

std::string PreferenceManager::getPreferenceString(const std::string& key) {
    return getPrefs().getString(key, "");
}

std::int32_t PreferenceManager::getPreferenceInt(const std::string& key) {
    const std::int64_t value = getPrefs().getInteger(key, 0);
    // A value stored by another writer that does not fit reads as absent.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

bool PreferenceManager::getPreferenceBoolean(const std::string& key) {
    return getPrefs().getBoolean(key, false);
}

bool PreferenceManager::checkPref(const std::string& key) { return getPrefs().contains(key); }
