// The boot's download primitive: one GET request whose body is written to
// one local file.
//
// The target is storedPath: by default `filePath` with every "%20" replaced
// by a space, or a path the caller has already checked. The body is
// streamed in pieces of up to 256 KiB to a temporary file beside the target
// (PartFiles) while its MD5 is computed, on the HTTP listener thread;
// doPostResponse() then posts a result, and the render thread decides
// whether the temporary file replaces the target. So a half-written or
// unverified body never sits under the target's name.
//
// A transient failure (no connection, a reset or time-out, a body cut off,
// 408, 429 or 5xx; see RetryPolicy) is tried again on its own after a
// back-off, on the next download host when there are several
// (DownloadHosts), a few times before it counts. A loader made resumable
// (resumeThrough) keeps what it received in its resumable part and asks the
// next attempt for the rest only: a Range request with If-Range, sent when
// the server announced "Accept-Ranges: bytes" and a strong validator for the
// uncoded body; a 206 appends to the kept bytes (whose MD5 is computed again
// first), a 200 starts over. What finally fails ends in fail() with a status
// of its kind (Network for the transfer; Io, NoSpace or Crypto for local
// errors); the temporary file is removed, except a resumable part with a
// validator, which stays for a later pass or run.
//
// Derived loaders send their request from a static create(): constructing
// one sends its request, and a loader serves that one download (its retries
// included).
//
// Requests are built by RequestSettings (User-Agent, time-out). A loader
// reports its outcome through what its derived class posts, never to the
// loading screen directly.
//
// Threads: the callbacks run on the HTTP client's listener threads and
// retries start on the RetryTimer's thread; one attempt runs at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "boot/RetryPolicy.h"
#include "framework/core/Result.h"
#include "framework/net/Http.h"

class BootSession;

class ShellLoader : public fw::HttpResponseListener,
                    public std::enable_shared_from_this<ShellLoader> {
public:
    // `text` with every "%20" replaced by a space.
    static std::string replaceSpace(const std::string& text);

    // The target as given, and where the file is stored.
    const std::string filePath;
    const std::string storedPath;

    void handleHttpResponse(fw::HttpResponse& response) override;
    // A request that failed on the way: fail() with kind Network.
    void failed(const std::string& error) override;
    void cancelled() override {}

protected:
    // Raises the log level to debug, like the rest of the boot. The target
    // is replaceSpace(filePath).
    explicit ShellLoader(std::string filePath);
    // The target is `storedPath`, used as given.
    ShellLoader(std::string filePath, std::string storedPath);

    // Sends GET `url` (RequestSettings::get, on the current download host)
    // with this loader as listener.
    void send(const std::string& url);
    // Makes the download resumable through `part` (a resumable part that the
    // caller has claimed, PartFiles::claimResumable). Before send().
    void resumeThrough(std::string part);

    // Whether a retry is still of use; false once the boot has moved on.
    // Any thread. The base always retries.
    virtual bool stillWanted() const { return true; }

    // Called on the listener thread once the whole body is in partPath and
    // digest holds its MD5. The base does nothing.
    virtual void doPostResponse() {}
    // Called on the listener thread after a failure has been logged. The
    // base does nothing.
    virtual void reportFailure(const fw::Status& why) { why.ignore(); }

    // Removes the temporary file, if any. Any thread.
    static void removePart(const std::string& path);

    // Set before doPostResponse().
    std::string partPath;
    // The body's MD5, 32 lowercase hexadecimal digits.
    std::string digest;
    // When set before send(), the body's SHA-256 is computed too, into
    // sha256 (64 lowercase hexadecimal digits); it costs time per byte, so
    // only loaders whose file is checked against a signed release ask.
    bool wantSha256 = false;
    std::string sha256;
    // The status code of the last response; 0 before the first.
    int httpStatus = 0;
    // "download failed", then " (HTTP <httpStatus>)" once there was a
    // response and ": <why's message>" when it has one.
    std::string downloadFailed(const fw::Status& why) const;
    // A body longer than this is refused (kind Invalid) as soon as it passes
    // it; none when negative.
    std::int64_t maxBodyBytes = -1;

  private:
    // One attempt: the request on the current host, ranged when there are
    // kept bytes to resume from.
    void attempt();
    // Tries again after the back-off while retries are left and wanted;
    // otherwise the download fails with `why`.
    void retryOrFail(const fw::Status& why,
                     std::optional<std::chrono::milliseconds> retryAfter = std::nullopt);
    // The part's bytes are of no use (a 416, a range that does not fit):
    // deleted, the part kept claimed for the next attempt.
    void dropKeptBytes();
    // Remembers the response's validator beside a resumable part when the
    // server can serve ranges of this body; forgets it otherwise.
    void recordValidator(const fw::HttpResponse& response);
    // Ends the download as failed: the part goes, unless it is resumable
    // with a validator; then fail().
    void giveUp(const fw::Status& why);

    // Logs the failure (a local error under "ShellLoader", then the line
    // "ShellLoader : Failed" that names a transfer's error), then
    // reportFailure().
    void fail(const fw::Status& why);
    // Streams the body to partPath after its first `kept` bytes and
    // computes digest (and sha256 when wanted) over all. A transfer that breaks off is a Network
    // failure; the others are local.
    fw::Status writeBody(fw::HttpInputStream& body, std::int64_t kept);

    // The URL as the caller built it, on its own host.
    std::string url_;
    RetryPolicy policy_ = RetryPolicy::fromSettings();
    // Retries made so far.
    int retries_ = 0;
    // The host of the current attempt (DownloadHosts).
    std::size_t host_ = 0;
    bool resumable_ = false;
    // The byte the current attempt asked to start from; 0 for the whole body.
    std::int64_t rangeStart_ = 0;
};

// A download of one pass of the boot: it posts its results to `session_`
// under `pass_`, and is no longer wanted (no retry) once a restart has begun
// another pass.
class PassLoader : public ShellLoader {
  protected:
    PassLoader(std::string filePath, std::shared_ptr<BootSession> session, std::uint64_t pass);
    PassLoader(std::string filePath, std::string storedPath, std::shared_ptr<BootSession> session,
               std::uint64_t pass);

    bool stillWanted() const override;

    const std::shared_ptr<BootSession> session_;
    const std::uint64_t pass_;
};
