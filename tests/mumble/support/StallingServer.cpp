/*
 * Serves one client that never gets a login. start() loads the certificate and key into an
 * SSL_CTX, opens a loopback listener and hands the context to a thread that runs serve() and then
 * frees the context. serve() waits for one connection and does the TLS handshake unless the mode
 * is BeforeTls. In MidFrame mode it writes part of a frame. It then reads and drops input until
 * the client leaves, stop_ is set or kClientWait passes. The destructor sets stop_ and joins that
 * thread.
 */
#include "tests/mumble/support/StallingServer.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include "tests/support/Loopback.h"

namespace krtest {
namespace {

using Clock = std::chrono::steady_clock;
// The longest the stand-in keeps a client: well past any test's time-out.
constexpr auto kClientWait = std::chrono::seconds(30);

// Waits up to 100 ms for `fd` to become readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
}

}  // namespace

StallingServer::~StallingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

bool StallingServer::start(const std::string& certificateFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // SSL_CTX_free accepts a null pointer, so one cleanup covers a failed SSL_CTX_new as well.
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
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

void StallingServer::serve(void* rawContext) {
    const auto deadline = Clock::now() + kClientWait;
    // Polls the listener in 100 ms steps so stop_ and the deadline are rechecked. This one
    // deadline bounds the whole client, not each phase.
    while (!stop_ && Clock::now() < deadline && !readable(listener_)) {
    }
    if (stop_ || Clock::now() >= deadline) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    SSL* ssl = nullptr;
    if (stall_ != Stall::BeforeTls) {
        // The 5 s receive time-out stops SSL_accept from waiting forever on a client that never
        // sends its hello. It also bounds each later read.
        timeval timeout{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ssl = SSL_new(static_cast<SSL_CTX*>(rawContext));
        SSL_set_fd(ssl, client);
        // After a failed handshake, ssl is null and the connection is held as plain TCP.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    if (ssl != nullptr && stall_ == Stall::MidFrame) {
        // A ChannelState frame (type 7) announcing 64 bytes, of which 10 come.
        const unsigned char start[] = {0, 7, 0, 0, 0, 64, 8, 0, 26, 3, 'R', 'e', 'd', 40, 1, 2};
        SSL_write(ssl, start, sizeof start);
    }
    // Keep the connection open, dropping what the client sends.
    char buffer[4096];
    while (!stop_ && Clock::now() < deadline) {
        if (!readable(client)) continue;
        errno = 0;
        const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                     : static_cast<int>(::recv(client, buffer, sizeof buffer, 0));
        // Data is dropped and reading goes on. Otherwise only a would-block result continues; any
        // other result, including a closed peer, ends the hold.
        if (n > 0) continue;
        const bool again =
            ssl != nullptr ? SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ : errno == EAGAIN;
        if (!again) break;
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::close(client);
}

}  // namespace krtest
