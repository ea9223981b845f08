#include "boot/ShellListLoader.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/ReleaseCheck.h"
#include "framework/core/Files.h"

std::shared_ptr<ShellListLoader> ShellListLoader::create(const std::string& url,
                                                         const std::string& filePath,
                                                         std::shared_ptr<BootSession> session,
                                                         std::uint64_t pass) {
    std::shared_ptr<ShellListLoader> loader(
        new ShellListLoader(filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

bool ShellListLoader::stillWanted() const {
    return session_->isCurrent(pass_);
}

void ShellListLoader::doPostResponse() {
    BootResult done(BootResult::Source::ServerList, pass_);
    done.storedPath = storedPath;
    done.partPath = partPath;
    done.digest = digest;
    session_->post(std::move(done));
}

void ShellListLoader::reportFailure(const fw::Status& why) {
    BootResult failed(BootResult::Source::ServerList, pass_);
    failed.status = why;
    failed.storedPath = storedPath;
    session_->post(std::move(failed));
}

EnvelopeLoader::EnvelopeLoader(std::string filePath, std::shared_ptr<BootSession> session,
                               std::uint64_t pass)
    : ShellLoader(std::move(filePath)), session_(std::move(session)), pass_(pass) {
    maxBodyBytes = ReleaseCheck::MAX_ENVELOPE_BYTES;
}

std::shared_ptr<EnvelopeLoader> EnvelopeLoader::create(const std::string& url,
                                                       const std::string& filePath,
                                                       std::shared_ptr<BootSession> session,
                                                       std::uint64_t pass) {
    std::shared_ptr<EnvelopeLoader> loader(new EnvelopeLoader(filePath, std::move(session), pass));
    loader->send(url);
    return loader;
}

bool EnvelopeLoader::stillWanted() const {
    return session_->isCurrent(pass_);
}

void EnvelopeLoader::doPostResponse() {
    BootResult done(BootResult::Source::ReleaseEnvelope, pass_);
    done.storedPath = storedPath;
    auto text = fw::FileHandle::absolute(partPath).readString();
    removePart(partPath);
    if (text) {
        done.text = std::move(*text);
    } else {
        done.status = text.status();
    }
    session_->post(std::move(done));
}

void EnvelopeLoader::reportFailure(const fw::Status& why) {
    BootResult failed(BootResult::Source::ReleaseEnvelope, pass_);
    failed.status = why;
    if (httpStatus == 404 || httpStatus == 410) {
        failed.status =
            fw::Status::failure(fw::ErrorKind::NotFound, "envelope: the server has none (HTTP " +
                                                             std::to_string(httpStatus) + ")");
    } else if (why.kind() == fw::ErrorKind::Network) {
        failed.status = fw::Status::failure(
            fw::ErrorKind::Network,
            "envelope: download failed" +
                (httpStatus > 0 ? " (HTTP " + std::to_string(httpStatus) + ")" : std::string()) +
                (why.message().empty() ? "" : ": " + why.message()));
    }
    failed.storedPath = storedPath;
    session_->post(std::move(failed));
}
