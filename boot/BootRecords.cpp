/*
 * Keeps the stored list of package files on disk. writeStoredList builds {"files": [...]} and
 * replaces the list through a temporary file and a rename. save, checkpoint and dropEntry all call
 * it and differ in whether the records survive the write. swapLists ends a boot by saving, then
 * promoting or discarding the server's list. unsaved_ and lastWrite_ throttle checkpoint.
 */
#include "boot/BootRecords.h"

#include <algorithm>
#include <iterator>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"

namespace {

constexpr const char* kNewListSuffix = ".new";

}  // namespace

fw::Status BootRecords::writeStoredList(const std::vector<PackageFiles>& files,
                                        const std::string& storedList) {
    fw::json::Tree array = fw::json::Tree::array();
    for (const PackageFiles& file : files) {
        fw::json::Tree object = fw::json::Tree::object();
        // A record without a checksum is written as null, so both keys are always present.
        object["checksum"] = file.checksum ? fw::json::Tree(*file.checksum) : fw::json::Tree();
        object["fileName"] = file.fileName;
        array.push_back(std::move(object));
    }
    fw::json::Tree root = fw::json::Tree::object();
    root["files"] = std::move(array);
    // The replace handler substitutes invalid UTF-8 in a file name instead of letting dump throw.
    const std::string text = root.dump(2, ' ', false, fw::json::Tree::error_handler_t::replace);

    const fw::FileHandle temporary = fw::FileHandle::absolute(storedList + kNewListSuffix);
    if (fw::Status written = temporary.writeString(text, false); !written) {
        temporary.deleteFile();
        return written;
    }
    if (fw::Status renamed = temporary.renameTo(fw::FileHandle::absolute(storedList)); !renamed) {
        temporary.deleteFile();
        return renamed;
    }
    return fw::Status::ok();
}

void BootRecords::save(const std::string& storedList) {
    // Clearing the flag before the write means a later checkpoint finds nothing pending, even if
    // this write fails.
    unsaved_ = false;
    if (files.empty()) return;
    if (fw::Status written = writeStoredList(files, storedList); !written) {
        fw::Log::error("File error", written.message());
    }
    files = {};
}

void BootRecords::checkpoint(const std::string& storedList,
                             std::chrono::steady_clock::time_point now) {
    // Example: with CHECKPOINT_INTERVAL at 1000 ms, a call 400 ms after the last write returns
    // without writing, even though records are pending. lastWrite_ starts at the clock's epoch, so
    // the first pending checkpoint normally writes at once.
    if (!unsaved_ || files.empty() || now - lastWrite_ < CHECKPOINT_INTERVAL) return;
    unsaved_ = false;
    lastWrite_ = now;
    if (fw::Status written = writeStoredList(files, storedList); !written) {
        fw::Log::error("File error", written.message());
    }
}

// Every entry with that name is dropped, duplicates included. The list is rewritten even when no
// entry matches.
void BootRecords::dropEntry(const std::vector<PackageFiles>& stored, const std::string& name,
                            const std::string& storedList) {
    std::vector<PackageFiles> kept;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(kept),
                 [&name](const PackageFiles& entry) { return entry.fileName != name; });
    if (fw::Status written = writeStoredList(kept, storedList); !written) {
        fw::Log::error("File error", written.message());
    }
}

void BootRecords::swapLists(bool replace, const std::string& storedList,
                            const std::string& serverList) {
    fw::Log::log("Completed", "Completed Case");
    // Saving writes this boot's records to the stored list. When replace is set and the server's
    // list exists, the rename below then replaces what was just saved.
    save(storedList);

    const fw::FileHandle stored = fw::FileHandle::absolute(storedList);
    const fw::FileHandle server = fw::FileHandle::absolute(serverList);
    if (replace) {
        if (stored.exists()) {
            fw::Log::log("Delete file", storedList);
            // With the server's list at hand, the rename below replaces the
            // stored list in one step, so there is never a moment without one.
            if (!server.exists() && !stored.deleteFile()) {
                fw::Log::log("Exception file", "cannot delete " + storedList);
            }
        }
        if (server.exists()) {
            fw::Log::log("Rename file", serverList);
            if (fw::Status renamed = server.renameTo(stored); !renamed) {
                fw::Log::log("Exception file", renamed.message());
            }
        }
    } else if (server.exists() && !server.deleteFile()) {
        fw::Log::log("Exception file", "cannot delete " + serverList);
    }
}
