/*
 * Accepts one TLS client on a loopback listener on a background thread, decodes its control frames
 * until an Authenticate message parses, and hands the captured fields to waiting test threads
 * through a mutex and condition variable. start must succeed before waitForAuthenticate can ever
 * return a value. The destructor sets stop_ and joins the thread before closing the listener.
 * Everything serve does is bounded by a 15-second wait counted from when serve begins.
 */
#include "tests/voice/support/AuthenticateCapture.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ControlFrame.h"
#include "Mumble.pb.h"
#include "tests/support/Loopback.h"

namespace krtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kClientWait = std::chrono::seconds(15);

bool readable(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Polls in slices of at most 100 ms so the caller can recheck stop_ between slices. For
    // example, with 2500 ms left it waits 100 ms and returns false if nothing arrived. A failed
    // poll also counts as not readable.
    return ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0;
}

}  // namespace

AuthenticateCapture::~AuthenticateCapture() {
    stop_ = true;
    // Joining before closing the listener means serve never polls or accepts on a descriptor that
    // is already closed.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

bool AuthenticateCapture::start(const std::string& certificateFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // On any setup failure the context is freed here. On success, ownership passes to the
        // thread, which frees it once serve returns.
        SSL_CTX_free(context);
        return false;
    }
    const krtest::LoopbackListener listener = krtest::listenOnLoopback(4);
    if (listener.fd < 0) {
        SSL_CTX_free(context);
        return false;
    }
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, context] {
        serve(context);
        SSL_CTX_free(context);
    });
    return true;
}

void AuthenticateCapture::serve(void* rawContext) {
    auto* context = static_cast<SSL_CTX*>(rawContext);
    const auto deadline = Clock::now() + kClientWait;
    while (!stop_ && !readable(listener_, deadline)) {
        if (Clock::now() >= deadline) return;
    }
    if (stop_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    timeval timeout{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        mumble::detail::FrameReader reader;
        char buffer[4096];
        while (!stop_ && Clock::now() < deadline) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                // A read that timed out surfaces as SSL_ERROR_SYSCALL with EAGAIN and is retried.
                // Any other error or a closed connection ends the read loop.
                if (SSL_get_error(ssl, n) == SSL_ERROR_SYSCALL && errno == EAGAIN) continue;
                break;
            }
            reader.append(buffer, static_cast<std::size_t>(n));
            mumble::detail::Frame frame;
            bool done = false;
            while (reader.next(frame) == mumble::detail::FrameReader::Status::Frame) {
                // Frames of other types and payloads that fail to parse are skipped without ending
                // the session.
                if (frame.type != static_cast<std::uint16_t>(mumble::detail::MessageType::Authenticate)) continue;
                mumble::wire::Authenticate message;
                if (!message.ParseFromString(frame.payload)) continue;
                CapturedAuthenticate captured;
                captured.username = message.username();
                // Setting the password only when the field is present keeps an absent password
                // distinct from an empty one.
                if (message.has_password()) captured.password = message.password();
                captured.tokens.assign(message.tokens().begin(), message.tokens().end());
                captured.opus = message.opus();
                {
                    std::lock_guard lock(mutex_);
                    captured_ = std::move(captured);
                }
                arrived_.notify_all();
                done = true;
            }
            // Reading stops after the chunk that held an Authenticate has been processed. A failed
            // handshake skips straight to freeing the SSL object and closing the client.
            if (done) break;
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(client);
}

std::optional<CapturedAuthenticate> AuthenticateCapture::waitForAuthenticate(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns whatever is captured once the wait ends, so a timeout yields an empty optional. The
    // copy is taken while the lock is held.
    arrived_.wait_for(lock, timeout, [this] { return captured_.has_value(); });
    return captured_;
}

}  // namespace krtest
