// The records of what is on the device: the files of the stored list plus
// the files downloaded in this boot, and the stored list itself.
//
// The stored-list format: {"files": [{"checksum": ..., "fileName": ...}, ...]},
// indented, without "date". It is written to a temporary file (the list's
// path + ".new"; not ".tmp", which is the server's list) and renamed over
// the list, so the list on disk is always whole.
//
// The records of files verified in a pass are also written as they come
// (checkpoint(), at most once per CHECKPOINT_INTERVAL), so that a run that
// is killed loses at most the files still in flight.
//
// Threads: render thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "filelist/PackageFiles.h"
#include "framework/core/Result.h"

class BootRecords {
public:
    // The stored list's records plus one per file downloaded in this boot.
    std::vector<PackageFiles> files;

    static constexpr std::chrono::milliseconds CHECKPOINT_INTERVAL{1000};

    // Writes `files` as the stored list at `storedList`, then empties them;
    // nothing when there are none. A failure is logged ("File error").
    void save(const std::string& storedList);
    // Records were added to `files` since the last write.
    void added() { unsaved_ = true; }
    // Writes `files` as the stored list, keeping them, when records were
    // added since the last write and that write is CHECKPOINT_INTERVAL old.
    void checkpoint(const std::string& storedList, std::chrono::steady_clock::time_point now);
    // Writes `stored` without the entries named `name` (logged on failure).
    static void dropEntry(const std::vector<PackageFiles>& stored, const std::string& name,
                          const std::string& storedList);
    // COMPLETED: saves the records, then, when `replace`, makes the server's
    // list the stored list (one rename); else deletes the server's list.
    void swapLists(bool replace, const std::string& storedList, const std::string& serverList);

    // A failure leaves the stored list as it was and no temporary file.
    static fw::Status writeStoredList(const std::vector<PackageFiles>& files,
                                      const std::string& storedList);

  private:
    bool unsaved_ = false;
    std::chrono::steady_clock::time_point lastWrite_{};
};
