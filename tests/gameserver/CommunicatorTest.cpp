// The game-server client against the test game server: connection states,
// the two threads, encryption following the received frames, failures.
#include <gtest/gtest.h>

#include "BaseModel/Communicator.h"
#include "ShellRequestModel/BaseRequest.h"
#include "tests/gameserver/GameServer.h"
#include "tests/gameserver/SocketSpy.h"
#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The request carries only cmd, which the server then reads back as the JSON text {"cmd":N}.
BaseRequest request(std::int32_t cmd) {
    BaseRequest r;
    r.cmd = cmd;
    return r;
}

// Counts the receive queue under testObject, the same lock taken below when the test reads
// packetArrayList, so the count does not race the receive thread.
std::size_t queued(Communicator& client) {
    std::lock_guard lock(client.testObject);
    return client.packetArrayList.size();
}

// The send thread drains outputByteArrayToSend, so a count of zero means the last queued request
// has been taken for writing.
std::size_t outgoing(Communicator& client) {
    std::lock_guard lock(client.testObject02);
    return client.outputByteArrayToSend.size();
}

class CommunicatorTest : public testing::Test {
protected:
    // Reads and writes on the connection to this server's port are recorded for spiedWrites and
    // spiedReadsInProgress; TearDown passes 0 to stop.
    void SetUp() override { krtest::spyOnPeerPort(server.port()); }
    void TearDown() override {
        // The client is destroyed here, before spying stops, while the server and the log capture
        // still exist.
        client.reset();
        krtest::spyOnPeerPort(0);
    }

    // Connects the client and lets the server take the connection.
    void connect() {
        client->connectServer("127.0.0.1", server.port());
        // The state is read straight after connectServer returns and must already be SUCCESS, so
        // the test relies on connecting finishing inside that call.
        ASSERT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
        ASSERT_TRUE(server.acceptClient());
    }

    // The next received command, waiting for it.
    CommandInfo next() {
        // If nothing arrives or the fetch fails, CommandInfo(-1, "") comes back, so the callers'
        // checks fail instead of dereferencing an empty result.
        EXPECT_TRUE(krtest::waitUntil([&] { return queued(*client) > 0; }));
        auto info = client->fetchPacketBody();
        EXPECT_TRUE(info.isOk() && info->has_value());
        return info.isOk() && info->has_value() ? **info : CommandInfo(-1, "");
    }

    // True once the receive thread is blocked in a spied read, so a disconnect that follows meets
    // a pending read.
    bool receiveThreadBlockedInRead() {
        return krtest::waitUntil([] { return krtest::spiedReadsInProgress() > 0; });
    }

    krtest::GameServer server;
    krtest::LogCapture log;
    std::unique_ptr<Communicator> client = std::make_unique<Communicator>();
};

TEST_F(CommunicatorTest, ConnectsAndExchangesCommands) {
    connect();
    EXPECT_TRUE(client->getConnected());
    EXPECT_EQ(client->isConnect, 1);
    EXPECT_TRUE(client->isReceiveThreadAlive());
    EXPECT_TRUE(client->isSendThreadAlive());
    EXPECT_EQ(client->socketHintsClient.connectTimeout, 3000);

    ASSERT_TRUE(server.sendJson(R"({"cmd":5})"));
    const CommandInfo info = next();
    EXPECT_EQ(info.command, 5);
    EXPECT_EQ(info.packetBody, R"({"cmd":5})");

    ASSERT_TRUE(client->serializerSend(request(90)).isOk());
    auto frame = server.readFrame();
    ASSERT_TRUE(frame.has_value());
    // Flag 0 marks a plain frame; the mode test below expects 1 once the client is encrypting.
    EXPECT_EQ(frame->flag, 0);
    EXPECT_EQ(frame->text(), R"({"cmd":90})");
    EXPECT_TRUE(log.messages("Communicator").empty());
}

TEST_F(CommunicatorTest, JoinsFramesArrivingInPieces) {
    connect();
    const Bytes frame = krtest::jsonFrame(R"({"cmd":21,"pad":"..........................."})");
    // These sizes cut the same frame at different points, down to one byte at a time; each time
    // the client must still deliver exactly one whole command.
    const std::vector<std::vector<std::size_t>> splits = {
        {1, 11}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {5, 10, 3}, {12}};
    for (const auto& pieces : splits) {
        ASSERT_TRUE(server.sendPieces(frame, pieces));
        const CommandInfo info = next();
        EXPECT_EQ(info.command, 21);
        EXPECT_EQ(info.packetBody, R"({"cmd":21,"pad":"..........................."})");
    }
}

TEST_F(CommunicatorTest, ReadsLongBodiesInPiecesOfAtMost1024) {
    connect();
    // The wrapper {"cmd":4,"pad":" is 16 characters and "} is 2, so the padding of 2500 - 18 makes
    // the text exactly 2500.
    const std::string json = R"({"cmd":4,"pad":")" + std::string(2500 - 18, 'p') + R"("})";
    ASSERT_EQ(json.size(), 2500u);
    ASSERT_TRUE(server.sendJson(json));
    EXPECT_EQ(next().packetBody, json);
    std::size_t total = 0;
    // Each "read length" line holds one chunk. For 2500 bytes that could be 1024 + 1024 + 452;
    // every chunk must be at most 1024, and together they must make up the whole body.
    for (const auto& length : log.messages("read length")) {
        EXPECT_LE(std::stoul(length), 1024u);
        total += std::stoul(length);
    }
    EXPECT_EQ(total, 2500u);
    EXPECT_EQ(log.messages("body length"), std::vector<std::string>{"2500"});
}

TEST_F(CommunicatorTest, AnswersInTheModeOfTheLastReceivedFrame) {
    connect();
    const struct {
        std::uint8_t flag;
        bool encrypted;
    } steps[] = {{0, false}, {1, true}, {2, true}, {0, false}, {1, true}};
    std::int32_t cmd = 100;
    for (const auto& step : steps) {
        ++cmd;
        ASSERT_TRUE(server.sendJson(R"({"cmd":)" + std::to_string(cmd) + "}", step.flag));
        EXPECT_EQ(next().command, cmd);
        EXPECT_EQ(client->isEncrypted, step.encrypted);
        ASSERT_TRUE(client->serializerSend(request(cmd)).isOk());
        auto frame = server.readFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->flag, step.encrypted ? 1 : 0) << int(step.flag);
        EXPECT_EQ(frame->text(), R"({"cmd":)" + std::to_string(cmd) + "}");
    }
}

TEST_F(CommunicatorTest, SendsQueuedRequestsOneWritePerWakeInOrder) {
    connect();
    ASSERT_TRUE(client->serializerSend(request(1)).isOk());
    ASSERT_TRUE(client->serializerSend(request(2)).isOk());
    auto first = server.readFrame();
    auto second = server.readFrame();
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->text(), R"({"cmd":1})");
    EXPECT_EQ(second->text(), R"({"cmd":2})");

    // Each frame went out whole, header and body in one write of its own.
    const auto writes = krtest::spiedWrites();
    // Exactly two writes means no frame was split across writes and the two frames were not joined
    // into one.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, krtest::jsonFrame(R"({"cmd":1})"));
    EXPECT_EQ(writes[1].bytes, krtest::jsonFrame(R"({"cmd":2})"));
    // The gap is only printed; no limit is asserted on it.
    std::cout << "[ info     ] writes "
              << std::chrono::duration_cast<std::chrono::microseconds>(writes[1].at - writes[0].at)
                     .count()
              << " us apart\n";
}

TEST_F(CommunicatorTest, DisconnectFailsThePendingReadOnly) {
    connect();
    ASSERT_TRUE(receiveThreadBlockedInRead());
    client->disconnectServer();
    // After disconnectServer the state flag and getConnected are unchanged; only the pending read
    // fails, logging "0" once.
    EXPECT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
    EXPECT_TRUE(client->getConnected());
    ASSERT_TRUE(krtest::waitUntil([&] { return !client->isReceiveThreadAlive(); }));
    EXPECT_EQ(client->isConnect, 0);
    EXPECT_EQ(log.messages("Received Packet Exception"), std::vector<std::string>{"0"});

    // The send thread keeps waking until a write fails.
    EXPECT_TRUE(client->running);
    EXPECT_TRUE(client->isSendThreadAlive());
    // The send thread only notices the closed socket when it has something to write, so a request
    // is queued to wake it.
    ASSERT_TRUE(client->serializerSend(request(3)).isOk());
    ASSERT_TRUE(krtest::waitUntil([&] { return !client->isSendThreadAlive(); }));
    EXPECT_FALSE(client->running);
    EXPECT_EQ(log.messages("Packet Send Exception"), std::vector<std::string>{"Socket closed"});
}

TEST_F(CommunicatorTest, ServerClosingEndsTheReceiveThreadQuietly) {
    connect();
    server.closeClient();
    ASSERT_TRUE(krtest::waitUntil([&] { return !client->isReceiveThreadAlive(); }));
    // When the server closes, the receive thread ends without logging and isConnect stays 1; only
    // the later failed write drops it to 0.
    EXPECT_EQ(client->isConnect, 1);
    EXPECT_TRUE(log.messages("Received Packet Exception").empty());
    EXPECT_TRUE(log.messages("Packet Send Exception").empty());

    // The first write after the close may still be accepted by the system;
    // one of the next ones fails.
    for (int i = 0; i < 20 && client->isSendThreadAlive(); ++i) {
        ASSERT_TRUE(client->serializerSend(request(i)).isOk());
        krtest::waitUntil(
            [&] { return outgoing(*client) == 0 || !client->isSendThreadAlive(); });
    }
    ASSERT_TRUE(krtest::waitUntil([&] { return !client->isSendThreadAlive(); }));
    EXPECT_EQ(log.messages("Packet Send Exception").size(), 1u);
    EXPECT_FALSE(client->running);
    EXPECT_EQ(client->isConnect, 0);
}

TEST_F(CommunicatorTest, ClosedPortFailsQuietly) {
    // Nothing listens on this port. The failure sets STATE_IS_FAILED, starts neither thread and
    // writes no log line under any tag.
    client->connectServer("127.0.0.1", krtest::unusedPort());
    EXPECT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_FAILED);
    EXPECT_EQ(client->isConnect, 0);
    EXPECT_FALSE(client->getConnected());
    EXPECT_FALSE(client->isReceiveThreadAlive());
    EXPECT_FALSE(client->isSendThreadAlive());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CommunicatorTest, ANewClientResetsTheSharedState) {
    connect();
    // Merely constructing a second client turns the first one's state back to CONNECTING while its
    // isConnect stays 1, so the state flag is shared between instances.
    Communicator second;
    EXPECT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_CONNECTING);
    EXPECT_EQ(second.checkIsConnnectedFlag(), Communicator::STATE_IS_CONNECTING);
    EXPECT_EQ(client->isConnect, 1);
}

TEST_F(CommunicatorTest, BodyWithoutACommandIsQueuedUnchanged) {
    connect();
    ASSERT_TRUE(server.sendJson(R"({"a":1})"));
    ASSERT_TRUE(server.sendJson(R"({"cmd":7})"));
    ASSERT_TRUE(krtest::waitUntil([&] { return queued(*client) == 2; }));
    {
        std::lock_guard lock(client->testObject);
        // The body without cmd sits first in the queue, byte for byte as received.
        EXPECT_EQ(client->packetArrayList.front().body, R"({"a":1})");
    }
    EXPECT_EQ(log.messages("Communicator").size(), 1u);
    // Fetching it fails and also removes it, since the next fetch returns 7. A single Communicator
    // log line reports it, and the receive thread lives on.
    EXPECT_FALSE(client->fetchPacketBody().isOk());
    EXPECT_EQ(next().command, 7);
    EXPECT_TRUE(client->isReceiveThreadAlive());
}

TEST_F(CommunicatorTest, BodyCutShortIsNeverDelivered) {
    // length is the body size the frame declares, and sent is what arrives before the server
    // closes. For example, "one byte short" declares 10 but sends the 9 bytes of {"cmd":1}, so the
    // message reads "ended 9 bytes into a body of 10".
    const struct {
        const char* name;
        std::int32_t length;
        std::string sent;
    } cases[] = {
        {"inside the JSON text", 20, R"({"cmd":1,")"},
        {"after a whole JSON object", 20, R"({"cmd":1})"},
        {"before the body", 20, ""},
        {"one byte short", 10, R"({"cmd":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The same client reconnects on each round after the previous round's server close.
        connect();
        ASSERT_TRUE(server.sendJson(R"({"cmd":2})"));
        ASSERT_TRUE(server.sendBytes(krtest::frameBytes(0, c.length, krtest::bytesOf(c.sent))));
        server.closeClient();
        ASSERT_TRUE(krtest::waitUntil([&] { return !client->isReceiveThreadAlive(); }));
        EXPECT_EQ(next().command, 2) << "the whole frame before it is delivered";
        EXPECT_EQ(queued(*client), 0u);
        EXPECT_EQ(client->isConnect, 0);
        EXPECT_EQ(log.messages("Received Packet Exception"), std::vector<std::string>{"0"});
        EXPECT_EQ(client->connectionFailure().message(),
                  "receive: the stream ended " + std::to_string(c.sent.size()) +
                      " bytes into a body of " + std::to_string(c.length) +
                      "; the frame is dropped");
    }
}

TEST_F(CommunicatorTest, ReceivedTextLosesOnlyTrailingSpacesAndANulIsNotJson) {
    const struct {
        std::string body;
        const char* delivered;  // nullptr: not a command, reported and dropped
    } cases[] = {
        {"{\"cmd\":6}\n", "{\"cmd\":6}\n"},
        {"{\"cmd\":6}\r\n  ", "{\"cmd\":6}\r\n"},
        {"{\"cmd\":6,\"line\":\"end\\n\"}\t", "{\"cmd\":6,\"line\":\"end\\n\"}\t"},
        {R"({"cmd":6,"s":"a\u0000b"})", R"({"cmd":6,"s":"a\u0000b"})"},
        {std::string("{\"cmd\":6}\0", 10), nullptr},
        {std::string("{\"cmd\":6}\0\0\0\0", 13), nullptr},
        {std::string("{\"cmd\":6}\0{\"cmd\":7}", 19), nullptr},
    };
    connect();
    for (const auto& c : cases) {
        ASSERT_TRUE(server.sendBytes(krtest::frameBytes(0, static_cast<std::int32_t>(c.body.size()),
                                                        krtest::bytesOf(c.body))));
        // The cmd 99 frame acts as a marker: two queued entries mean the case's frame has been
        // handled.
        ASSERT_TRUE(server.sendJson(R"({"cmd":99})"));
        ASSERT_TRUE(krtest::waitUntil([&] { return queued(*client) == 2; }));
        auto info = client->fetchPacketBody();
        if (c.delivered) {
            ASSERT_TRUE(info.isOk() && info->has_value()) << c.body;
            EXPECT_EQ((*info)->command, 6);
            EXPECT_EQ((*info)->packetBody, c.delivered);
        } else {
            // A rejected body is still removed from the queue, since next() then returns 99.
            EXPECT_FALSE(info.isOk()) << c.body;
        }
        EXPECT_EQ(next().command, 99);
    }
    EXPECT_TRUE(client->isReceiveThreadAlive());
}

TEST_F(CommunicatorTest, BrokenFramesEndTheReceiveThread) {
    // The cases are a negative length, a length one byte past 16 MiB, and a flag-1 body of fifteen
    // 7s that fails to decrypt. Each ends the receive thread with "0" logged once, and a command
    // queued earlier is still fetched afterwards.
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"negative length", krtest::frameBytes(0, -1, {})},
        {"longer than 16 MiB", krtest::frameBytes(0, 16 * 1024 * 1024 + 1, {})},
        {"encrypted body that does not decrypt", krtest::frameBytes(1, 15, Bytes(15, 7))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        connect();
        ASSERT_TRUE(server.sendJson(R"({"cmd":1})"));
        ASSERT_TRUE(server.sendBytes(c.frame));
        ASSERT_TRUE(krtest::waitUntil([&] { return !client->isReceiveThreadAlive(); }));
        EXPECT_EQ(client->isConnect, 0);
        EXPECT_EQ(log.messages("Received Packet Exception"), std::vector<std::string>{"0"});
        EXPECT_EQ(next().command, 1) << "packets already queued stay available";
    }
}

TEST_F(CommunicatorTest, ConnectingAgainReplacesTheEarlierConnection) {
    connect();
    krtest::GameServer other;
    // The spy moves to the second server's port, so later spied I/O is on the new connection.
    krtest::spyOnPeerPort(other.port());
    client->connectServer("127.0.0.1", other.port());
    ASSERT_EQ(client->checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
    ASSERT_TRUE(other.acceptClient());
    // The first server sees the earlier connection closed.
    EXPECT_FALSE(server.readExactly(1).has_value());
    EXPECT_TRUE(log.messages("Received Packet Exception").empty());

    ASSERT_TRUE(other.sendJson(R"({"cmd":9})"));
    EXPECT_EQ(next().command, 9);
    ASSERT_TRUE(client->serializerSend(request(9)).isOk());
    auto frame = other.readFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->text(), R"({"cmd":9})");
}

TEST_F(CommunicatorTest, AClientWhoseWriteFailedSendsAgainAfterReconnecting) {
    connect();
    ASSERT_TRUE(receiveThreadBlockedInRead());
    client->disconnectServer();
    ASSERT_TRUE(client->serializerSend(request(1)).isOk());
    ASSERT_TRUE(krtest::waitUntil([&] { return !client->isSendThreadAlive(); }));
    ASSERT_FALSE(client->running);

    // This request is queued after the send thread has ended. The following connect has to send
    // it, so reconnecting restarts sending without losing the queue.
    ASSERT_TRUE(client->serializerSend(request(2)).isOk());  // queued while disconnected
    connect();
    auto frame = server.readFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->text(), R"({"cmd":2})");
    EXPECT_EQ(client->isConnect, 1);
}

}  // namespace
