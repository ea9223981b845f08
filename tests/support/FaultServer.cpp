/*
 * Serves loopback HTTP connections, each on a thread of its own. The accept thread blocks in poll
 * on both the listener and a self-pipe, and stop() writes to the pipe to wake it. stop() then
 * shuts down the open sockets and joins the serve threads. Each serve thread reads the request
 * head, calls the shared handler unless the server is stopping, and closes the socket; sockets_
 * and threads_ are shared under mutex_.
 */
#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include "tests/support/Loopback.h"

namespace krtest {

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
    int pipeFds[2];
    // The pipe is the only way stop() can wake an accept loop that polls with no time-out.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    const LoopbackListener listener = listenOnLoopback(64);
    if (listener.fd < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = listener.fd;
    port_ = listener.port;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
    stop();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string FaultServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void FaultServer::stop() {
    if (stopping_.exchange(true)) return;
    const char byte = 1;
    // The byte is never read, so the pipe stays readable and every later poll on it returns at
    // once.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Wake handlers blocked on their peer.
        for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
}

void FaultServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0 || stopping_) return;
        const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(s);
        threads_.emplace_back([this, s] { serve(s); });
    }
}

void FaultServer::serve(int socket) {
    std::string request;
    char buffer[4096];
    // Stops at the blank line that ends the head, once 65536 bytes or more have arrived, or when
    // the peer closes or errors; the head may then be partial.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // Once the server is stopping, the handler is skipped and the connection is just closed.
    if (!stopping_) handler_(*this, socket, request);
    // Remove it before closing, so stop() never shuts down a reused number.
    {
        std::lock_guard lock(mutex_);
        std::erase(sockets_, socket);
    }
    ::close(socket);
}

void FaultServer::waitForStop() {
    // Rechecks stopping_ at least every 100 ms; after stop() the unread wake byte makes each poll
    // return at once.
    while (!stopping_) {
        pollfd fd{wakeRead_, POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
}

bool FaultServer::sendAll(int socket, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FaultServer::okHeaders(std::size_t length) {
    // okHeaders(5) gives a 200 with Content-Length: 5 and Connection: close.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

FaultServer::Handler FaultServer::cutOff(std::string headers, std::string body, std::size_t sent) {
    return [headers = std::move(headers), body = std::move(body), sent](FaultServer&, int socket,
                                                                       const std::string&) {
        // substr clamps the count, so if `sent` is larger than the body, the whole body is sent.
        sendAll(socket, headers + body.substr(0, sent));
    };
}

FaultServer::Handler FaultServer::silent() {
    // The socket stays unanswered until stop() sets stopping_; then serve() closes it.
    return [](FaultServer& server, int, const std::string&) { server.waitForStop(); };
}

FaultServer::Handler FaultServer::reply(std::string text) {
    return [text = std::move(text)](FaultServer&, int socket, const std::string&) {
        sendAll(socket, text);
    };
}

}  // namespace krtest
