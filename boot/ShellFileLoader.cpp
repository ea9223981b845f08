/*
 * Builds, starts and reports one module-file download. create() makes the loader, offers it a
 * claimed partial file when its entries share one checksum, and sends the request. Success and
 * failure each become a ModuleFile BootResult tagged with the loader's pass and posted through the
 * session.
 */
#include "boot/ShellFileLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/PartFiles.h"

std::optional<std::string> ShellFileLoader::sharedChecksum(
    const std::vector<PackageFiles>& entries) {
    // Two entries expecting "a1" give "a1"; "a1" and "b2", or any entry without a checksum, give
    // none.
    if (entries.empty() || !entries.front().checksum) return std::nullopt;
    for (const PackageFiles& entry : entries) {
        if (entry.checksum != entries.front().checksum) return std::nullopt;
    }
    return entries.front().checksum;
}

std::string ShellFileLoader::failedMessage(const std::string& localPath) {
    // No separator is added, so "/x/a.so" yields "File downloading failed!/x/a.so missing".
    return "File downloading failed!" + localPath + " missing";
}

std::shared_ptr<ShellFileLoader> ShellFileLoader::create(const std::string& url,
                                                         const std::string& localPath,
                                                         const std::string& storedPath,
                                                         std::vector<PackageFiles> entries,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass, bool sha256) {
    std::shared_ptr<ShellFileLoader> loader(new ShellFileLoader(
        localPath, storedPath, std::move(entries), std::move(session), pass));
    loader->wantSha256 = sha256;
    if (auto md5 = sharedChecksum(loader->entries)) {
        // Resumption is tried only with a shared expected MD5, which is passed to claimResumable.
        if (auto part = PartFiles::claimResumable(storedPath, *md5)) {
            loader->resumeThrough(std::move(*part));
        }
    }
    // Sent only after any claimed part is handed over, so the request starts with it in place.
    loader->send(url);
    return loader;
}

BootResult ShellFileLoader::result(fw::Status status) const {
    BootResult result(BootResult::Source::ModuleFile, pass_);
    result.status = std::move(status);
    result.listName = entries.empty() ? std::string() : entries.front().fileName;
    result.storedPath = storedPath;
    result.localPath = localPath;
    result.entries = entries;
    return result;
}

void ShellFileLoader::doPostResponse() {
    BootResult done = result(fw::Status::ok());
    // Only success carries the temporary path and digests; reportFailure() posts the bare result.
    done.partPath = partPath;
    done.digest = digest;
    done.sha256 = sha256;
    session_->post(std::move(done));
}

void ShellFileLoader::reportFailure(const fw::Status& why) { session_->post(result(why)); }
