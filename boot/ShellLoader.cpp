#include "boot/ShellLoader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "boot/PartFiles.h"
#include "boot/RequestSettings.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkSize = 1024;

// A write that failed: out of storage or another I/O error, with the
// system's reason.
fw::Status writeFailure(const std::string& path) {
    const int error = errno;
    return fw::Status::failure(fw::ioErrorKind(error),
                               "cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

std::string ShellLoader::replaceSpace(const std::string& text) {
    return ShellFiles::storedName(text);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the delegated constructor copies it
ShellLoader::ShellLoader(std::string path) : ShellLoader(path, replaceSpace(path)) {}

ShellLoader::ShellLoader(std::string path, std::string stored)
    : filePath(std::move(path)), storedPath(std::move(stored)) {
    fw::Log::setLevel(fw::LOG_DEBUG);
}

void ShellLoader::send(const std::string& url) {
    fw::Net::sendHttpRequest(RequestSettings::get(url), shared_from_this());
}

void ShellLoader::removePart(const std::string& path) {
    PartFiles::remove(path);
}

void ShellLoader::handleHttpResponse(fw::HttpResponse& response) {
    const int status = response.getStatus();
    if (status != 200) {
        fw::Log::log("ShellLoader : handleHttpResponse",
                     "Error ocurred. StatusCode : " + std::to_string(status));
        // The status code is the whole message, and it is logged above.
        fail(fw::Status::failure(fw::ErrorKind::Network, ""));
        return;
    }

    partPath = PartFiles::claim(storedPath);
    if (fw::Status written = writeBody(response.getResultAsStream()); !written) {
        removePart(partPath);
        fail(written);
        return;
    }
    fw::Log::log("File Creation", storedPath + " created");
    doPostResponse();
}

fw::Status ShellLoader::writeBody(fw::HttpInputStream& body) {
    KR_TRY_ASSIGN(std::unique_ptr<std::ofstream> out,
                  fw::FileHandle::absolute(partPath).write(false));
    std::ofstream& file = *out;

    Md5Digest md5;
    KR_TRY(md5.reset());
    char buffer[kChunkSize];
    std::int64_t total = 0;
    for (;;) {
        const long n = body.read(buffer, sizeof buffer);
        if (n < 0) return fw::Status::failure(fw::ErrorKind::Network, body.error());
        if (n == 0) break;
        total += n;
        if (maxBodyBytes >= 0 && total > maxBodyBytes) {
            return fw::Status::failure(fw::ErrorKind::Invalid,
                                       storedPath + ": longer than the limit of " +
                                           std::to_string(maxBodyBytes) + " bytes");
        }
        file.write(buffer, n);
        if (!file) return writeFailure(partPath);
        KR_TRY(md5.update(buffer, static_cast<std::size_t>(n)));
    }
    file.close();
    if (!file) return writeFailure(partPath);

    std::error_code error;
    fs::permissions(partPath, fs::perms::owner_all, fs::perm_options::add, error);
    if (error) return fw::Status::failure(fw::ErrorKind::Io, partPath + ": " + error.message());

    KR_TRY_ASSIGN(const auto bytes, md5.finish());
    digest = fw::toHex(bytes);
    return fw::Status::ok();
}

void ShellLoader::failed(const std::string& error) {
    fail(fw::Status::failure(fw::ErrorKind::Network, error));
}

void ShellLoader::fail(const fw::Status& why) {
    const bool transfer = why.kind() == fw::ErrorKind::Network;
    if (!transfer) fw::Log::error("ShellLoader", why.message());
    fw::Log::log("ShellLoader : Failed",
                 "Error ocurred. Message: " + (transfer ? why.message() : std::string()));
    reportFailure(why);
}
