#include "boot/ShellLoader.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "boot/ScreenClass.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkSize = 1024;

std::uint64_t nextPartNumber() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

std::string ShellLoader::replaceSpace(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "%20") == 0) {
            result += ' ';
            i += 3;
        } else {
            result += text[i++];
        }
    }
    return result;
}

ShellLoader::ShellLoader(std::string path)
    : filePath(std::move(path)), storedPath(replaceSpace(filePath)) {
    fw::Log::setLevel(fw::LOG_DEBUG);
}

void ShellLoader::send(const std::string& url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back("User-Agent", ScreenClass::USERAGENT);
    request.timeoutMs = ScreenClass::connectionTimeout();
    fw::Net::sendHttpRequest(std::move(request), shared_from_this());
}

void ShellLoader::removePart(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

void ShellLoader::handleHttpResponse(fw::HttpResponse& response) {
    const int status = response.getStatus();
    if (status != 200) {
        fw::Log::log("ShellLoader : handleHttpResponse",
                     "Error ocurred. StatusCode : " + std::to_string(status));
        failed("");
        return;
    }

    partPath = storedPath + ".part" + std::to_string(nextPartNumber());
    bool transferFailed = false;
    if (fw::Status written = writeBody(response.getResultAsStream(), transferFailed); !written) {
        removePart(partPath);
        if (transferFailed) {
            failed(written.message());
        } else {
            fw::Log::error("ShellLoader", written.message());
            failed("");
        }
        return;
    }
    fw::Log::log("File Creation", storedPath + " created");
    doPostResponse();
}

fw::Status ShellLoader::writeBody(fw::HttpInputStream& body, bool& transferFailed) {
    auto out = fw::FileHandle::absolute(partPath).write(false);
    if (!out) return fw::Status::failure(out.error());
    std::ofstream& file = **out;

    Md5Digest md5;
    if (fw::Status started = md5.reset(); !started) return started;
    char buffer[kChunkSize];
    for (;;) {
        const long n = body.read(buffer, sizeof buffer);
        if (n < 0) {
            transferFailed = true;
            return fw::Status::failure(body.error());
        }
        if (n == 0) break;
        file.write(buffer, n);
        if (!file) return fw::Status::failure("cannot write " + partPath);
        if (fw::Status fed = md5.update(buffer, static_cast<std::size_t>(n)); !fed) return fed;
    }
    file.close();
    if (!file) return fw::Status::failure("cannot write " + partPath);

    std::error_code error;
    fs::permissions(partPath, fs::perms::owner_all, fs::perm_options::add, error);
    if (error) return fw::Status::failure(partPath + ": " + error.message());

    auto bytes = md5.finish();
    if (!bytes) return bytes.status();
    digest = fw::toHex(*bytes);
    return fw::Status::ok();
}

void ShellLoader::failed(const std::string& error) {
    fw::Log::log("ShellLoader : Failed", "Error ocurred. Message: " + error);
}
