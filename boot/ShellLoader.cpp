/*
 * Runs one GET download into a part file, with retries, optional resumption and digests. send()
 * stores the URL and calls attempt(), which places it on a host and, for a resumable part with
 * kept bytes and a validator, asks for the rest only. handleHttpResponse() sorts the status into
 * retry, start over or give up, claims a part, records a validator, and streams the body through
 * writeBody(), which hashes any kept bytes before the new pieces. Success goes to
 * doPostResponse(); every failure ends in retryOrFail() or giveUp(), which settles the part's fate
 * before fail() logs and calls reportFailure().
 */
#include "boot/ShellLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include "boot/BootSession.h"
#include "boot/DownloadHosts.h"
#include "boot/PartFiles.h"
#include "boot/RequestSettings.h"
#include "boot/RetryTimer.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

// The body is taken from the HTTP client in pieces of up to this size, where
// the client keeps them, so that hashing and writing it take few calls: one
// hash update and one write per piece.
constexpr std::size_t kPieceSize = 256 * 1024;

// The validator file beside a resumable part: the value to send as
// If-Range (a strong ETag, or else the Last-Modified date), on one line.
std::string readValidator(const std::string& part) {
    // An empty string means no validator; attempt() then sends a whole request and giveUp()
    // removes the part.
    std::ifstream in(PartFiles::metaPath(part));
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

// The kept bytes of a part: its size, or 0 when it is missing.
std::int64_t keptBytes(const std::string& part) {
    std::error_code error;
    const auto size = fs::file_size(part, error);
    // A missing file or any other error counts as 0 kept bytes.
    return error ? 0 : static_cast<std::int64_t>(size);
}

// "bytes <first>-<last>/<length>" that starts at `first`.
bool rangeStartsAt(const std::string& contentRange, std::int64_t first) {
    // Example: first 1000 gives "bytes 1000-", which matches "bytes 1000-4999/5000" but not "bytes
    // 0-4999/5000"; only the start is checked.
    const std::string prefix = "bytes " + std::to_string(first) + "-";
    return contentRange.compare(0, prefix.size(), prefix) == 0;
}

// Feeds the first `bytes` of `path` to `md5`, and to `sha256` when given.
fw::Status digestKept(const std::string& path, std::int64_t bytes, Md5Digest& md5,
                      Sha256Digest* sha256) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fw::Status::failure(fw::ErrorKind::Io, "cannot read " + path);
    char buffer[2048];
    // Example: 5000 bytes are read as 2048, 2048 and 904; a short read, as from a part smaller
    // than `bytes`, is an Io failure rather than a digest over fewer bytes.
    while (bytes > 0) {
        const auto want = static_cast<std::streamsize>(
            std::min<std::int64_t>(bytes, static_cast<std::int64_t>(sizeof buffer)));
        in.read(buffer, want);
        if (in.gcount() != want)
            return fw::Status::failure(fw::ErrorKind::Io, "cannot read " + path);
        KR_TRY(md5.update(buffer, static_cast<std::size_t>(want)));
        if (sha256 != nullptr) KR_TRY(sha256->update(buffer, static_cast<std::size_t>(want)));
        bytes -= want;
    }
    return fw::Status::ok();
}

}  // namespace

std::string ShellLoader::replaceSpace(const std::string& text) {
    return ShellFiles::storedName(text);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the delegated constructor copies it
ShellLoader::ShellLoader(std::string path) : ShellLoader(path, replaceSpace(path)) {}

ShellLoader::ShellLoader(std::string path, std::string stored)
    : filePath(std::move(path)), storedPath(std::move(stored)) {
    // Each construction sets the global log level, not only this loader's.
    fw::Log::setLevel(fw::LOG_DEBUG);
}

PassLoader::PassLoader(std::string path, std::shared_ptr<BootSession> session, std::uint64_t pass)
    : ShellLoader(std::move(path)), session_(std::move(session)), pass_(pass) {}

PassLoader::PassLoader(std::string path, std::string stored, std::shared_ptr<BootSession> session,
                       std::uint64_t pass)
    : ShellLoader(std::move(path), std::move(stored)), session_(std::move(session)), pass_(pass) {}

std::string ShellLoader::downloadFailed(const fw::Status& why) const {
    // Example: httpStatus 503 and message "reset" give "download failed (HTTP 503): reset"; before
    // any response with an empty message, just "download failed".
    return "download failed" +
           (httpStatus > 0 ? " (HTTP " + std::to_string(httpStatus) + ")" : std::string()) +
           (why.message().empty() ? "" : ": " + why.message());
}

bool PassLoader::stillWanted() const {
    // Checked before each retry, from whatever thread the failure arrives on.
    return session_->isCurrent(pass_);
}

void ShellLoader::send(const std::string& url) {
    // Kept unplaced so each retry can place it again on another host.
    url_ = url;
    attempt();
}

void ShellLoader::resumeThrough(std::string part) {
    partPath = std::move(part);
    // Only a flag: whether a range is asked depends on what the part holds at each attempt().
    resumable_ = true;
}

void ShellLoader::attempt() {
    // Placed afresh every attempt, so after failedOn() a retry may go to another host; host_
    // records which one this attempt used.
    const DownloadHosts::Placed placed = DownloadHosts::place(url_);
    host_ = placed.host;
    fw::HttpRequest request = RequestSettings::get(placed.url);
    // Reset each time so a range of an earlier attempt cannot make a later 206 look resumed.
    rangeStart_ = 0;
    if (resumable_) {
        const std::string validator = readValidator(partPath);
        const std::int64_t kept = keptBytes(partPath);
        // Both are required: without a validator, If-Range cannot guard against a changed file;
        // with 0 kept there is nothing to resume. Example: 4096 kept bytes send "Range:
        // bytes=4096-".
        if (!validator.empty() && kept > 0) {
            rangeStart_ = kept;
            // A Range request asks for the uncoded body (fw::HttpRequest).
            request.headers.emplace_back("Range", "bytes=" + std::to_string(kept) + "-");
            request.headers.emplace_back("If-Range", validator);
            fw::Log::log("ShellLoader",
                         "resuming " + storedPath + " from byte " + std::to_string(kept));
        }
    }
    // The listener is a shared_ptr, which is why a loader must already be owned by one when send()
    // runs.
    fw::Net::sendHttpRequest(std::move(request), shared_from_this());
}

void ShellLoader::removePart(const std::string& path) {
    PartFiles::remove(path);
}

void ShellLoader::handleHttpResponse(fw::HttpResponse& response) {
    const int status = response.getStatus();
    // Stored before any branch so downloadFailed() and reportFailure() overrides can use it.
    httpStatus = status;
    // A 206 counts only when this attempt asked for a range; a 206 to a whole request goes down
    // the error path.
    const bool resumed = status == 206 && rangeStart_ > 0;
    // A 200 to a ranged request passes here: the If-Range validator did not match, so the body is
    // whole and written from byte 0.
    if (status != 200 && !resumed) {
        fw::Log::log("ShellLoader : handleHttpResponse",
                     "Error ocurred. StatusCode : " + std::to_string(status));
        // A 416 to a ranged request means the kept bytes do not fit the server's file.
        if (status == 416 && rangeStart_ > 0) {
            // The kept bytes do not fit the server's file: start over.
            dropKeptBytes();
            retryOrFail(fw::Status::failure(fw::ErrorKind::Network, ""));
        } else if (RetryPolicy::transientStatus(status)) {
            // The server's Retry-After, when given, goes to the policy's delay.
            retryOrFail(fw::Status::failure(fw::ErrorKind::Network, ""),
                        RetryPolicy::retryAfter(response.getHeader("Retry-After")));
        } else {
            // The status code is the whole message, and it is logged above.
            giveUp(fw::Status::failure(fw::ErrorKind::Network, ""));
        }
        return;
    }
    // A 206 whose range starts elsewhere would splice the wrong bytes onto the kept ones.
    if (resumed && !rangeStartsAt(response.getHeader("Content-Range"), rangeStart_)) {
        fw::Log::error("ShellLoader", storedPath + ": the server sent another range than asked");
        // Dropping the bytes and validator makes the next attempt a whole request.
        dropKeptBytes();
        retryOrFail(fw::Status::failure(fw::ErrorKind::Network, "unexpected Content-Range"));
        return;
    }

    // Claimed only when none is set: a resumable loader has its part from resumeThrough(), and a
    // retry reuses the part already claimed.
    if (partPath.empty()) partPath = PartFiles::claim(storedPath);
    // Every whole body of a resumable loader refreshes or forgets the validator; a 206 keeps the
    // one that just matched.
    if (resumable_ && !resumed) recordValidator(response);
    // A 200 passes 0, so the body is hashed and written from its first byte; only a checked 206
    // continues after rangeStart_.
    if (fw::Status written = writeBody(response.getResultAsStream(), resumed ? rangeStart_ : 0);
        !written) {
        // A body that broke off is retried; Invalid (over the limit) and local errors end the
        // download.
        if (written.kind() == fw::ErrorKind::Network) {
            retryOrFail(written);
        } else {
            giveUp(written);
        }
        return;
    }
    fw::Log::log("File Creation", storedPath + " created");
    doPostResponse();
}

void ShellLoader::recordValidator(const fw::HttpResponse& response) {
    const std::string meta = PartFiles::metaPath(partPath);
    const std::string coding = response.getHeader("Content-Encoding");
    const bool ranges = fw::equalsIgnoreCase(response.getHeader("Accept-Ranges"), "bytes");
    std::string validator = response.getHeader("ETag");
    // A weak ETag does not promise the same bytes, so it cannot guard a range.
    if (validator.rfind("W/", 0) == 0) validator.clear();
    if (validator.empty()) validator = response.getHeader("Last-Modified");
    std::error_code ignored;
    // Without "Accept-Ranges: bytes", without a validator, or with a coded body, the stored bytes
    // cannot be asked for by range, so any old meta file is removed and the part will not be
    // resumed.
    if (!ranges || validator.empty() || !(coding.empty() || coding == "identity")) {
        fs::remove(meta, ignored);
        return;
    }
    std::ofstream out(meta, std::ios::trunc);
    out << validator << '\n';
    // A failed write removes the meta file, so a partial validator is never sent.
    if (!out) fs::remove(meta, ignored);
}

void ShellLoader::dropKeptBytes() {
    std::error_code ignored;
    // The meta file goes too, so the next attempt() finds no validator; partPath itself stays set.
    fs::remove(partPath, ignored);
    fs::remove(PartFiles::metaPath(partPath), ignored);
}

void ShellLoader::retryOrFail(const fw::Status& why,
                              std::optional<std::chrono::milliseconds> retryAfter) {
    // With retries() 0 the first failure is final; a pass that is no longer current is never
    // retried.
    if (retries_ >= policy_.retries() || !stillWanted()) {
        giveUp(why);
        return;
    }
    ++retries_;
    // The host is marked before the wait, so the next attempt() can be placed elsewhere.
    DownloadHosts::failedOn(host_);
    const std::chrono::milliseconds wait = policy_.delay(retries_, retryAfter);
    fw::Log::log("ShellLoader", "retry " + std::to_string(retries_) + " of " +
                                    std::to_string(policy_.retries()) + " in " +
                                    std::to_string(wait.count()) + " ms: " + storedPath +
                                    (why.message().empty() ? "" : " (" + why.message() + ")"));
    // The captured shared_ptr keeps the loader alive until the timer fires.
    RetryTimer::after(wait, [self = shared_from_this()] { self->attempt(); });
}

void ShellLoader::giveUp(const fw::Status& why) {
    // Only a part that attempt() could resume, with bytes and a validator, is released rather than
    // removed.
    if (resumable_ && keptBytes(partPath) > 0 && !readValidator(partPath).empty()) {
        PartFiles::release(partPath);
    } else {
        removePart(partPath);
    }
    fail(why);
}

fw::Status ShellLoader::writeBody(fw::HttpInputStream& body, std::int64_t kept) {
    Md5Digest md5;
    KR_TRY(md5.reset());
    std::optional<Sha256Digest> sha;
    if (wantSha256) {
        sha.emplace();
        KR_TRY(sha->reset());
    }
    Sha256Digest* const shaOrNone = sha ? &*sha : nullptr;
    // Kept bytes are hashed first so both digests cover the whole file. Example: 4096 kept plus
    // 1000 received give digests over 5096 bytes.
    if (kept > 0) KR_TRY(digestKept(partPath, kept, md5, shaOrNone));
    KR_TRY_ASSIGN(fw::OutputFile file, fw::FileHandle::absolute(partPath).writeDirect(kept > 0));

    // Each piece is written and hashed where the client keeps it, without
    // a copy of its own.
    std::int64_t total = kept;
    fw::Status stored = fw::Status::ok();
    // The limit counts kept bytes too. Example: maxBodyBytes 1000, kept 0, a 1200-byte piece:
    // total 1200 exceeds 1000, so stored becomes Invalid and nothing of that piece is written.
    const std::function<void(const char*, std::size_t)> store = [&](const char* data,
                                                                    std::size_t size) {
        total += static_cast<std::int64_t>(size);
        if (maxBodyBytes >= 0 && total > maxBodyBytes) {
            stored = fw::Status::failure(fw::ErrorKind::Invalid,
                                         storedPath + ": longer than the limit of " +
                                             std::to_string(maxBodyBytes) + " bytes");
            return;
        }
        stored = file.write(data, size);
        if (stored) stored = md5.update(data, size);
        if (stored && shaOrNone != nullptr) stored = shaOrNone->update(data, size);
    };
    for (;;) {
        // A negative count is a broken transfer (Network, retried); 0 is the end of the body.
        const long n = body.readInPlace(kPieceSize, store);
        if (n < 0) return fw::Status::failure(fw::ErrorKind::Network, body.error());
        if (n == 0) break;
        // The callback's status is checked after each read, so a write, hash or limit failure
        // stops the loop.
        KR_TRY(stored);
    }
    // Closed before the permissions change and before the digests are finished, so a failed close
    // fails the download.
    KR_TRY(file.close());

    std::error_code error;
    // Adds owner read, write and execute, leaving the other permission bits as they were.
    fs::permissions(partPath, fs::perms::owner_all, fs::perm_options::add, error);
    if (error) return fw::Status::failure(fw::ErrorKind::Io, partPath + ": " + error.message());

    KR_TRY_ASSIGN(const auto bytes, md5.finish());
    // digest and sha256 are set only once everything above succeeded.
    digest = fw::toHex(bytes);
    if (shaOrNone != nullptr) {
        KR_TRY_ASSIGN(const auto shaBytes, shaOrNone->finish());
        sha256 = fw::toHex(shaBytes);
    }
    return fw::Status::ok();
}

void ShellLoader::failed(const std::string& error) {
    // Goes through retryOrFail() like any transfer failure, not straight to fail().
    retryOrFail(fw::Status::failure(fw::ErrorKind::Network, error));
}

void ShellLoader::fail(const fw::Status& why) {
    // A transfer failure is not logged as an error; its message appears only in the "Failed" line,
    // while a local error is logged with its message and the "Failed" line carries none.
    const bool transfer = why.kind() == fw::ErrorKind::Network;
    if (!transfer) fw::Log::error("ShellLoader", why.message());
    fw::Log::log("ShellLoader : Failed",
                 "Error ocurred. Message: " + (transfer ? why.message() : std::string()));
    reportFailure(why);
}
