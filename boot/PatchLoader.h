// Updates of module files by patch (filelist/Patches.h).
//
// The release's patch index ("configs/patches.json") is fetched beside the
// list, in the same pass (patchIndexKind() for CompanionFileLoader). An index that is missing,
// longer than PatchIndex::MAX_INDEX_BYTES, cannot be fetched or is refused by PatchIndex::parse()
// means no patches for the pass: the loading screen logs it once (tag "Patch") and the player sees
// nothing of it.
//
// PatchFileLoader serves one planned file whose version on the device has a
// patch in the index: it downloads the patch (package folder URL + the
// entry's path, with the query text, hosts and retries of module files),
// checks the patch's MD5 against the index, applies it to the device's file
// into a part file (PartFiles), checks the result's MD5 against the list and
// posts it as an ordinary ModuleFile result, with the SHA-256 computed when
// a signed release asks for it; acceptance on the render thread is the same
// as for a whole download. Whatever goes wrong on the way (the download, the
// patch's MD5, the application, the result's MD5) is logged under "Patch"
// with the reason, the patch and the part file are deleted, and the loader
// starts the whole file's download (ShellFileLoader) in its place. The patch
// is applied on the HTTP listener thread, never on the render thread.
//
// Threads: as ShellLoader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/ShellListLoader.h"
#include "boot/ShellLoader.h"
#include "filelist/PackageFiles.h"
#include "filelist/Patches.h"

class BootSession;

// How CompanionFileLoader fetches the patch index: at most
// PatchIndex::MAX_INDEX_BYTES, parsed on the listener thread into
// BootResult::patches.
CompanionFileLoader::Kind patchIndexKind();

// What a module file's whole download needs: the arguments of
// ShellFileLoader::create().
struct WholeFileDownload {
    std::string url;  // with its query
    std::string localPath;
    std::string storedPath;
    std::vector<PackageFiles> entries;
    std::shared_ptr<BootSession> session;
    std::uint64_t pass = 0;
    bool sha256 = false;
};

class PatchFileLoader : public ShellLoader {
  public:
    // Starts the patch's download from `patchUrl` (with its query) when the
    // file on the device and the patch are at most `maxBytes` long and the
    // entries agree on a checksum; otherwise the whole file's download.
    static void start(WholeFileDownload whole, PatchEntry patch, const std::string& patchUrl,
                      std::uint64_t maxBytes);

  protected:
    bool stillWanted() const override;
    void doPostResponse() override;
    void reportFailure(const fw::Status& why) override;

  private:
    PatchFileLoader(WholeFileDownload whole, PatchEntry patch, std::string expectedMd5,
                    std::uint64_t maxBytes);

    // Checks and applies the downloaded patch; the result ready to post.
    fw::Result<std::string> applyDownloaded();
    // Logs `why` and starts the whole file's download, while the pass is
    // current.
    void fetchWhole(const std::string& why);

    const WholeFileDownload whole_;
    const PatchEntry patch_;
    const std::string expectedMd5_;
    const std::uint64_t maxBytes_;
    // The result of the patch, with its digests.
    std::string resultDigest_;
    std::string resultSha256_;
};
