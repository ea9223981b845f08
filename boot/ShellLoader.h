// The boot's download primitive: one GET request whose body is written to
// one local file.
//
// The target is `filePath` with every "%20" replaced by a space
// (storedPath). The body is streamed in 1024-byte pieces to a temporary file
// beside the target (storedPath + ".part<n>") while its MD5 is computed, on
// the HTTP listener thread; doPostResponse() then decides, on the render
// thread through a posted task, whether the temporary file replaces the
// target. So a half-written or unverified body never sits under the target's
// name. A status other than 200, a transfer that breaks off and a write
// error all end in failed(), and the temporary file is removed.
//
// Derived loaders send their request from a static create(): constructing
// one sends its request, and a loader serves that one request.
//
// Threads: the callbacks run on the HTTP client's listener threads.
#pragma once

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
    void failed(const std::string& error) override;
    void cancelled() override {}

protected:
    // Raises the log level to debug, like the rest of the boot.
    explicit ShellLoader(std::string filePath);

    // Sends GET `url` with the User-Agent header and the boot's time-out,
    // with this loader as listener.
    void send(const std::string& url);

    // Called on the listener thread once the whole body is in partPath and
    // digest holds its MD5. The base does nothing.
    virtual void doPostResponse() {}

    // Removes the temporary file, if any. Any thread.
    static void removePart(const std::string& path);

    // Set before doPostResponse().
    std::string partPath;
    // The body's MD5, 32 lowercase hexadecimal digits.
    std::string digest;

private:
    // Streams the body to partPath and computes digest. `transferFailed`
    // tells a broken transfer from a local write error.
    fw::Status writeBody(fw::HttpInputStream& body, bool& transferFailed);
};
