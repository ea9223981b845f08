// One batch of module downloads (at most DownloadBatches::BATCH_SIZE files),
// run on a short-lived thread of its own by DownloadBatches.
//
// Index k of the arrays belongs to one file: its download URL without
// query, its local path (commonDir + list name), the checked path where it
// is stored, the plan entries with that name, and the patch from the
// device's version when the index has one (with the patch's URL without
// query). run() sends one ShellFileLoader per index whose URL and paths are
// present, or a PatchFileLoader for an index with a patch, with the URL's
// query set to the boot's query text, or to a fresh random number while no
// query text has ever been received (RequestSettings::withQuery); then it
// ends without waiting for the transfers.
//
// Threads: filled on the render thread, then run() on the batch's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelist/PackageFiles.h"
#include "filelist/Patches.h"

class BootSession;

class ThreadHandler {
public:
  // With `sha256`, every download also computes its body's SHA-256.
  // `maxPatchBytes` bounds the files updated by patch (PatchFileLoader).
  ThreadHandler(std::size_t size, std::optional<std::string> query,
                std::shared_ptr<BootSession> session, std::uint64_t pass, bool sha256 = false,
                std::uint64_t maxPatchBytes = 0);

  std::vector<std::optional<std::string>> _downloadDirectory;
  std::vector<std::optional<std::string>> _directory;
  std::vector<std::optional<std::string>> _storedPath;
  std::vector<std::vector<PackageFiles>> _files;
  std::vector<std::optional<PatchEntry>> _patches;
  std::vector<std::string> _patchUrl;

  void run();

private:
    const std::optional<std::string> query_;
    const std::shared_ptr<BootSession> session_;
    const std::uint64_t pass_;
    const bool sha256_;
    const std::uint64_t maxPatchBytes_;
};
