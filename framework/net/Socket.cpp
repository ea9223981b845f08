/*
 * Opens client TCP connections and runs blocking reads and writes on them. connect() resolves the
 * host, then for each resolved address in turn creates a socket, applies the hints and connects
 * under one deadline shared by all addresses, keeping the first socket that connects. Reads and
 * writes bracket their system call with beginCall() and endCall(), which count the calls using the
 * descriptor under the mutex. dispose() shuts the connection down at once but closes the
 * descriptor only when no call is in progress; otherwise the last endCall() closes it, so the
 * descriptor number is never released while a recv or send still uses it.
 */
#include "framework/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "framework/core/ThreadAnnotations.h"

namespace fw {
namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

// Turns a setsockopt failure into a Network status that names the option and the system's reason,
// as "cannot set SO_SNDBUF: ...".
Status setOption(int fd, int level, int name, const void* value, socklen_t size, const char* what) {
    if (setsockopt(fd, level, name, value, size) == 0) return Status::ok();
    return Status::failure(ErrorKind::Network,
                           std::string("cannot set ") + what + ": " + errorText(errno));
}

Status setIntOption(int fd, int level, int name, int value, const char* what) {
    return setOption(fd, level, name, &value, sizeof value, what);
}

// Splits milliseconds into the form SO_RCVTIMEO and SO_SNDTIMEO take: 2500 gives 2 s and 500000
// µs.
timeval timevalOf(int milliseconds) {
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return value;
}

// Runs before connecting, so the buffer sizes are in place for the handshake. Any failing option
// makes connect() close this socket and try the next address.
Status applyHints(int fd, int family, const SocketHints& hints) {
    KR_TRY(setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, hints.tcpNoDelay ? 1 : 0, "TCP_NODELAY"));
    KR_TRY(setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, hints.keepAlive ? 1 : 0, "SO_KEEPALIVE"));
    if (hints.sendBufferSize > 0) {
        KR_TRY(setIntOption(fd, SOL_SOCKET, SO_SNDBUF, hints.sendBufferSize, "SO_SNDBUF"));
    }
    if (hints.receiveBufferSize > 0) {
        KR_TRY(setIntOption(fd, SOL_SOCKET, SO_RCVBUF, hints.receiveBufferSize, "SO_RCVBUF"));
    }
    KR_TRY(family == AF_INET6
               ? setIntOption(fd, IPPROTO_IPV6, IPV6_TCLASS, hints.trafficClass, "IPV6_TCLASS")
               : setIntOption(fd, IPPROTO_IP, IP_TOS, hints.trafficClass, "IP_TOS"));
    // SO_LINGER is set even when lingering is off, with a duration of 0.
    linger lingerValue{};
    lingerValue.l_onoff = hints.linger ? 1 : 0;
    lingerValue.l_linger = hints.linger ? hints.lingerDuration : 0;
    KR_TRY(setOption(fd, SOL_SOCKET, SO_LINGER, &lingerValue, sizeof lingerValue, "SO_LINGER"));
    // With a read time-out, recv fails with EAGAIN after that long, which Input::read reports as
    // "Read timed out".
    if (hints.socketTimeout > 0) {
        const timeval timeout = timevalOf(hints.socketTimeout);
        KR_TRY(setOption(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout, "SO_RCVTIMEO"));
    }
    if (hints.writeTimeout > 0) {
        const timeval timeout = timevalOf(hints.writeTimeout);
        KR_TRY(setOption(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout, "SO_SNDTIMEO"));
    }
    return Status::ok();
}

std::string addressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return std::string("[") + host + "]:" + std::to_string(port);
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

// Connects `fd` (blocking mode) to `address`, waiting until `deadline`
// (none when `deadline` is empty).
Status connectWithin(int fd, const addrinfo& address, std::optional<Clock::time_point> deadline) {
    // The socket is non-blocking only during the handshake, so that connect() returns EINPROGRESS
    // and poll can bound the wait; the original flags are restored at the end so the streams
    // block.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return Status::failure(ErrorKind::Network,
                               "cannot make the socket non-blocking: " + errorText(errno));
    }
    // An immediate success skips the wait and goes straight to restoring the flags.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return Status::failure(ErrorKind::Network, errorText(errno));
        // Writability signals that the handshake ended, with or without success. The wait is
        // recomputed from the deadline on each pass, so an EINTR does not extend it; with no
        // deadline poll gets -1 and waits without limit.
        for (;;) {
            int waitMs = -1;
            if (deadline) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0)
                    return Status::failure(ErrorKind::Network, "connect timed out");
                waitMs = static_cast<int>(left.count());
            }
            pollfd entry{fd, POLLOUT, 0};
            const int ready = poll(&entry, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Status::failure(ErrorKind::Network, errorText(errno));
            if (ready == 0) return Status::failure(ErrorKind::Network, "connect timed out");
            break;
        }
        // SO_ERROR holds the handshake's outcome, such as ECONNREFUSED, which poll's readiness
        // alone does not tell.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) return Status::failure(ErrorKind::Network, errorText(error));
    }
    if (fcntl(fd, F_SETFL, flags) < 0) {
        return Status::failure(ErrorKind::Network,
                               "cannot make the socket blocking: " + errorText(errno));
    }
    return Status::ok();
}

}  // namespace

Result<std::unique_ptr<Socket>> Socket::connect(const std::string& host, int port,
                                                const SocketHints& hints) {
    // Ports outside 0..65535 are refused before any lookup.
    if (port < 0 || port > 65535) {
        return Status::failure(ErrorKind::Invalid, "port out of range: " + std::to_string(port));
    }
    addrinfo query{};
    query.ai_family = AF_UNSPEC;
    query.ai_socktype = SOCK_STREAM;
    // The service is the port's decimal text, so AI_NUMERICSERV skips any service-name lookup.
    query.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &query, &found); error != 0) {
        return Status::failure(ErrorKind::Network,
                               "unknown host " + host + ": " + gai_strerror(error));
    }
    // Owns the address list, so every return below frees it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    // One deadline covers every address: with connectTimeout 5000, if the first address uses 4000
    // ms before failing, the next has 1000 ms left.
    std::optional<Clock::time_point> deadline;
    if (hints.connectTimeout > 0) {
        deadline = Clock::now() + std::chrono::milliseconds(hints.connectTimeout);
    }
    // Returned as it is only when the list holds no address; each failed address replaces it, so
    // the caller sees the last address tried and its reason.
    Status lastFailure = Status::failure(ErrorKind::Network, "no address for " + host);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            lastFailure = Status::failure(ErrorKind::Network, errorText(errno));
            continue;
        }
        Status status = applyHints(fd, address->ai_family, hints);
        if (status) status = connectWithin(fd, *address, deadline);
        if (status) {
            // The constructor is private, so new is used instead of std::make_unique; the Socket
            // takes over the descriptor.
            return std::unique_ptr<Socket>(new Socket(fd, addressText(address->ai_addr)));
        }
        ::close(fd);
        lastFailure = Status::failure(ErrorKind::Network,
                                      addressText(address->ai_addr) + ": " + status.message());
    }
    return lastFailure;
}

Socket::Socket(int fd, std::string remoteAddress)
    : remoteAddress_(std::move(remoteAddress)), fd_(fd) {}

Socket::~Socket() {
    dispose();
    // No call can be in progress on a socket that is being destroyed, so
    // dispose() closed the descriptor.
}

bool Socket::isConnected() const {
    fw::MutexLock lock(mutex_);
    return !disposed_;
}

int Socket::nativeHandle() const {
    fw::MutexLock lock(mutex_);
    return disposed_ ? -1 : fd_;
}

void Socket::dispose() {
    fw::MutexLock lock(mutex_);
    if (disposed_) return;
    disposed_ = true;
    // Wakes reads and writes blocked in other threads.
    ::shutdown(fd_, SHUT_RDWR);
    // The mutex is held through shutdown and close, so beginCall() cannot register a call in
    // between; when calls are in progress the close is left to the last endCall().
    if (activeCalls_ == 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The returned descriptor stays open until the matching endCall(), even if dispose() runs
// meanwhile, so its number cannot be reused for another file during the call.
int Socket::beginCall() {
    fw::MutexLock lock(mutex_);
    if (disposed_) return -1;
    ++activeCalls_;
    return fd_;
}

void Socket::endCall() {
    fw::MutexLock lock(mutex_);
    // Only the last call to finish after dispose() closes, so between them dispose() and endCall()
    // close the descriptor once.
    if (--activeCalls_ == 0 && disposed_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<std::size_t> Socket::Input::read(std::span<std::uint8_t> buffer) {
    // An empty buffer returns 0 without a system call, the same value as the end of the stream.
    if (buffer.empty()) return std::size_t{0};
    const int fd = socket_.beginCall();
    if (fd < 0) return Status::failure(ErrorKind::Network, "Socket closed");
    ssize_t count;
    do {
        count = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (count < 0 && errno == EINTR);
    // errno is saved before endCall(), whose close() may change it.
    const int error = errno;
    socket_.endCall();
    // A shutdown by dispose() shows as the end of the stream: report it as
    // the failure it is.
    if (count <= 0 && !socket_.isConnected())
        return Status::failure(ErrorKind::Network, "Socket closed");
    if (count < 0) {
        // EAGAIN here comes from the SO_RCVTIMEO that a positive socketTimeout set.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return Status::failure(ErrorKind::Network, "Read timed out");
        return Status::failure(ErrorKind::Network, errorText(error));
    }
    return static_cast<std::size_t>(count);
}

Status Socket::Output::write(std::span<const std::uint8_t> data) {
    const int fd = socket_.beginCall();
    if (fd < 0) return Status::failure(ErrorKind::Network, "Socket closed");
    Status status = Status::ok();
    std::size_t written = 0;
    // send may take only part of the data, so the loop resumes from `written` until every byte is
    // taken; MSG_NOSIGNAL makes a peer that has closed give an EPIPE failure instead of a SIGPIPE.
    while (written < data.size()) {
        const ssize_t count =
            ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // With a write time-out, send() gives up after that long without
            // taking a byte.
            status = errno == EAGAIN || errno == EWOULDBLOCK
                         ? Status::failure(ErrorKind::Network, "Write timed out")
                         : Status::failure(ErrorKind::Network, errorText(errno));
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    socket_.endCall();
    // A failure caused by dispose() shutting the socket down is reported as "Socket closed" rather
    // than the system's text; a write that completed stays ok even if dispose() ran afterwards.
    if (!status && !socket_.isConnected())
        return Status::failure(ErrorKind::Network, "Socket closed");
    return status;
}

}  // namespace fw
