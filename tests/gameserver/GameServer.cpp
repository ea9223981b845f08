#include "tests/gameserver/GameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <thread>

#include "tests/gameserver/TestKeys.h"

namespace krtest {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0, so a passed deadline makes poll return at once instead of waiting forever on a
// negative value.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Retries after a signal with the time that is still left. It returns false both on time-out and
// on a poll error.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

// The length is written independently of the body's size, so tests can declare lengths that are
// longer, negative or too large. The cast to uint32 writes a negative value in two's complement,
// so -1 becomes FF FF FF FF.
std::vector<std::uint8_t> frameBytes(std::uint8_t flag, std::int32_t length,
                                     std::span<const std::uint8_t> body) {
    const auto size = static_cast<std::uint32_t>(length);
    const std::uint8_t header[] = {'K', 'R', '1', '.', '0', '0', ' ', flag,
                                   static_cast<std::uint8_t>(size >> 24),
                                   static_cast<std::uint8_t>(size >> 16),
                                   static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size)};
    // Sized once and filled: growing a vector made of the header by the
    // body makes GCC 12 at -O3 warn wrongly (-Warray-bounds).
    std::vector<std::uint8_t> frame(sizeof header + body.size());
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(body.begin(), body.end(), frame.begin() + sizeof header);
    return frame;
}

// For an encrypted frame, the declared length is the ciphertext's size, not the JSON's.
std::vector<std::uint8_t> jsonFrame(std::string_view json, std::uint8_t flag) {
    std::vector<std::uint8_t> body = bytesOf(json);
    if (flag != 0) body = encryptWithTestKeys(body);
    return frameBytes(flag, static_cast<std::int32_t>(body.size()), body);
}

// Polls every millisecond. The condition is checked once more after the deadline has passed before
// false is returned.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the caller can bind that port.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string GameServer::Frame::text() const {
    return flag != 0 ? textOf(decryptWithTestKeys(body)) : textOf(body);
}

// A bind or listen failure marks the current test as failed but does not throw. port_ is still
// read back afterwards.
GameServer::GameServer(int receiveBufferSize) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listener, before listen(), so that the accepted connections
    // start with it (and announce a window to match).
    if (receiveBufferSize > 0) {
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize,
                     sizeof receiveBufferSize);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
        ADD_FAILURE_AT(__FILE__, __LINE__);
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
}

GameServer::~GameServer() {
    closeClient();
    if (listener_ >= 0) ::close(listener_);
}

// Any earlier connection is closed first. The method returns false if no client arrives before the
// time-out.
bool GameServer::acceptClient(std::chrono::milliseconds timeout) {
    closeClient();
    if (!waitReadable(listener_, Clock::now() + timeout)) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool GameServer::sendBytes(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of SIGPIPE.
        // Partial sends continue from the new offset.
        const ssize_t count = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool GameServer::sendPieces(std::span<const std::uint8_t> bytes,
                            const std::vector<std::size_t>& sizes, std::chrono::milliseconds pause) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size() && at < bytes.size(); ++i) {
        // The last listed size is ignored and takes all the remaining bytes. For example, 20 bytes
        // with sizes {5, 3} go out as 5 and then 15.
        const std::size_t size = i + 1 == sizes.size() ? bytes.size() - at
                                                       : std::min(sizes[i], bytes.size() - at);
        if (!sendBytes(bytes.subspan(at, size))) return false;
        at += size;
        std::this_thread::sleep_for(pause);
    }
    // Sends whatever is left if the list of sizes is empty, so an empty list sends everything in
    // one piece.
    return at == bytes.size() || sendBytes(bytes.subspan(at));
}

bool GameServer::sendJson(std::string_view json, std::uint8_t flag) {
    return sendBytes(jsonFrame(json, flag));
}

std::optional<std::vector<std::uint8_t>> GameServer::readExactly(std::size_t size,
                                                                 std::chrono::milliseconds timeout) {
    // One deadline covers all the partial reads. A size of 0 returns an empty vector without
    // waiting.
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> bytes(size);
    std::size_t got = 0;
    while (got < size) {
        if (!waitReadable(client_, deadline)) return std::nullopt;
        const ssize_t count = ::recv(client_, bytes.data() + got, size - got, 0);
        if (count < 0 && errno == EINTR) continue;
        // recv returning 0 means the peer closed the connection before all bytes arrived.
        if (count <= 0) return std::nullopt;
        got += static_cast<std::size_t>(count);
    }
    return bytes;
}

std::optional<GameServer::Frame> GameServer::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The header gets the whole time-out, and the body gets only what remains of it.
    auto header = readExactly(12, timeout);
    if (!header) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{(*header)[8]} << 24) |
                                 (std::uint32_t{(*header)[9]} << 16) |
                                 (std::uint32_t{(*header)[10]} << 8) | (*header)[11];
    // Bytes that do not start with "KR1.00 " are not a frame, and nothing after them is read.
    if (std::string(header->begin(), header->begin() + 7) != "KR1.00 ") return std::nullopt;
    auto body = readExactly(length, std::chrono::milliseconds(remainingMs(deadline)));
    if (!body) return std::nullopt;
    return Frame{(*header)[7], std::move(*body)};
}

void GameServer::closeClient() {
    if (client_ >= 0) ::close(client_);
    // Reset to -1, so later calls and the destructor do not close the descriptor again.
    client_ = -1;
}

}  // namespace krtest
