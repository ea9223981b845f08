// A voice server stand-in that never finishes a login, for the time-out
// tests: it listens on 127.0.0.1 (a free port), accepts one client and then
// stalls in one of three ways. It reads and drops what the client sends, so
// the client's writes never block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace krtest {

enum class Stall {
    BeforeTls,  // accepts the TCP connection, never answers the TLS handshake
    AfterTls,   // completes TLS, then sends nothing
    MidFrame,   // completes TLS, sends the start of a control frame, then nothing
};

class StallingServer {
  public:
    explicit StallingServer(Stall stall) : stall_(stall) {}
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    // Listens with the PEM certificate and key; false when that fails.
    bool start(const std::string& certificateFile, const std::string& keyFile);
    std::uint16_t port() const { return port_; }

  private:
    void serve(void* context);

    const Stall stall_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace krtest
