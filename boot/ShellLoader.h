// The boot's download primitive: one GET request whose body is written to
// one local file.
//
// The target is storedPath: by default `filePath` with every "%20" replaced
// by a space, or a path the caller has already checked. The body is
// streamed in 1024-byte pieces to a temporary file beside the target
// (storedPath + ".part<n>") while its MD5 is computed, on the HTTP listener
// thread; doPostResponse() then posts a result, and the render thread
// decides whether the temporary file replaces the target. So a half-written or unverified body never sits under the target's
// name. A status other than 200, a transfer that breaks off and a write
// error all end in fail() with a status of their kind (Network for the
// first two; Io, NoSpace or Crypto for local errors), and the temporary file
// is removed.
//
// Derived loaders send their request from a static create(): constructing
// one sends its request, and a loader serves that one request.
//
// Requests are built by RequestSettings (User-Agent, time-out). A loader
// reports its outcome through what its derived class posts, never to the
// loading screen directly.
//
// Threads: the callbacks run on the HTTP client's listener threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Result.h"
#include "framework/net/Http.h"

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

    // Sends GET `url` (RequestSettings::get) with this loader as listener.
    void send(const std::string& url);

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
    // A body longer than this is refused (kind Invalid) as soon as it passes
    // it; none when negative.
    std::int64_t maxBodyBytes = -1;

  private:
    // Logs the failure (a local error under "ShellLoader", then the line
    // "ShellLoader : Failed" that names a transfer's error), then
    // reportFailure().
    void fail(const fw::Status& why);
    // Streams the body to partPath and computes digest. A transfer that
    // breaks off is a Network failure; the others are local.
    fw::Status writeBody(fw::HttpInputStream& body);
};
