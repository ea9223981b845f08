// The game-server client against a server that accepts the connection and
// never reads: the socket buffers of both sides are small, so the client's
// writes stall after a few kilobytes. Modules must never wait for it, the
// outgoing queue must stay within its bound, and the connection must be
// declared down once the write time-out passes.
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "BaseModel/Communicator.h"
#include "ShellRequestModel/BaseRequest.h"
#include "tests/gameserver/GameServer.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A request of about 2 KB, as a busy module sends them.
BaseRequest largeRequest(std::int32_t cmd) {
    BaseRequest r;
    r.cmd = cmd;
    r.actk = std::string(2000, 't');
    return r;
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class FrozenServerTest : public testing::Test {
  protected:
    void connect() {
        client->connectServer("127.0.0.1", server.port());
        ASSERT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
        ASSERT_TRUE(server.acceptClient());
    }

    krtest::GameServer server{krtest::GameServer::SMALL_RECEIVE_BUFFER};
    krtest::LogCapture log;
    std::unique_ptr<Communicator> client = std::make_unique<Communicator>();
};

TEST_F(FrozenServerTest, SendNeverWaitsAndTheConnectionIsDeclaredDown) {
    client->setWriteTimeout(300);
    connect();
    // A serializerSend that waits for the network would wait for ever: after
    // 8 s the watchdog fails the test and closes the connection to free it.
    std::promise<void> finished;
    auto watchdog = std::async(std::launch::async, [&, done = finished.get_future()] {
        if (done.wait_for(8s) == std::future_status::ready) return;
        ADD_FAILURE() << "serializerSend blocked";
        client->disconnectServer();
    });

    // One request a millisecond, far faster than the send thread's pace: the
    // socket stalls, then the queue fills and refuses.
    Clock::duration slowest{};
    int accepted = 0;
    int refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 10000 && client->isConnect == 1 && Clock::now() - start < 6s; ++i) {
        const auto before = Clock::now();
        const fw::Status status = client->serializerSend(largeRequest(i));
        slowest = std::max(slowest, Clock::now() - before);
        ++(status ? accepted : refused);
        std::this_thread::sleep_for(1ms);
    }
    const long long detectedMs = millisecondsSince(start);
    finished.set_value();
    watchdog.get();
    ASSERT_EQ(client->isConnect, 0) << "not declared down within 6 s";
    const auto slowestUs = std::chrono::duration_cast<std::chrono::microseconds>(slowest).count();
    std::cout << "[ info     ] frozen server declared down " << detectedMs
              << " ms after the first request (write time-out 300 ms); slowest serializerSend "
              << slowestUs << " us; " << accepted << " accepted, " << refused << " refused\n";
    EXPECT_LT(slowest, 250ms) << "serializerSend waited for the network";
    EXPECT_LT(detectedMs, 5000);

    EXPECT_EQ(log.messages("Packet Send Exception"), std::vector<std::string>{"Write timed out"});
    EXPECT_TRUE(
        log.contains("Communicator: send: the server took no byte for 300 ms; the "
                     "connection is declared down and closed"));
    EXPECT_EQ(client->connectionFailure().kind(), fw::ErrorKind::Network);
    EXPECT_FALSE(client->running);
    // The socket is closed, so the receive thread does not wait for ever.
    EXPECT_TRUE(krtest::waitUntil([&] { return !client->isSendThreadAlive(); }, 5s));
    EXPECT_TRUE(krtest::waitUntil([&] { return !client->isReceiveThreadAlive(); }, 5s));
    EXPECT_GT(client->queuedFrames(), 0u) << "frames not yet written stay queued";
    EXPECT_NE(client->connectionFailure().message().find("took no byte for 300 ms"),
              std::string::npos)
        << "the first failure is kept, not the receive thread's that followed";
}

TEST_F(FrozenServerTest, QueueStaysWithinItsBound) {
    const struct {
        const char* name;
        std::size_t maxFrames;  // 0: the defaults
        std::size_t maxBytes;
    } cases[] = {
        {"defaults", 0, 0},
        {"bound in frames", 20, 1024 * 1024},
        {"bound in bytes", 1000, 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        client = std::make_unique<Communicator>();
        if (c.maxFrames > 0) client->setOutgoingQueueLimits(c.maxFrames, c.maxBytes);
        const std::size_t maxFrames =
            c.maxFrames > 0 ? c.maxFrames : Communicator::DEFAULT_MAX_QUEUED_FRAMES;
        const std::size_t maxBytes =
            c.maxBytes > 0 ? c.maxBytes : Communicator::DEFAULT_MAX_QUEUED_BYTES;
        connect();

        // Offers requests until the queue refuses one, checking the bound
        // after each; then again after a pause, until the send thread has
        // stalled and the pause freed no room.
        std::optional<fw::Status> refusal;
        for (int round = 0; round < 100; ++round) {
            std::size_t taken = 0;
            for (std::size_t i = 0; i < maxFrames + 1000; ++i) {
                fw::Status status =
                    client->serializerSend(largeRequest(static_cast<std::int32_t>(i)));
                ASSERT_LE(client->queuedBytes(), maxBytes);
                ASSERT_LE(client->queuedFrames(), maxFrames);
                if (!status) {
                    refusal = status;
                    break;
                }
                ++taken;
            }
            ASSERT_TRUE(refusal.has_value()) << "the queue took every request";
            if (round > 0 && taken == 0) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(refusal->kind(), fw::ErrorKind::Network);
        EXPECT_NE(refusal->message().find("outgoing queue full"), std::string::npos);

        // Further requests are refused and queue nothing; the log says it once.
        const std::size_t fullFrames = client->queuedFrames();
        const std::size_t fullBytes = client->queuedBytes();
        for (int i = 0; i < 50; ++i) EXPECT_FALSE(client->serializerSend(largeRequest(i)).isOk());
        EXPECT_EQ(client->queuedFrames(), fullFrames);
        EXPECT_EQ(client->queuedBytes(), fullBytes);
        EXPECT_EQ(log.messages("Communicator").size(), 1u);
        std::cout << "[ info     ] " << c.name << ": full queue holds " << client->queuedBytes()
                  << " bytes in " << client->queuedFrames() << " frames (bound " << maxFrames
                  << " frames, " << maxBytes << " bytes)\n";
    }
}

TEST_F(FrozenServerTest, RefusedRequestsNeverGoOutAndTheQueueTakesAgainOnceItDrains) {
    client->setOutgoingQueueLimits(10, 1024 * 1024);
    connect();
    // Far more than the socket buffers and the queue hold together.
    std::vector<std::int32_t> accepted;
    for (std::int32_t cmd = 0; cmd < 60; ++cmd) {
        if (client->serializerSend(largeRequest(cmd))) accepted.push_back(cmd);
    }
    ASSERT_LT(accepted.size(), 60u);

    // The server reads again: exactly the accepted requests arrive, in order.
    for (const std::int32_t cmd : accepted) {
        auto frame = server.readFrame(5s);
        ASSERT_TRUE(frame.has_value()) << cmd;
        EXPECT_EQ(frame->text(), R"({"actk":")" + std::string(2000, 't') + R"(","cmd":)" +
                                     std::to_string(cmd) + "}");
    }
    ASSERT_TRUE(krtest::waitUntil([&] { return client->queuedFrames() == 0; }, 5s));
    ASSERT_TRUE(client->serializerSend(largeRequest(1000)).isOk());
    auto frame = server.readFrame(5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_NE(frame->text().find(R"("cmd":1000)"), std::string::npos);
    EXPECT_EQ(client->isConnect, 1);
}

}  // namespace
