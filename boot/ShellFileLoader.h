// The download of one module file of the download plan, started by a
// ThreadHandler.
//
// `entries` are the plan entries with this file's name (usually one; a name
// that the server lists twice is downloaded once and counted for each
// entry). The target is the path that the plan checked to lie below the
// shell directory, used as given. When the body is on disk under a
// temporary name, with its MD5 (and, when asked, its SHA-256) computed
// while it streamed, the loader posts a ModuleFile result (temporary file,
// digests, entries); a failed request or
// a write error posts a failed one. The loading screen folds it in: see
// DownloadBatches::accept(). A result of an earlier pass is not used, and
// its temporary file is deleted. When the entries agree on a well-formed
// checksum, the download is resumable (PartFiles::claimResumable).
//
// Threads: as ShellLoader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/ShellLoader.h"
#include "filelist/PackageFiles.h"

class BootSession;
struct BootResult;

class ShellFileLoader : public PassLoader {
  public:
    // "File downloading failed!" + localPath + " missing".
    static std::string failedMessage(const std::string& localPath);

    // A new loader whose request for `url` is on its way. `localPath` is
    // commonDir + the entries' fileName; `storedPath` is where the file goes.
    // With `sha256`, the body's SHA-256 is computed too (a release was
    // accepted, whose envelope gives the file's SHA-256).
    static std::shared_ptr<ShellFileLoader> create(const std::string& url,
                                                   const std::string& localPath,
                                                   const std::string& storedPath,
                                                   std::vector<PackageFiles> entries,
                                                   std::shared_ptr<BootSession> session,
                                                   std::uint64_t pass, bool sha256 = false);

    // The checksum every entry expects; none when they differ or one has
    // none.
    static std::optional<std::string> sharedChecksum(const std::vector<PackageFiles>& entries);

    // commonDir + the entry's fileName, as written in the list.
    const std::string localPath;
    // The plan entries served by this download; checksum is the expected MD5.
    const std::vector<PackageFiles> entries;

  protected:
    void doPostResponse() override;
    void reportFailure(const fw::Status& why) override;

  private:
    ShellFileLoader(std::string localPath, std::string storedPath,
                    std::vector<PackageFiles> entries, std::shared_ptr<BootSession> session,
                    std::uint64_t pass)
        : PassLoader(localPath, std::move(storedPath), std::move(session), pass),
          localPath(std::move(localPath)),
          entries(std::move(entries)) {}

    // A ModuleFile result of this download with `status`.
    BootResult result(fw::Status status) const;
};
