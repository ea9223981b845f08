/*
 * Loads a module shared object and builds a screen from one named entry of it. tryLoad wraps
 * loadSteps with the optional stage log lines; loadSteps gets the entry table from openModule,
 * finds the entry by name, calls its construct function and checks what it returns; load turns any
 * failure into one error log line and a null pointer. openModule refuses a file with a mismatched
 * build stamp before dlopen, and it closes a handle only when the file has no usable info table.
 */
#include "host/app/ModuleLoader.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "framework/core/Log.h"
#include "framework/core/Result.h"
#include "framework/gfx/Screen.h"
#include "host/ModuleEntry.h"
#include "host/app/ModuleBuildCheck.h"

namespace {

using ModuleInfoFunction = const ModuleInfo* (*)();

// Used for the "New Instance" line; when demangling fails the raw name is kept, and the buffer
// from __cxa_demangle is freed either way (free of null does nothing).
std::string demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && readable != nullptr ? readable : name;
    std::free(readable);
    return text;
}

// Opens the file as a module and returns its entry table.
fw::Result<const ModuleInfo*> openModule(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw: a missing path, a directory or an unreadable status
    // all end here as NotFound.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return fw::Result<const ModuleInfo*>::failure(fw::ErrorKind::NotFound,
                                                      path + ": no such module file");
    }
    // dlopen runs the module's static constructors: a module built for
    // another launcher build is refused before, from its file alone.
    KR_TRY(ModuleBuildCheck::check(path));
    // dlopen searches the library path for a name without "/": always give
    // it the file's full path.
    const std::string fullPath = std::filesystem::absolute(path, ec).lexically_normal().string();
    // RTLD_NOW resolves every symbol at once, so a module with an unresolved symbol fails here
    // rather than at its first call; RTLD_LOCAL keeps its symbols from serving modules loaded
    // later.
    void* handle = ::dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fw::Result<const ModuleInfo*>::failure(
            fw::ErrorKind::Invalid,
            path + ": not a module: " + (why != nullptr ? why : "unknown error"));
    }
    auto info = reinterpret_cast<ModuleInfoFunction>(::dlsym(handle, MODULE_INFO_SYMBOL));
    // A missing info symbol and an info function that returns null are treated alike.
    const ModuleInfo* table = info != nullptr ? info() : nullptr;
    if (table == nullptr) {
        ::dlclose(handle);
        return fw::Result<const ModuleInfo*>::failure(
            fw::ErrorKind::Invalid, path + ": not a module (no " + MODULE_INFO_SYMBOL + ")");
    }
    if (table->abiVersion != MODULE_ABI_VERSION) {
        // The module's code may use layouts this launcher does not have;
        // it stays loaded (its static objects exist) but is never called.
        return fw::Result<const ModuleInfo*>::failure(
            path + ": module built for ABI version " + std::to_string(table->abiVersion) +
            ", the launcher has " + std::to_string(MODULE_ABI_VERSION));
    }
    // Never closed: a module stays loaded until the process ends.
    return table;
}

// Linear search by exact name; entries with a null name are skipped, with duplicate names the
// first wins, and null means no match.
const ModuleEntry* findEntry(const ModuleInfo& table, const std::string& entryName) {
    for (std::size_t i = 0; i < table.entryCount; ++i) {
        const ModuleEntry& entry = table.entries[i];
        if (entry.name != nullptr && entryName == entry.name) return &entry;
    }
    return nullptr;
}

fw::Result<std::shared_ptr<fw::Screen>> loadSteps(const std::string& path,
                                                  const std::string& entryName,
                                                  ShellInfo& shellInfo, bool stages) {
    using ScreenResult = fw::Result<std::shared_ptr<fw::Screen>>;
    KR_TRY_ASSIGN(const ModuleInfo* table, openModule(path));

    const ModuleEntry* entry = findEntry(*table, entryName);
    if (entry == nullptr) return ScreenResult::failure(path + ": no entry " + entryName);
    if (stages) fw::Log::log("Class", "entry " + entryName + " of " + path);

    if (entry->construct == nullptr) {
        return ScreenResult::failure(path + ": entry " + entryName + " cannot be constructed");
    }
    if (stages) fw::Log::log("Constructor", entryName + "(ShellInfo&)");

    std::shared_ptr<fw::Screen> screen;
    // Exceptions from the module's constructor are caught so none leaves tryLoad; each becomes a
    // failure naming the entry.
    try {
        screen = entry->construct(shellInfo);
    } catch (const std::exception& e) {
        return ScreenResult::failure(entryName + "(ShellInfo&) failed: " + e.what());
    } catch (...) {
        return ScreenResult::failure(entryName + "(ShellInfo&) failed with an unknown exception");
    }
    if (!screen) return ScreenResult::failure(entryName + "(ShellInfo&) gave no screen");
    // typeid of the object rather than the pointer gives its dynamic type when fw::Screen is
    // polymorphic, so the line can name the module's own class.
    const fw::Screen& instance = *screen;
    if (stages) fw::Log::log("New Instance", demangle(typeid(instance).name()));
    return screen;
}

}  // namespace

fw::Result<std::shared_ptr<fw::Screen>> ModuleLoader::tryLoad(const std::string& path,
                                                              const std::string& entryName,
                                                              ShellInfo& shellInfo, Trace trace) {
    const bool stages = trace == Trace::Stages;
    if (stages) {
        fw::Log::log("Loading file", "Starting: " + path + " " + entryName);
        fw::Log::log("pathtoJar", path);
    }
    // The result is held so that the "Ending" line follows both success and failure.
    auto screen = loadSteps(path, entryName, shellInfo, stages);
    if (stages) fw::Log::log("Loading file", "Ending");
    return screen;
}

std::shared_ptr<fw::Screen> ModuleLoader::load(const std::string& path,
                                               const std::string& entryName, ShellInfo& shellInfo,
                                               Trace trace) {
    auto screen = tryLoad(path, entryName, shellInfo, trace);
    if (!screen) {
        fw::Log::error("loadGame", screen.error());
        return nullptr;
    }
    return std::move(*screen);
}
