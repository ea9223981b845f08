// The downloads of one boot's plan: one download per distinct file name, in
// batches of BATCH_SIZE files whose requests a helper thread of their own
// sends (ThreadHandler), and the acceptance of each finished file on the
// render thread.
//
// A name from the network must name a file below the shell directory and
// nothing else (ShellFiles::resolveInside); the path that check gives is the
// one the file is stored at. A refused name is reported through `refuse`
// with the local path, and nothing is downloaded for it.
//
// Threads: render thread only (the batches run on helper threads).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelist/PackageFiles.h"
#include "filelist/Patches.h"
#include "framework/core/Result.h"

class BootSession;
class HelperThreads;
struct BootResult;

class DownloadBatches {
public:
    // Files whose downloads one helper thread issues.
    static constexpr std::int32_t BATCH_SIZE = 10;

    using Refuse = std::function<void(const std::string& localPath)>;

    DownloadBatches(HelperThreads& helpers, Refuse refuse)
        : helpers_(helpers), refuse_(std::move(refuse)) {}

    // Starts the downloads of `plan` from `baseUrl` + fileName into
    // `commonDir`, for boot pass `pass`, and returns. With `sha256`, each
    // download also computes its body's SHA-256. A file named in `patches`
    // is updated by that patch (from `baseUrl` + its path) when it is at
    // most `maxPatchBytes` long (PatchFileLoader), else downloaded whole.
    void start(const std::vector<PackageFiles>& plan, const std::string& baseUrl,
               const std::string& commonDir, const std::optional<std::string>& query,
               const std::shared_ptr<BootSession>& session, std::uint64_t pass, bool sha256 = false,
               const std::map<std::string, PatchEntry>& patches = {},
               std::uint64_t maxPatchBytes = 0);

    struct Accepted {
        // One record per entry whose checksum matches the digest (letter
        // case ignored): its list name with the computed MD5.
        std::vector<PackageFiles> records;
        // Some entry did not match, or the file could not be put in place.
        bool missing = false;
        // Why the file could not be put in place, if that was the reason.
        fw::Status failure = fw::Status::ok();
    };
    // A finished ModuleFile download: compares its digest with each entry's
    // checksum and, when one matches, moves the file to its stored path. The
    // temporary file is gone afterwards. With `release` (the SHA-256 of each
    // file of the release accepted in this pass), the body's SHA-256 must
    // also be the one it gives for the file's name, or no entry matches; a
    // name it does not give matches none either. Every failed check is
    // logged (tag "ShellLoader"), naming the check.
    static Accepted accept(const BootResult& result,
                           const std::map<std::string, std::string>* release = nullptr);

    // Renames the temporary file `part` to `target`; on failure deletes it.
    static fw::Status moveIntoPlace(const std::string& part, const std::string& target);

private:
    HelperThreads& helpers_;
    Refuse refuse_;
};
