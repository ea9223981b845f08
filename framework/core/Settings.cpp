#include "framework/core/Settings.h"

#include <mutex>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"

namespace fw {
namespace {
fw::Mutex g_mutex;
std::optional<Settings> g_settings GUARDED_BY(g_mutex);
}  // namespace

Result<Settings> Settings::load(const std::string& path) {
    return json::readFile<Settings>(FileHandle::absolute(path), json::Mapping::Strict);
}

Settings Settings::get() {
    fw::MutexLock lock(g_mutex);
    if (!g_settings) {
        const FileHandle file = FileHandle::internal(FILE_NAME);
        auto loaded = json::readFile<Settings>(file, json::Mapping::Strict);
        if (loaded) {
            g_settings = std::move(*loaded);
        } else {
            Log::error("Settings", loaded.error());
            g_settings = Settings{};
        }
    }
    return *g_settings;
}

void Settings::set(Settings settings) {
    fw::MutexLock lock(g_mutex);
    g_settings = std::move(settings);
}

}  // namespace fw
