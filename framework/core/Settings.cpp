/*
 * Reads the deployment settings file member by member and keeps one process-wide copy behind
 * g_mutex. read() walks the JSON object twice. The first pass warns about unknown members, and the
 * second converts and range-checks each known field. A field that fails is cleared and reported
 * without its value. get() loads the file on first use and caches even a failed load, and set()
 * replaces the cache.
 */
#include "framework/core/Settings.h"

#include <string_view>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"
#include "framework/core/ThreadAnnotations.h"

namespace fw {
namespace {

fw::Mutex g_mutex;
// Empty until the first get() or set(); once filled, it is never reloaded from the file.
std::optional<Settings> g_settings GUARDED_BY(g_mutex);

// "https://host[:port]" or "http://host[:port]", with at most a closing "/".
bool isHostBase(const std::string& base) {
    std::string_view rest = base;
    if (rest.rfind("https://", 0) == 0) {
        // The numbers are the prefix lengths; only the host and port, with at most one closing
        // slash, may remain.
        rest.remove_prefix(8);
    } else if (rest.rfind("http://", 0) == 0) {
        rest.remove_prefix(7);
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Any path, query, fragment, user info or space is refused. A bare scheme leaves nothing and
    // fails too.
    return !rest.empty() && rest.find_first_of("/?#@ ") == std::string_view::npos;
}

// A range check for the members that have one; the message names no value
// of a secret member (none of these is secret).
Status checkRange(const std::string& name, const Settings& settings) {
    // Called after one field has been read, with that field's name. Only that field's check
    // applies, and only when the field is present.
    if (name == "voicePort" && settings.voicePort &&
        (*settings.voicePort < 1 || *settings.voicePort > 65535)) {
        return Status::failure(ErrorKind::Invalid, "is " + std::to_string(*settings.voicePort) +
                                                       ", not a port from 1 to 65535");
    }
    if (name == "maxListBytes" && settings.maxListBytes && *settings.maxListBytes < 1) {
        return Status::failure(ErrorKind::Invalid, "must be a positive number of bytes");
    }
    if (name == "maxPatchBytes" && settings.maxPatchBytes && *settings.maxPatchBytes < 0) {
        return Status::failure(ErrorKind::Invalid, "must be 0 (no patches) or a number of bytes");
    }
    if (name == "downloadRetries" && settings.downloadRetries &&
        (*settings.downloadRetries < 0 ||
         *settings.downloadRetries > Settings::MAX_DOWNLOAD_RETRIES)) {
        return Status::failure(
            ErrorKind::Invalid,
            "must be from 0 to " + std::to_string(Settings::MAX_DOWNLOAD_RETRIES));
    }
    const auto badDelay = [](const std::optional<int>& delay) {
        // 600000 ms is ten minutes.
        return delay && (*delay < 0 || *delay > 600000);
    };
    if ((name == "retryDelayMs" && badDelay(settings.retryDelayMs)) ||
        (name == "retryMaxDelayMs" && badDelay(settings.retryMaxDelayMs))) {
        return Status::failure(ErrorKind::Invalid, "must be from 0 to 600000 milliseconds");
    }
    if (name == "downloadMirrors" && settings.downloadMirrors) {
        for (const std::string& mirror : *settings.downloadMirrors) {
            if (!isHostBase(mirror)) {
                return Status::failure(
                    ErrorKind::Invalid,
                    "holds \"" + mirror + "\", not \"https://host[:port]\" (or http://)");
            }
        }
    }
    if (name == "releaseKeys" && settings.releaseKeys) {
        for (std::size_t i = 0; i < settings.releaseKeys->size(); ++i) {
            const auto key = fromHex((*settings.releaseKeys)[i]);
            // 32 bytes is 64 hexadecimal digits. The message gives the index, never the key text.
            if (!key || key->size() != 32) {
                return Status::failure(ErrorKind::Invalid,
                                       "holds at index " + std::to_string(i) +
                                           " no public key of 64 hexadecimal digits");
            }
        }
    }
    return Status::ok();
}

}  // namespace

std::vector<std::vector<std::uint8_t>> Settings::releasePublicKeys() const {
    std::vector<std::vector<std::uint8_t>> keys;
    // Entries that do not decode to 32 bytes are skipped, so settings installed through set() with
    // one bad key still yield the others.
    for (const std::string& text : releaseKeys.value_or(std::vector<std::string>{})) {
        if (auto key = fromHex(text); key && key->size() == 32) keys.push_back(std::move(*key));
    }
    return keys;
}

Result<SettingsFile> Settings::read(const FileHandle& file) {
    const std::string& path = file.path();
    auto tree = json::parseFile(file);
    // The parse failure keeps its kind and gets the path in front of its message.
    if (!tree) return Status::failure(tree.kind(), path + ": " + tree.error());
    if (!tree->is_object()) {
        return Status::failure(ErrorKind::Invalid, path + ": not a JSON object");
    }

    SettingsFile loaded;
    // Each top-level member is compared with every field name. An unknown member costs only a
    // warning.
    for (const auto& item : tree->items()) {
        bool known = false;
        krVisitFields([&](const char* name, auto&) { known |= item.key() == name; },
                      loaded.settings);
        if (!known) {
            loaded.warnings.push_back(path + ": unknown member \"" + item.key() + "\" ignored");
        }
    }
    // Fields are visited in declaration order. A member absent from the file leaves its field as
    // nullopt.
    krVisitFields(
        [&](const char* name, auto& field) {
            auto member = tree->find(name);
            if (member == tree->end()) return;
            Status read = json::fromJson(*member, field, json::Mapping::Strict);
            // The range check runs only after the type conversion succeeds.
            if (read) read = checkRange(name, loaded.settings);
            if (!read) {
                // The field is reset to nullopt, so a value that is partly converted or out of
                // range is not kept.
                field = {};
                // The value is left out: it may be a key.
                loaded.errors.push_back(path + ": member \"" + name + "\" " + read.message() +
                                        "; the setting is left out");
            }
        },
        loaded.settings);
    return loaded;
}

Result<Settings> Settings::load(const FileHandle& file) {
    // Only a failure of read() aborts. Problems with single members are logged, and the other
    // settings are kept.
    KR_TRY_ASSIGN(SettingsFile loaded, read(file));
    for (const std::string& warning : loaded.warnings) Log::log("Settings", warning);
    for (const std::string& error : loaded.errors) Log::error("Settings", error);
    return std::move(loaded.settings);
}

Result<Settings> Settings::load(const std::string& path) {
    return load(FileHandle::absolute(path));
}

Settings Settings::get() {
    fw::MutexLock lock(g_mutex);
    if (!g_settings) {
        // A failed load is logged and cached as empty settings, so later calls do not read the
        // file again.
        auto loaded = load(FileHandle::internal(FILE_NAME));
        if (loaded) {
            g_settings = std::move(*loaded);
        } else {
            Log::error("Settings", loaded.error());
            g_settings = Settings{};
        }
    }
    // A copy is returned, so a caller's values stay the same after a later set().
    return *g_settings;
}

void Settings::set(Settings settings) {
    fw::MutexLock lock(g_mutex);
    g_settings = std::move(settings);
}

}  // namespace fw
