/*
 * Turns finished or failed downloads into BootResult posts to the boot session, each tagged with
 * the pass that started it. Both loaders are built only by create(), which constructs through a
 * private constructor and sends the request at once. ShellListLoader leaves the body in partPath
 * and hands that path and its MD5 onward. CompanionFileLoader reads the body back as text, deletes
 * the part, and posts the text or what its Reader made of it.
 */
#include "boot/ShellListLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/ReleaseCheck.h"
#include "framework/core/Files.h"

std::shared_ptr<ShellListLoader> ShellListLoader::create(const std::string& url,
                                                         const std::string& filePath,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    // Held in a shared_ptr before send(), because attempt() passes shared_from_this() as the
    // listener.
    std::shared_ptr<ShellListLoader> loader(
        new ShellListLoader(filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

void ShellListLoader::doPostResponse() {
    BootResult done(BootResult::Source::ServerList, pass_);
    // The part is not removed here; its path goes with the result so the receiver can move or
    // discard it.
    done.storedPath = storedPath;
    done.partPath = partPath;
    done.digest = digest;
    session_->post(std::move(done));
}

void ShellListLoader::reportFailure(const fw::Status& why) {
    BootResult failed(BootResult::Source::ServerList, pass_);
    failed.status = why;
    // No partPath is sent: giveUp() has already removed or released the part before fail() reaches
    // this.
    failed.storedPath = storedPath;
    session_->post(std::move(failed));
}

CompanionFileLoader::CompanionFileLoader(Kind kind, std::string filePath,
                                         std::shared_ptr<BootSession> session, std::uint64_t pass)
    : PassLoader(std::move(filePath), std::move(session), pass), kind_(std::move(kind)) {
    // The kind's limit becomes the base's, so writeBody() refuses a longer body as soon as it
    // passes it.
    maxBodyBytes = kind_.maxBytes;
}

std::shared_ptr<CompanionFileLoader> CompanionFileLoader::create(
    Kind kind, const std::string& url, const std::string& filePath,
    std::shared_ptr<BootSession> session, std::uint64_t pass) {
    std::shared_ptr<CompanionFileLoader> loader(
        new CompanionFileLoader(std::move(kind), filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

void CompanionFileLoader::doPostResponse() {
    BootResult done(kind_.source, pass_);
    done.storedPath = storedPath;
    auto text = fw::FileHandle::absolute(partPath).readString();
    // Removed before the read's outcome is checked, so the part goes whether the read worked or
    // not.
    removePart(partPath);
    if (!text) {
        done.status = text.status();
    } else if (kind_.read) {
        // The reader's status replaces the ok one; the text stays out of done unless the reader
        // puts it there.
        done.status = kind_.read(*text, done);
    } else {
        done.text = std::move(*text);
    }
    session_->post(std::move(done));
}

void CompanionFileLoader::reportFailure(const fw::Status& why) {
    BootResult failed(kind_.source, pass_);
    // Example: what "index" gives the lead "index: "; an empty what gives no lead.
    const std::string lead = kind_.what.empty() ? std::string() : kind_.what + ": ";
    failed.status = why;
    // Checked before the kind, so a 404 or 410 becomes NotFound although handleHttpResponse()
    // failed it as Network.
    if (httpStatus == 404 || httpStatus == 410) {
        failed.status =
            fw::Status::failure(fw::ErrorKind::NotFound, lead + "the server has none (HTTP " +
                                                             std::to_string(httpStatus) + ")");
    } else if (why.kind() == fw::ErrorKind::Network) {
        failed.status = fw::Status::failure(fw::ErrorKind::Network, lead + downloadFailed(why));
    }
    failed.storedPath = storedPath;
    session_->post(std::move(failed));
}
