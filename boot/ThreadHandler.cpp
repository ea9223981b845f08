/*
 * Starts the downloads of one batch. The constructor sizes all six per-file arrays to `size` so
 * that index k of each describes the same file; the render thread fills them, then run() walks the
 * indices once, starts one loader per usable index, and returns without waiting for any transfer.
 */
#include "boot/ThreadHandler.h"

#include "boot/PatchLoader.h"
#include "boot/RequestSettings.h"
#include "boot/ShellFileLoader.h"

ThreadHandler::ThreadHandler(std::size_t size, std::optional<std::string> query,
                             std::shared_ptr<BootSession> session, std::uint64_t pass, bool sha256,
                             std::uint64_t maxPatchBytes)
    : _downloadDirectory(size),
      _directory(size),
      _storedPath(size),
      _files(size),
      _patches(size),
      _patchUrl(size),
      query_(std::move(query)),
      session_(std::move(session)),
      pass_(pass),
      sha256_(sha256),
      maxPatchBytes_(maxPatchBytes) {}

void ThreadHandler::run() {
    for (std::size_t k = 0; k < _downloadDirectory.size(); ++k) {
        // An index lacking its URL, local path or stored path is skipped without notice, so the
        // arrays need not be full.
        if (!_downloadDirectory[k] || !_directory[k] || !_storedPath[k]) continue;
        // An index with a patch starts a PatchFileLoader with the same arguments bundled in a
        // WholeFileDownload, plus the patch, its URL with the query, and maxPatchBytes_.
        if (_patches[k]) {
            PatchFileLoader::start(
                WholeFileDownload{RequestSettings::withQuery(*_downloadDirectory[k], query_),
                                  *_directory[k], *_storedPath[k], _files[k], session_, pass_,
                                  sha256_},
                *_patches[k], RequestSettings::withQuery(_patchUrl[k], query_), maxPatchBytes_);
            continue;
        }
        // The loader returned here is not kept by run().
        ShellFileLoader::create(RequestSettings::withQuery(*_downloadDirectory[k], query_),
                                *_directory[k], *_storedPath[k], _files[k], session_, pass_,
                                sha256_);
    }
}
