/*
 * Relays loopback TCP connections to targetPort_ and injects faults. The constructor opens the
 * listener and starts acceptLoop, which resets the first resetFirst arrivals and gives each later
 * one its own relay thread. relay() copies bytes both ways until the server has sent
 * cutAfterBytes, then resets both sockets of the first connection to cross that limit. Every loop
 * polls stopping_ at kPollMs intervals.
 */
#include "tests/support/CutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include "tests/support/Loopback.h"

namespace krtest {
namespace {

constexpr int kPollMs = 50;

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// Closes with a reset instead of an orderly end.
void reset(int socket) {
    // With linger on and a zero time-out, close() drops any unsent data and sends a reset instead
    // of a FIN.
    linger hard{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(socket);
}

bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL stops a departed peer from raising SIGPIPE; the failure comes back as a
        // false return.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CutProxy::CutProxy(int targetPort, CutProxyOptions options)
    : targetPort_(targetPort), options_(options) {
    const LoopbackListener listener = listenOnLoopback(64);
    if (listener.fd < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = listener.fd;
    port_ = listener.port;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

CutProxy::~CutProxy() {
    stop();
}

void CutProxy::stop() {
    if (stopping_.exchange(true)) return;
    // The accept thread is joined first: once it has ended, no relay thread can be added, so the
    // list swapped out below is complete.
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
}

void CutProxy::acceptLoop() {
    while (!stopping_) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, kPollMs) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counts every accepted connection, reset ones included; with resetFirst = 2 the first two
        // are reset and the third is relayed.
        if (++connections_ <= options_.resetFirst) {
            reset(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, client] { relay(client); });
    }
}

void CutProxy::relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(targetPort_);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (server >= 0) ::close(server);
        reset(client);
        return;
    }
    std::size_t fromServer = 0;
    char buffer[16384];
    bool open = true;
    while (open && !stopping_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, kPollMs) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (fds[i].revents == 0) continue;
            const int from = fds[i].fd;
            const int to = i == 0 ? server : client;
            std::size_t want = sizeof buffer;
            const bool cutting = i == 1 && options_.cutAfterBytes > 0 && !cut_;
            // Reads at most one byte past the limit, so the cut falls right after it: with
            // cutAfterBytes 30000, reads of 16384 and then 13617 bring fromServer to 30001.
            if (cutting) want = std::min(want, options_.cutAfterBytes + 1 - fromServer);
            const ssize_t n = ::recv(from, buffer, want, 0);
            if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) {
                open = false;
                break;
            }
            if (i == 1) fromServer += static_cast<std::size_t>(n);
            // The exchange means only one connection does the cut, even if several cross the limit
            // together.
            if (cutting && fromServer > options_.cutAfterBytes && !cut_.exchange(true)) {
                reset(client);
                reset(server);
                return;
            }
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace krtest
