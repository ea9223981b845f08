// The framework's client socket against a loopback listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <iostream>

#include "framework/net/Socket.h"
#include "tests/gameserver/GameServer.h"
#include "tests/gameserver/SocketSpy.h"
#include "tests/gameserver/TestKeys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A failed getsockopt is recorded as a test failure, and the function returns -1.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

// Any failure is already recorded by the EXPECTs, and the function then returns nullptr, so
// callers only ASSERT that the result is non-null.
std::unique_ptr<fw::Socket> connectTo(krtest::GameServer& server, const fw::SocketHints& hints = {}) {
    auto socket = fw::Socket::connect("127.0.0.1", server.port(), hints);
    EXPECT_TRUE(socket.isOk()) << socket.error();
    EXPECT_TRUE(server.acceptClient());
    return socket ? std::move(*socket) : nullptr;
}

TEST(Socket, AppliesItsHints) {
    fw::SocketHints other;
    other.tcpNoDelay = false;
    other.keepAlive = false;
    other.sendBufferSize = 16384;
    other.receiveBufferSize = 32768;
    other.trafficClass = 0x10;
    other.linger = true;
    other.lingerDuration = 5;
    other.socketTimeout = 1500;
    other.writeTimeout = 700;
    // Runs once with the default hints and once with a changed set, so a hint that is ignored
    // shows in at least one run.
    for (const fw::SocketHints& hints : {fw::SocketHints{}, other}) {
        krtest::GameServer server;
        auto socket = connectTo(server, hints);
        ASSERT_TRUE(socket);
        const int fd = socket->nativeHandle();
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0, hints.tcpNoDelay);
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, hints.keepAlive);
        // Linux reports twice the size asked for.
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_SNDBUF), 2 * hints.sendBufferSize);
        // For example, 32768 reads back as 65536.
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_RCVBUF), 2 * hints.receiveBufferSize);
        EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), hints.trafficClass);
        linger lingerValue{};
        socklen_t size = sizeof lingerValue;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerValue, &size), 0);
        EXPECT_EQ(lingerValue.l_onoff != 0, hints.linger);
        // When linger is off, the expected time is 0 whatever lingerDuration holds.
        EXPECT_EQ(lingerValue.l_linger, hints.linger ? hints.lingerDuration : 0);
        timeval timeout{};
        size = sizeof timeout;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
        // The timeval is converted to milliseconds: 1500 is stored as 1 s and 500000 us, giving
        // 1000 + 500.
        EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, hints.socketTimeout);
        // size still holds sizeof timeout from the previous call.
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size), 0);
        EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, hints.writeTimeout);
        EXPECT_TRUE(socket->isConnected());
        EXPECT_EQ(socket->getRemoteAddress(), "127.0.0.1:" + std::to_string(server.port()));
    }
}

TEST(Socket, ReadsWhatHasArrivedAndWritesEverything) {
    krtest::GameServer server;
    auto socket = connectTo(server);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(server.sendBytes(krtest::bytesOf("hello")));
    Bytes buffer(64);
    auto count = socket->getInputStream().read(buffer);
    ASSERT_TRUE(count.isOk());
    EXPECT_EQ(*count, 5u);
    EXPECT_EQ(krtest::textOf(std::span(buffer).first(5)), "hello");
    // An empty buffer reads 0 bytes.
    EXPECT_EQ(*socket->getInputStream().read({}), 0u);

    // Far more than the socket buffers hold: write() blocks until all is out.
    Bytes big(300000);
    // The pattern repeats every 251 bytes, which is not a power of two, so a chunk that is
    // dropped, repeated or moved changes the received bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
    // write() blocks until the server has read most of the data, so it runs on another thread
    // while the server reads on this one.
    auto writer = std::async(std::launch::async, [&] { return socket->getOutputStream().write(big); });
    auto received = server.readExactly(big.size());
    ASSERT_TRUE(writer.get().isOk());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, big);
}

TEST(Socket, EndOfStreamLeavesItConnected) {
    krtest::GameServer server;
    auto socket = connectTo(server);
    ASSERT_TRUE(socket);
    // After the server closes its side, the read returns 0 (end of stream), and the socket still
    // reports itself connected.
    server.closeClient();
    Bytes buffer(16);
    auto count = socket->getInputStream().read(buffer);
    ASSERT_TRUE(count.isOk());
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(socket->isConnected());
}

TEST(Socket, ReadTimeOutFailsTheReadOnly) {
    krtest::GameServer server;
    fw::SocketHints hints;
    // The server sends nothing, so the first read fails after about 50 ms. The later read shows
    // that the timeout did not close the socket.
    hints.socketTimeout = 50;
    auto socket = connectTo(server, hints);
    ASSERT_TRUE(socket);
    Bytes buffer(16);
    auto timedOut = socket->getInputStream().read(buffer);
    ASSERT_FALSE(timedOut.isOk());
    EXPECT_EQ(timedOut.error(), "Read timed out");
    ASSERT_TRUE(server.sendBytes(krtest::bytesOf("late")));
    auto count = socket->getInputStream().read(buffer);
    ASSERT_TRUE(count.isOk());
    EXPECT_EQ(*count, 4u);
}

TEST(Socket, WriteTimeOutFailsAWriteThePeerDoesNotTake) {
    krtest::GameServer server(krtest::GameServer::SMALL_RECEIVE_BUFFER);
    fw::SocketHints hints;
    hints.writeTimeout = 200;
    auto socket = connectTo(server, hints);
    ASSERT_TRUE(socket);
    // Far more than the buffers of both sides hold; the server reads nothing.
    const Bytes big(4 * 1024 * 1024, 7);
    const auto start = std::chrono::steady_clock::now();
    const fw::Status status = socket->getOutputStream().write(big);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(status.isOk());
    EXPECT_EQ(status.message(), "Write timed out");
    // The bound is loose next to the 200 ms timeout; it only shows that the write gives up rather
    // than blocking for good.
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(socket->isConnected());
    std::cout << "[ info     ] write gave up after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST(Socket, DisposeFailsABlockedRead) {
    krtest::GameServer server;
    // Set before connecting so that the client socket's recv calls are counted.
    krtest::spyOnPeerPort(server.port());
    auto socket = connectTo(server);
    ASSERT_TRUE(socket);
    auto reader = std::async(std::launch::async, [&] {
        Bytes buffer(16);
        return socket->getInputStream().read(buffer).status();
    });
    // Waits until the reader thread is actually blocked in recv, so dispose() interrupts a read in
    // progress rather than one not yet begun.
    ASSERT_TRUE(krtest::waitUntil([] { return krtest::spiedReadsInProgress() > 0; }));
    socket->dispose();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    const fw::Status status = reader.get();
    ASSERT_FALSE(status.isOk());
    EXPECT_EQ(status.message(), "Socket closed");
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(socket->nativeHandle(), -1);
    Bytes buffer(4);
    EXPECT_EQ(socket->getInputStream().read(buffer).error(), "Socket closed");
    EXPECT_EQ(socket->getOutputStream().write(buffer).message(), "Socket closed");
    // A second dispose() must be tolerated.
    socket->dispose();
    // Port 0 turns the spy off for the tests that follow.
    krtest::spyOnPeerPort(0);
}

TEST(Socket, WritingToAClosedPeerFailsWithoutEndingTheProcess) {
    krtest::GameServer server;
    auto socket = connectTo(server);
    ASSERT_TRUE(socket);
    server.closeClient();
    fw::Status status = fw::Status::ok();
    // The first writes after the peer closes can still succeed because they are only buffered;
    // later ones fail once the peer has reset the connection. Reaching the EXPECT shows that the
    // failing write did not end the process with SIGPIPE.
    for (int i = 0; i < 100 && status.isOk(); ++i) {
        status = socket->getOutputStream().write(krtest::bytesOf("data"));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(status.isOk());
}

TEST(Socket, ConnectFailures) {
    const int closedPort = krtest::unusedPort();
    auto refused = fw::Socket::connect("127.0.0.1", closedPort, {});
    ASSERT_FALSE(refused.isOk());
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();

    // 70000 is above the largest TCP port, 65535.
    EXPECT_FALSE(fw::Socket::connect("127.0.0.1", 70000, {}).isOk());
}

TEST(Socket, ConnectTimesOut) {
    // A listener whose backlog is full drops further handshakes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port is 0 from the zeroed address, so the kernel picks one, and getsockname reads it
    // back. With backlog 0 and no accept(), the queue fills and further handshakes go unanswered.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);

    fw::SocketHints hints;
    hints.connectTimeout = 200;
    std::vector<std::unique_ptr<fw::Socket>> held;
    fw::Status last = fw::Status::ok();
    // The number of connections the kernel queues varies, so up to 8 are tried. Each successful
    // socket is kept in held so that it keeps its place in the queue; the loop stops at the first
    // failure.
    for (int i = 0; i < 8 && last.isOk(); ++i) {
        auto socket = fw::Socket::connect("127.0.0.1", port, hints);
        if (socket) {
            held.push_back(std::move(*socket));
        } else {
            last = socket.status();
        }
    }
    ::close(listener);
    ASSERT_FALSE(last.isOk());
    EXPECT_NE(last.message().find("connect timed out"), std::string::npos) << last.message();
}

}  // namespace
