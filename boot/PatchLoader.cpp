/*
 * Defines how the patch index is fetched and runs one file's patch update on ShellLoader's
 * download flow. start() chooses between a patch and a whole download from the device file, the
 * size limit and the list's shared checksum. Once the body has arrived, doPostResponse() calls
 * applyDownloaded(), which checks the patch, applies it into a new numbered part and checks the
 * result. A good result is posted as a ModuleFile. Each failure goes to fetchWhole(), which starts
 * ShellFileLoader for the same file while the pass is current.
 */
#include "boot/PatchLoader.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/PartFiles.h"
#include "boot/ReleaseCheck.h"
#include "boot/ShellFileLoader.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "Patch";

}  // namespace

// A parse failure keeps the parser's error kind in the failed status; on success the parsed index
// is stored in result.patches as a shared const object.
CompanionFileLoader::Kind patchIndexKind() {
    return {BootResult::Source::PatchIndex, "",
            static_cast<std::int64_t>(PatchIndex::MAX_INDEX_BYTES),
            [](const std::string& text, BootResult& result) {
                auto index = PatchIndex::parse(text);
                if (!index) return fw::Status::failure(index.kind(), "refused: " + index.error());
                result.patches = std::make_shared<const PatchIndex>(std::move(*index));
                return fw::Status::ok();
            }};
}

// --- One patched file --------------------------------------------------------------

PatchFileLoader::PatchFileLoader(WholeFileDownload whole, PatchEntry patch, std::string expectedMd5,
                                 std::uint64_t maxBytes)
    : ShellLoader(whole.localPath, whole.storedPath),
      whole_(std::move(whole)),
      patch_(std::move(patch)),
      expectedMd5_(std::move(expectedMd5)),
      maxBytes_(maxBytes) {
    // The index gives the patch's size: anything longer is not that patch.
    maxBodyBytes = static_cast<std::int64_t>(patch_.size);
}

void PatchFileLoader::start(WholeFileDownload whole, PatchEntry patch, const std::string& patchUrl,
                            std::uint64_t maxBytes) {
    std::string skip;
    std::error_code error;
    // A file_size error counts as no file on the device. With maxBytes 2000000, a 3000000-byte
    // device file or patch gets the whole download.
    const auto oldSize = fs::file_size(whole.storedPath, error);
    // sharedChecksum() gives none when the entries disagree or carry no checksum, leaving no
    // single MD5 to check the patched result against.
    const auto expected = ShellFileLoader::sharedChecksum(whole.entries);
    if (error) {
        skip = "no file on the device to patch";
    } else if (oldSize > maxBytes || patch.size > maxBytes) {
        skip = "over the limit of " + std::to_string(maxBytes) + " bytes";
    } else if (!expected) {
        skip = "the list gives no single checksum";
    }
    if (!skip.empty()) {
        fw::Log::log(kTag, whole.storedPath + ": whole file (" + skip + ")");
        ShellFileLoader::create(whole.url, whole.localPath, whole.storedPath,
                                std::move(whole.entries), std::move(whole.session), whole.pass,
                                whole.sha256);
        return;
    }
    // The patch itself is not hashed for a signed release: its result is.
    std::shared_ptr<PatchFileLoader> loader(
        new PatchFileLoader(std::move(whole), std::move(patch), *expected, maxBytes));
    loader->send(patchUrl);
}

bool PatchFileLoader::stillWanted() const {
    // A loader from an older pass starts no whole download in fetchWhole().
    return whole_.session->isCurrent(whole_.pass);
}

fw::Result<std::string> PatchFileLoader::applyDownloaded() {
    // digest, the downloaded patch's checksum kept by ShellLoader, is compared with the index's
    // value ignoring letter case.
    if (!fw::equalsIgnoreCase(digest, patch_.md5)) {
        return fw::Status::failure(fw::ErrorKind::Invalid, "the patch's MD5 is " + digest +
                                                               ", the index says " + patch_.md5);
    }
    // The output goes to a numbered part. Every failure below removes it, so only a fully checked
    // output reaches the caller.
    std::string out = PartFiles::claim(storedPath);
    auto applied = applyPatch(storedPath, partPath, out, maxBytes_);
    if (!applied) {
        PartFiles::remove(out);
        return fw::Status::failure(applied.kind(), "cannot apply: " + applied.error());
    }
    if (!fw::equalsIgnoreCase(applied->md5, expectedMd5_)) {
        PartFiles::remove(out);
        return fw::Status::failure(fw::ErrorKind::Invalid, "the result's MD5 is " + applied->md5 +
                                                               ", the list says " + expectedMd5_);
    }
    resultDigest_ = applied->md5;
    // The SHA-256 is taken from the patched output, and only when the whole download would have
    // been asked for it.
    if (whole_.sha256) {
        auto sha = ReleaseCheck::fileSha256(out);
        if (!sha) {
            PartFiles::remove(out);
            return sha.status();
        }
        resultSha256_ = std::move(*sha);
    }
    return out;
}

void PatchFileLoader::doPostResponse() {
    auto out = applyDownloaded();
    // The downloaded patch body is removed on both paths; only the output part, named in out,
    // survives.
    removePart(partPath);
    if (!out) {
        fetchWhole(out.error());
        return;
    }
    fw::Log::log(kTag, storedPath + ": patched (" + std::to_string(patch_.size) + " bytes)");
    BootResult done(BootResult::Source::ModuleFile, whole_.pass);
    // listName comes from the first entry, or is empty when there are none. partPath hands the
    // output part to the render thread's acceptance.
    done.listName = whole_.entries.empty() ? std::string() : whole_.entries.front().fileName;
    done.storedPath = storedPath;
    done.localPath = whole_.localPath;
    done.entries = whole_.entries;
    done.partPath = std::move(*out);
    done.digest = resultDigest_;
    done.sha256 = resultSha256_;
    whole_.session->post(std::move(done));
}

void PatchFileLoader::reportFailure(const fw::Status& why) {
    // A failed patch download falls back to the whole file, the same as a bad patch.
    fetchWhole(downloadFailed(why));
}

void PatchFileLoader::fetchWhole(const std::string& why) {
    fw::Log::log(kTag, storedPath + ": whole file instead of the patch: " + why);
    // The reason is logged before the pass check, so it is recorded even for a stale pass.
    if (!stillWanted()) return;
    ShellFileLoader::create(whole_.url, whole_.localPath, whole_.storedPath, whole_.entries,
                            whole_.session, whole_.pass, whole_.sha256);
}
