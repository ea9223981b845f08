// The link proxy between a client socket and a small server on loopback.
// The server reads one command byte: 'D' sends `downloadBytes` and half-closes,
// 'U' reads until the end, 'E' echoes. Every socket has a 5 s time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/mobile/LinkProxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time as fractional seconds.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With these time-outs, a proxy that stops forwarding makes recv and send fail after 5 s instead
// of blocking the test.
void setTimeouts(int fd) {
    timeval five{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
}

// Loops because send may take only part of the data.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        // Stops and returns false on an error or a zero-byte send.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Loopback server with one acceptor thread and one worker thread per accepted connection.
class Server {
  public:
    explicit Server(std::size_t downloadBytes) : downloadBytes_(downloadBytes) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // sin_port is left at 0, so bind picks a free port; getsockname then reads it back.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 16), 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Shutdown order: stop and join the acceptor so no new worker is added, then join every
    // worker, then close the listener. A worker ends once its client's stream ends or its 5 s
    // receive time-out expires.
    ~Server() {
        stopping_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& t : workers_) t.join();
        close(listener_);
    }
    int port() const { return port_; }
    std::size_t uploaded() const { return uploaded_.load(); }
    bool sawReset() const { return sawReset_.load(); }

  private:
    // Polls in 50 ms steps so the loop sees stopping_ soon after the destructor sets it.
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped and the loop keeps polling.
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        setTimeouts(fd);
        char command = 0;
        // MSG_WAITALL waits for the command byte. A connection that closes without sending one is
        // just closed.
        if (recv(fd, &command, 1, MSG_WAITALL) == 1) {
            if (command == 'D') {
                const std::vector<char> bytes(downloadBytes_, 'd');
                sendAll(fd, bytes.data(), bytes.size());
                // The half-close lets the client's read loop see the end of the download while the
                // socket still accepts data.
                shutdown(fd, SHUT_WR);
            }
            char buffer[16384];
            // Every command drains the connection until it ends. 'U' counts the bytes, 'E' echoes
            // each chunk back, and 'D' discards them.
            for (;;) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                // Records that the proxy reset the upstream side, which the reset test checks.
                if (n < 0 && errno == ECONNRESET) sawReset_ = true;
                if (n <= 0) break;
                if (command == 'U') uploaded_ += static_cast<std::size_t>(n);
                if (command == 'E' && !sendAll(fd, buffer, static_cast<std::size_t>(n))) break;
            }
        }
        close(fd);
    }

    std::size_t downloadBytes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Atomic because workers add to it while the test thread reads it.
    std::atomic<std::size_t> uploaded_{0};
    std::atomic<bool> sawReset_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;  // guarded by mutex_
};

class LinkProxyTest : public testing::Test {
  protected:
    // The server starts first so its port can be given to the proxy. maxSeconds is fixed at 30 for
    // every test.
    void start(krbench::LinkOptions options, std::size_t downloadBytes = 0) {
        server_ = std::make_unique<Server>(downloadBytes);
        options.upstreamPort = server_->port();
        options.maxSeconds = 30;
        std::string error;
        // On failure, create returns null and the reason is printed with the assertion.
        proxy_ = krbench::LinkProxy::create(options, error);
        ASSERT_NE(proxy_, nullptr) << error;
        // The proxy runs on its own thread until TearDown calls stop.
        runner_ = std::thread([this] { proxy_->run(); });
    }

    // The proxy is stopped and its thread joined before the server is destroyed, because the
    // server's destructor waits for its workers.
    void TearDown() override {
        if (proxy_) {
            proxy_->stop();
            runner_.join();
        }
        server_.reset();
    }

    // A client connected through the proxy that has sent `command`.
    int connectClient(char command) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setTimeouts(fd);
        int one = 1;
        // TCP_NODELAY sends the one-byte command and the one-byte echoes at once, so the
        // round-trip timings are not delayed by batching.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(proxy_->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(sendAll(fd, &command, 1));
        return fd;
    }

    // Reads until the end or an error; `error` gets errno of a failed read.
    static std::size_t readAll(int fd, int* error = nullptr) {
        std::size_t total = 0;
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && error != nullptr) *error = errno;
            if (n <= 0) return total;
            total += static_cast<std::size_t>(n);
        }
    }

    std::unique_ptr<Server> server_;
    std::unique_ptr<krbench::LinkProxy> proxy_;
    std::thread runner_;
};

TEST_F(LinkProxyTest, HoldsTheRateInBothDirectionsAtOnce) {
    constexpr double kBytesPerSecond = 1'000'000;
    constexpr std::size_t kBytes = 1'500'000;
    krbench::LinkOptions options;
    // The proxy takes bits per second: 1,000,000 bytes/s is 8,000,000 bits/s. Each direction's
    // 1,500,000 bytes should then take about 1.5 s.
    options.rateBitsPerSecond = kBytesPerSecond * 8;
    start(options, kBytes);

    double uploadRate = 0;
    std::thread uploader([&] {
        const int fd = connectClient('U');
        const std::vector<char> bytes(kBytes, 'u');
        const auto begin = Clock::now();
        sendAll(fd, bytes.data(), bytes.size());
        shutdown(fd, SHUT_WR);
        // The server closes only after reading to the end, so the measured time covers delivery
        // through the proxy, not just filling local buffers.
        readAll(fd);  // the server closes once it has read everything
        uploadRate = static_cast<double>(kBytes) / secondsSince(begin);
        close(fd);
    });
    const int fd = connectClient('D');
    const auto begin = Clock::now();
    const std::size_t received = readAll(fd);
    const double downloadRate = static_cast<double>(received) / secondsSince(begin);
    close(fd);
    uploader.join();

    EXPECT_EQ(received, kBytes);
    EXPECT_EQ(server_->uploaded(), kBytes);
    // A 15% tolerance accepts 850,000 to 1,150,000 bytes/s, in each direction while the other
    // runs.
    EXPECT_NEAR(downloadRate, kBytesPerSecond, kBytesPerSecond * 0.15);
    EXPECT_NEAR(uploadRate, kBytesPerSecond, kBytesPerSecond * 0.15);
    const krbench::LinkStats stats = proxy_->stats();
    EXPECT_EQ(stats.bytesDown, kBytes);
    EXPECT_EQ(stats.bytesUp, kBytes + 2);  // and the two command bytes
    EXPECT_EQ(stats.connections, 2U);
}

// Two downloads of 750,000 bytes share the one rate: 1,500,000 bytes together should take about
// 1.5 s.
TEST_F(LinkProxyTest, SharesTheRateBetweenConnections) {
    constexpr double kBytesPerSecond = 1'000'000;
    constexpr std::size_t kBytes = 750'000;
    krbench::LinkOptions options;
    options.rateBitsPerSecond = kBytesPerSecond * 8;
    start(options, kBytes);

    const auto begin = Clock::now();
    std::size_t other = 0;
    std::thread second([&] {
        const int fd = connectClient('D');
        other = readAll(fd);
        close(fd);
    });
    const int fd = connectClient('D');
    const std::size_t received = readAll(fd);
    close(fd);
    second.join();
    const double rate = static_cast<double>(received + other) / secondsSince(begin);

    EXPECT_EQ(received, kBytes);
    EXPECT_EQ(other, kBytes);
    EXPECT_NEAR(rate, kBytesPerSecond, kBytesPerSecond * 0.15);
}

// With a 200 ms round trip, the first exchange includes the connection setup and must take at
// least two round trips (0.39 s with slack). The second exchange needs at least one (0.19 s).
TEST_F(LinkProxyTest, AddsTheRoundTripAndOneMoreForTheHandshake) {
    krbench::LinkOptions options;
    options.rttMs = 200;
    start(options);

    const auto connected = Clock::now();
    const int fd = connectClient('E');
    char byte = 0;
    ASSERT_TRUE(sendAll(fd, "1", 1));
    ASSERT_EQ(recv(fd, &byte, 1, MSG_WAITALL), 1);
    const double first = secondsSince(connected);
    const auto again = Clock::now();
    ASSERT_TRUE(sendAll(fd, "2", 1));
    ASSERT_EQ(recv(fd, &byte, 1, MSG_WAITALL), 1);
    const double second = secondsSince(again);
    close(fd);

    EXPECT_EQ(byte, '2');
    EXPECT_GE(first, 0.39);
    EXPECT_LT(first, 2.0);
    EXPECT_GE(second, 0.19);
    EXPECT_LT(second, 1.5);
}

// With a reset offset of 40,000, the first download stops at 40,000 bytes with ECONNRESET. The
// next connection receives all 100,000 with no error, so bytesDown is 40,000 + 100,000 = 140,000
// and one reset is counted.
TEST_F(LinkProxyTest, ResetsEveryConnectionAfterTheOffsetAndCarriesOn) {
    krbench::LinkOptions options;
    options.resetOffsets = {40'000};
    start(options, 100'000);

    const int fd = connectClient('D');
    int error = 0;
    EXPECT_EQ(readAll(fd, &error), 40'000U);
    EXPECT_EQ(error, ECONNRESET);
    close(fd);

    const int next = connectClient('D');
    error = 0;
    EXPECT_EQ(readAll(next, &error), 100'000U);
    EXPECT_EQ(error, 0);
    close(next);

    const krbench::LinkStats stats = proxy_->stats();
    EXPECT_EQ(stats.resets, 1U);
    EXPECT_EQ(stats.bytesDown, 140'000U);
    EXPECT_EQ(stats.connections, 2U);
    // The upstream server also saw the reset.
    EXPECT_TRUE(server_->sawReset());
}

TEST_F(LinkProxyTest, StallsAtTheOffset) {
    krbench::LinkOptions options;
    // A stall of 500 ms once the download reaches 10,000 bytes.
    options.stalls = {{10'000, 500}};
    start(options, 50'000);

    const int fd = connectClient('D');
    std::vector<char> buffer(10'000);
    // MSG_WAITALL reads exactly the 10,000 bytes before the stall, so the timer starts at the
    // stall.
    ASSERT_EQ(recv(fd, buffer.data(), buffer.size(), MSG_WAITALL), 10'000);
    const auto stalled = Clock::now();
    EXPECT_EQ(readAll(fd), 40'000U);
    const double pause = secondsSince(stalled);
    close(fd);

    // The remaining 40,000 bytes arrive only after at least 0.45 s, allowing for timer slack.
    EXPECT_GE(pause, 0.45);
    EXPECT_LT(pause, 3.0);
    EXPECT_EQ(proxy_->stats().stalls, 1U);
}

}  // namespace
