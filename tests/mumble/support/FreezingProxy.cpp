/*
 * A TCP relay on loopback. It accepts connections on its own port, opens a matching connection to
 * serverPort_, and copies bytes both ways on a background thread. start opens the listener and
 * starts run, which polls the listener and every pair with a 50 ms timeout and closes both sockets
 * of a pair once either side ends or a send fails. run re-reads stop_ and frozen_ on every pass.
 * While frozen, only the listener is polled, so established connections stall without closing. The
 * destructor sets stop_, joins the thread and then closes the listener.
 */
#include "tests/mumble/support/FreezingProxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>
#include "tests/support/Loopback.h"

namespace krtest {
namespace {

// Returns a connected socket, or -1 after closing the socket when connect fails.
int connectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Copies what `from` has to `to`; false when `from` ended or `to` failed.
bool forward(int from, int to) {
    // Each call does one recv of up to 16 KiB. The send loop repeats on partial writes so no
    // received byte is dropped.
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t written =
            ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (written <= 0) return false;
        sent += written;
    }
    return true;
}

}  // namespace

FreezingProxy::~FreezingProxy() {
    // run sees stop_ within one poll timeout. The join comes before close so the thread never
    // polls a closed listener.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

bool FreezingProxy::start() {
    const krtest::LoopbackListener listener = krtest::listenOnLoopback(8);
    if (listener.fd < 0) return false;
    listener_ = listener.fd;
    port_ = listener.port;
    // The thread starts only after listener_ and port_ are set.
    thread_ = std::thread([this] { run(); });
    return true;
}

void FreezingProxy::run() {
    struct Pair {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    while (!stop_) {
        // Frozen, the connections are not even polled: their data waits in
        // the kernel's buffers, and a hang-up goes unseen.
        const bool frozen = frozen_;
        // New connections are still accepted while frozen, but they are not relayed until the
        // proxy thaws.
        const std::size_t polled = frozen ? 0 : pairs.size();
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (std::size_t i = 0; i < polled; ++i) {
            fds.push_back({pairs[i].client, POLLIN, 0});
            fds.push_back({pairs[i].server, POLLIN, 0});
        }
        // A timeout or poll error starts the pass again, which re-reads stop_ and frozen_.
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < polled; ++i) {
            bool open = true;
            // fds[0] is the listener, and pair i sits at 1+2i (client) and 2+2i (server). Any
            // revents, hang-ups included, leads to forward, which returns false when recv ends.
            if (fds[1 + 2 * i].revents != 0) open = forward(pairs[i].client, pairs[i].server);
            if (open && fds[2 + 2 * i].revents != 0)
                open = forward(pairs[i].server, pairs[i].client);
            if (!open) {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
                // Closed pairs are only marked here and erased after the loop, so indices stay
                // aligned with fds.
                pairs[i] = {-1, -1};
            }
        }
        std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A client is kept only if the server connection succeeds. Otherwise it is closed at
            // once.
            const int server = client >= 0 ? connectToLoopback(serverPort_) : -1;
            if (server >= 0) {
                pairs.push_back({client, server});
            } else if (client >= 0) {
                ::close(client);
            }
        }
    }
    // Pairs still open when run ends are closed here.
    for (const auto& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

}  // namespace krtest
