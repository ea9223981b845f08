// The control channel's transport: a TCP connection with TLS, non-blocking
// once open. Used only by the connection's thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mumble/Certificate.h"
#include "mumble/Error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace mumble::detail {

struct TlsOptions {
    bool verify = true;
    std::string caFile;
    std::vector<Certificate> clientChain;
    std::chrono::milliseconds timeout{10000};  // for TCP connect and handshake together
};

class TlsTransport {
public:
    enum class IoStatus { Ok, WouldBlock, Closed, Failed };

    // Sets up the TLS library and the trust store of the system's CAs on a
    // thread of its own, joined at exit. Any thread.
    static void prepare();

    TlsTransport() = default;
    ~TlsTransport();
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // Resolves `host`, connects and completes the handshake. Returns none on
    // success. Gives up early, with an error, once `stop` is set (the caller
    // wakes the wait by making `wakeFd` readable).
    std::optional<Error> open(const std::string& host, std::uint16_t port, const TlsOptions& options, int wakeFd,
                              const std::atomic<bool>& stop);

    // With verification on: whether the server's chain is trusted and names
    // the host; the reason when not.
    bool trusted() const { return trusted_; }
    const std::string& trustProblem() const { return trustProblem_; }
    std::vector<Certificate> peerChain() const;

    int fd() const { return fd_; }
    const sockaddr_storage& peerAddress() const { return peer_; }
    socklen_t peerAddressLength() const { return peerLength_; }

    // Appends what can be read now to `out`.
    IoStatus read(std::string& out);
    // Writes from the front of `buffer`, erasing what was written.
    IoStatus write(std::string& buffer);
    // True when the last read or write needs the socket to become writable.
    bool wantsWritable() const { return wantsWritable_; }
    const std::string& lastError() const { return lastError_; }

    // Sends close_notify (best effort) and closes the socket.
    void close();

private:
    std::optional<Error> connectTcp(const std::string& host, std::uint16_t port,
                                    std::chrono::steady_clock::time_point deadline, int wakeFd,
                                    const std::atomic<bool>& stop);
    std::optional<Error> handshake(const std::string& host, const TlsOptions& options,
                                   std::chrono::steady_clock::time_point deadline, int wakeFd,
                                   const std::atomic<bool>& stop);
    IoStatus failure(int result);

    int fd_ = -1;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    bool trusted_ = false;
    std::string trustProblem_;
    bool wantsWritable_ = false;
    std::string lastError_;
};

// Waits until `fd` is ready for `events`, `wakeFd` is readable, or the
// deadline passes. Returns the poll revents of `fd` (0 on time-out or wake).
short waitFor(int fd, short events, int wakeFd, std::chrono::steady_clock::time_point deadline);

}  // namespace mumble::detail
