// A small game server for tests: listens on 127.0.0.1 on a free port, takes
// one client at a time and speaks the frame format byte by byte, so tests can
// send whole frames, frames in pieces, broken frames, or close the
// connection. Every wait is bounded by a time-out. Used from the test thread
// (one server thread may read while the test thread writes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krtest {

using namespace std::chrono_literals;

// A frame as it travels: "KR1.00 ", the flag byte, the big-endian length.
std::vector<std::uint8_t> frameBytes(std::uint8_t flag, std::int32_t length,
                                     std::span<const std::uint8_t> body);
// A frame carrying `json`, encrypted under the test keys when flag != 0.
std::vector<std::uint8_t> jsonFrame(std::string_view json, std::uint8_t flag = 0);

// Polls `condition` every millisecond until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// A port on 127.0.0.1 where nothing listens.
int unusedPort();

class GameServer {
public:
    struct Frame {
        std::uint8_t flag = 0;
        std::vector<std::uint8_t> body;
        // The body as text, decrypted under the test keys when flag != 0.
        std::string text() const;
    };

    // A receive buffer as small as the system allows, so that a client
    // writing to a server that does not read blocks after a few kilobytes.
    static constexpr int SMALL_RECEIVE_BUFFER = 1;

    // `receiveBufferSize` > 0 sets SO_RCVBUF of the accepted connections.
    explicit GameServer(int receiveBufferSize = 0);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    int port() const { return port_; }

    // Waits for the next client; false on time-out.
    bool acceptClient(std::chrono::milliseconds timeout = 10s);
    bool sendBytes(std::span<const std::uint8_t> bytes);
    // Writes `bytes` in pieces of the given sizes (the last piece takes the
    // rest), pausing between them.
    bool sendPieces(std::span<const std::uint8_t> bytes, const std::vector<std::size_t>& sizes,
                    std::chrono::milliseconds pause = 2ms);
    bool sendJson(std::string_view json, std::uint8_t flag = 0);

    std::optional<std::vector<std::uint8_t>> readExactly(std::size_t size,
                                                         std::chrono::milliseconds timeout = 10s);
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 10s);

    // Closes the client connection (an orderly close, FIN).
    void closeClient();
    int clientFd() const { return client_; }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

}  // namespace krtest
