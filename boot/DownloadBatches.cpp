/*
 * Turns a boot's download plan into slots, one per distinct name whose path passed the inside
 * check. It hands them out in groups of BATCH_SIZE to ThreadHandler objects, each run on a helper
 * thread. start() fills a handler's per-index arrays (URL, local path, stored path, entries,
 * patch) at the same index k. accept() later takes a finished BootResult on the render thread. It
 * checks the MD5 against each entry, plus an optional signed SHA-256, and moves the file into
 * place only if some entry passes.
 */
#include "boot/DownloadBatches.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "boot/BootResult.h"
#include "boot/HelperThreads.h"
#include "boot/PartFiles.h"
#include "boot/ShellLoader.h"
#include "boot/ThreadHandler.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

void DownloadBatches::start(const std::vector<PackageFiles>& plan, const std::string& baseUrl,
                            const std::string& commonDir, const std::optional<std::string>& query,
                            const std::shared_ptr<BootSession>& session, std::uint64_t pass,
                            bool sha256, const std::map<std::string, PatchEntry>& patches,
                            std::uint64_t maxPatchBytes) {
    // One download per distinct name: two plan entries with the same name
    // would otherwise write the same file at the same time.
    struct Slot {
        std::string url;
        std::string localPath;
        std::string storedPath;
        std::vector<PackageFiles> entries;
        std::optional<PatchEntry> patch;
    };
    std::vector<Slot> slots;
    // Maps each list name to its slot index, or to nullopt when its path was refused. Later
    // duplicates are then merged or dropped without a second check or report.
    std::map<std::string, std::optional<std::size_t>> byName;
    InsideResolver resolver(commonDir);
    for (const PackageFiles& entry : plan) {
        const std::string url = baseUrl + entry.fileName;
        const std::string localPath = commonDir + entry.fileName;
        fw::Log::error("<><><><><>", "downloadShellFiles->remote: " + url);
        fw::Log::error("<><><><><>", "downloadShellFiles->local: " + localPath);

        // A repeated name adds its entry to the existing slot, so one download is checked against
        // every entry naming it. A repeated refused name is skipped without calling refuse_ again.
        if (auto known = byName.find(entry.fileName); known != byName.end()) {
            if (known->second) slots[*known->second].entries.push_back(entry);
            continue;
        }
        // Spaces are replaced before the inside check; the path it returns, not localPath, is
        // where the file is stored.
        auto inside = resolver.resolve(ShellLoader::replaceSpace(entry.fileName));
        if (!inside) {
            fw::Log::error("downloadShellFiles", inside.error());
            byName.emplace(entry.fileName, std::nullopt);
            refuse_(localPath);
            continue;
        }
        byName.emplace(entry.fileName, slots.size());
        std::optional<PatchEntry> patch;
        // A maxPatchBytes of zero turns patching off, so every file is downloaded whole.
        if (auto found = patches.find(entry.fileName);
            found != patches.end() && maxPatchBytes > 0) {
            patch = found->second;
        }
        slots.push_back(Slot{url, localPath, std::move(*inside), {entry}, std::move(patch)});
    }

    const std::size_t count = slots.size();
    // Size of the batch that starts after `done` slots; with 23 slots this gives 10, 10, then 3.
    const auto batchSize = [count](std::size_t done) {
        return std::min(static_cast<std::size_t>(BATCH_SIZE), count - done);
    };
    auto handler =
        std::make_shared<ThreadHandler>(batchSize(0), query, session, pass, sha256, maxPatchBytes);
    // k indexes the current handler's arrays; i counts slots from 1 so that the modulo marks the
    // end of each full batch.
    std::size_t k = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        Slot& slot = slots[i - 1];
        handler->_downloadDirectory[k] = std::move(slot.url);
        handler->_directory[k] = std::move(slot.localPath);
        handler->_storedPath[k] = std::move(slot.storedPath);
        handler->_files[k] = std::move(slot.entries);
        if (slot.patch) {
            handler->_patchUrl[k] = baseUrl + slot.patch->path;
            handler->_patches[k] = std::move(slot.patch);
        }
        ++k;
        // A batch starts once it holds BATCH_SIZE slots or the last slot is placed. With 23 slots
        // the threads start at i = 10, 20 and 23, and k restarts at 0 on a fresh handler each
        // time.
        if (i % BATCH_SIZE == 0 || i == count) {
            fw::Log::debug("downloadShellFiles", "Thread start. ");
            // The lambda shares ownership of the handler, so it lives until run() returns even
            // after the loop replaces the local pointer.
            helpers_.start([handler] { handler->run(); });
            fw::Log::debug("downloadShellFiles", "Thread end. ");
            handler = std::make_shared<ThreadHandler>(batchSize(i), query, session, pass, sha256,
                                                      maxPatchBytes);
            k = 0;
            fw::Log::debug("downloadShellFiles",
                           "_directory length : " + std::to_string(batchSize(i)));
        }
    }
}

DownloadBatches::Accepted DownloadBatches::accept(
    const BootResult& result, const std::map<std::string, std::string>* release) {
    Accepted accepted;
    std::vector<const PackageFiles*> verified;
    const std::vector<PackageFiles> none;
    // A result without entries accepts nothing and sets nothing missing; its part is removed
    // below.
    const std::vector<PackageFiles>& entries = result.entries ? *result.entries : none;
    // The SHA-256 check concerns the file, not an entry, so a failure here fails every entry.
    bool signedMatch = true;
    if (release != nullptr) {
        const auto expected = release->find(result.listName);
        if (expected == release->end()) {
            signedMatch = false;
            fw::Log::error("ShellLoader", result.storedPath +
                                              ": SHA-256 check failed: the signed release does "
                                              "not name " +
                                              result.listName);
        } else if (!fw::equalsIgnoreCase(expected->second, result.sha256)) {
            signedMatch = false;
            fw::Log::error("ShellLoader", result.storedPath + ": SHA-256 check failed: it is " +
                                              result.sha256 + ", the signed release says " +
                                              expected->second);
        }
    }
    // Each entry is judged alone. If two entries share the file and only one checksum matches,
    // that one is recorded and missing is still set.
    for (const PackageFiles& entry : entries) {
        const bool md5Match =
            entry.checksum && fw::equalsIgnoreCase(*entry.checksum, result.digest);
        if (!md5Match) {
            fw::Log::error("ShellLoader", result.storedPath + ": MD5 check failed: it is " +
                                              result.digest + ", the list says " +
                                              entry.checksum.value_or("nothing"));
        }
        if (md5Match && signedMatch) {
            verified.push_back(&entry);
        } else {
            accepted.missing = true;
        }
    }
    // The file is moved once, however many entries matched; if the move fails, no entry counts and
    // the failure is returned.
    if (!verified.empty()) {
        if (fw::Status moved = moveIntoPlace(result.partPath, result.storedPath); !moved) {
            fw::Log::error("ShellLoader", moved.message());
            verified.clear();
            accepted.missing = true;
            accepted.failure = moved;
        }
    }
    // A file moved into place has no part left; any other part goes.
    if (verified.empty()) PartFiles::remove(result.partPath);

    // Records carry the computed digest, which equals the list checksum up to letter case.
    for (const PackageFiles* entry : verified) {
        accepted.records.push_back(PackageFiles{entry->fileName, result.digest});
    }
    return accepted;
}

fw::Status DownloadBatches::moveIntoPlace(const std::string& part, const std::string& target) {
    return PartFiles::moveIntoPlace(part, target);
}
