// 10,000 frames each way through one connection, the incoming stream cut into
// random pieces and mixing plain and encrypted frames: nothing may be lost,
// changed or reordered. Requests are offered far faster than the send thread
// writes them (100 frames a second, so this takes about 100 s): the bounded
// outgoing queue refuses the excess, and the producer offers a refused
// request again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "BaseModel/Communicator.h"
#include "tests/gameserver/GameServer.h"
#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"
#include "util/RecordCodecDefinition.h"

struct LoadRecord {
    std::int32_t cmd = 0;
    std::int32_t seq = -1;
    std::optional<std::string> pad;
    KR_RECORD(LoadRecord, cmd, seq, pad)
};
KR_GAMESERVER_RECORD(LoadRecord);

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int FRAMES = 10000;
constexpr auto DEADLINE = 300s;

std::string json(std::int32_t seq, std::size_t padLength) {
    LoadRecord record;
    record.cmd = seq % 112;
    record.seq = seq;
    record.pad = std::string(padLength, static_cast<char>('a' + seq % 26));
    return *recordCodec<LoadRecord>().write(&record);
}

// Reads frames from `fd` with reads of random sizes; returns their texts.
std::vector<std::string> readFramesInRandomPieces(int fd, int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    Bytes pending;
    const auto deadline = Clock::now() + DEADLINE;
    while (static_cast<int>(texts.size()) < count && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 1000) <= 0) continue;
        Bytes piece(std::uniform_int_distribution<std::size_t>(1, 700)(random));
        const ssize_t got = recv(fd, piece.data(), piece.size(), 0);
        if (got <= 0) break;
        pending.insert(pending.end(), piece.begin(), piece.begin() + got);
        for (;;) {
            if (pending.size() < 12) break;
            const std::size_t length = (std::size_t{pending[8]} << 24) | (std::size_t{pending[9]} << 16) |
                                       (std::size_t{pending[10]} << 8) | pending[11];
            if (pending.size() < 12 + length) break;
            krtest::GameServer::Frame frame{pending[7], Bytes(pending.begin() + 12,
                                                              pending.begin() + 12 + static_cast<std::ptrdiff_t>(length))};
            texts.push_back(frame.text());
            pending.erase(pending.begin(), pending.begin() + 12 + static_cast<std::ptrdiff_t>(length));
        }
    }
    return texts;
}

TEST(GameServerLoad, TenThousandFramesEachWay) {
    // KRTEST_SEED repeats a run whose seed a failure printed.
    const char* given = std::getenv("KRTEST_SEED");
    const std::uint32_t seed = given != nullptr
                                   ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                   : std::random_device{}();
    std::cout << "[ info     ] seed " << seed << "\n";
    std::mt19937 random(seed);
    krtest::LogCapture log(fw::LOG_ERROR);
    krtest::GameServer server;
    Communicator client;
    client.connectServer("127.0.0.1", server.port());
    ASSERT_EQ(client.checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
    ASSERT_TRUE(server.acceptClient());

    // Server to client: one stream of frames, written in random pieces.
    Bytes stream;
    std::vector<std::string> sent;
    for (int seq = 0; seq < FRAMES; ++seq) {
        sent.push_back(json(seq, std::uniform_int_distribution<std::size_t>(0, 300)(random)));
        const auto flag = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 2)(random));
        const Bytes frame = krtest::jsonFrame(sent.back(), flag);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::vector<std::size_t> pieces;
    for (std::size_t total = 0; total < stream.size();) {
        pieces.push_back(std::uniform_int_distribution<std::size_t>(1, 2000)(random));
        total += pieces.back();
    }
    // About a thousand pieces a second, faster than the send thread's pace
    // but no burst: the client's receive buffer is 4 KB, and a sender that
    // keeps it full drives TCP into a window of a few hundred bytes per
    // delayed ACK, which moved the 2 MB at a few KB/s.
    std::thread writer([&] { EXPECT_TRUE(server.sendPieces(stream, pieces, 1ms)); });
    std::vector<std::string> readByServer;
    std::thread reader([&] { readByServer = readFramesInRandomPieces(server.clientFd(), FRAMES, seed); });

    // Client to server: a producer that keeps the outgoing queue full.
    std::vector<std::string> requests;
    for (int seq = 0; seq < FRAMES; ++seq) requests.push_back(json(seq, 0));
    std::size_t refusals = 0;
    std::size_t fullestQueue = 0;
    std::thread producer([&] {
        const auto deadline = Clock::now() + DEADLINE;
        for (int seq = 0; seq < FRAMES;) {
            LoadRecord record;
            record.cmd = seq % 112;
            record.seq = seq;
            record.pad = std::string();
            const fw::Status status = client.serializerSend(record);
            if (status) {
                ++seq;
                continue;
            }
            if (status.kind() != fw::ErrorKind::Network || Clock::now() > deadline) {
                ADD_FAILURE() << "request " << seq << " not queued: " << status.message();
                break;
            }
            ++refusals;
            fullestQueue = std::max(fullestQueue, client.queuedFrames());
            std::this_thread::sleep_for(1ms);
        }
    });

    std::vector<CommandInfo> received;
    const auto deadline = Clock::now() + DEADLINE;
    while (static_cast<int>(received.size()) < FRAMES && Clock::now() < deadline) {
        auto info = client.fetchPacketBody();
        if (!info.isOk()) {
            ADD_FAILURE() << info.error();
            break;
        }
        if (info->has_value()) {
            received.push_back(std::move(**info));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    producer.join();
    writer.join();
    reader.join();
    std::cout << "[ info     ] " << refusals << " refusals of a full queue, at most "
              << fullestQueue << " frames queued\n";
    EXPECT_GT(refusals, 0u);
    EXPECT_LE(fullestQueue, Communicator::DEFAULT_MAX_QUEUED_FRAMES);

    // Should frames go missing, the client's error lines tell where.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(FRAMES)) << [&] {
        std::string lines;
        for (const auto& line : log.lines()) lines += "\n  " + line;
        return "error lines:" + (lines.empty() ? std::string(" none") : lines);
    }();
    for (int seq = 0; seq < FRAMES; ++seq) {
        ASSERT_EQ(received[seq].packetBody, sent[seq]) << seq;
        ASSERT_EQ(received[seq].command, seq % 112);
    }
    ASSERT_EQ(readByServer.size(), static_cast<std::size_t>(FRAMES));
    for (int seq = 0; seq < FRAMES; ++seq) ASSERT_EQ(readByServer[seq], requests[seq]) << seq;
    // The only error line: the queue refusing (once per run of refusals).
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.find("outgoing queue full"), std::string::npos) << line;
    }
}

}  // namespace
