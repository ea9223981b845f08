// A class-wide facade over one named preference store of the framework,
// persistent across runs: "SHELL_PREF" unless loadPreferences() names
// another. The launcher keeps its brand and the user's language there;
// modules may use the same store.
//
// Every write is flushed at once, so it is durable when the call returns; a
// failed flush is logged and returned. Absent keys (or values of another
// kind) read as "", 0 and false.
//
// Threads: the launcher calls it on the render thread; the framework's
// stores and the current name are thread safe.
#pragma once

#include <cstdint>
#include <string>

#include "framework/core/Preferences.h"
#include "framework/core/Result.h"

class PreferenceManager {
public:
    static constexpr const char* DEFAULT_PREFS_NAME = "SHELL_PREF";

    PreferenceManager() = delete;

    // The name of the current store (PREFS_NAME).
    static std::string prefsName();
    // Makes the store `name` the current one for all later calls.
    static void loadPreferences(const std::string& name);

    static fw::Status writePreferenceString(const std::string& key, const std::string& value);
    static fw::Status writePreferenceInt(const std::string& key, std::int32_t value);
    static fw::Status writePreferenceBoolean(const std::string& key, bool value);

    static std::string getPreferenceString(const std::string& key);
    static std::int32_t getPreferenceInt(const std::string& key);
    static bool getPreferenceBoolean(const std::string& key);

    // True when the current store holds the key.
    static bool checkPref(const std::string& key);

    // The current store, opened from the framework's storage folder on first
    // use.
    static fw::Preferences& getPrefs();
};
