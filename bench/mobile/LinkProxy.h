// A TCP proxy on loopback that behaves like a mobile link, for benchmarks.
//
// Every connection accepted on 127.0.0.1:port is forwarded to the upstream
// port, byte for byte (TLS passes through untouched). On its way, each
// direction of the link:
//   - serializes at `rateBitsPerSecond`, one token bucket per direction
//     shared by all connections (0: no limit);
//   - adds half of `rttMs` of delay to every byte, and holds a new
//     connection for one round trip before its first byte moves (the TCP
//     handshake);
//   - at set offsets of the downstream bytes (server to client, counted over
//     all connections), stalls (nothing moves either way for a while) or
//     resets every open connection (RST to both ends), after delivering the
//     bytes before the offset.
// run() is bounded by `maxSeconds`. Counters are readable from any thread.
//
// Threads: construct, then call run() on one thread; stop() (async-signal
// safe) and stats() may be called from any thread or a signal handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krbench {

struct LinkStall {
    std::uint64_t offset = 0;  // downstream bytes before the stall
    int milliseconds = 0;
};

struct LinkOptions {
    int listenPort = 0;  // 0: a free port
    int upstreamPort = 0;
    double rateBitsPerSecond = 0;  // per direction; 0: unlimited
    int rttMs = 0;
    std::vector<std::uint64_t> resetOffsets;  // downstream bytes before each reset
    std::vector<LinkStall> stalls;
    double maxSeconds = 1800;
    std::string statusFile;  // rewritten every 100 ms with "down <bytes> up <bytes>"
};

struct LinkStats {
    std::uint64_t bytesDown = 0;  // delivered to clients
    std::uint64_t bytesUp = 0;    // delivered to the upstream server
    std::uint64_t connections = 0;
    std::uint64_t resets = 0;
    std::uint64_t stalls = 0;
};

class LinkProxy {
  public:
    // Binds the listening socket; nullptr (and `error`) when it cannot.
    static std::unique_ptr<LinkProxy> create(const LinkOptions& options, std::string& error);
    ~LinkProxy();
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    int port() const { return port_; }
    // Forwards until stop() or maxSeconds; closes every connection on return.
    void run();
    void stop();
    LinkStats stats() const;

  private:
    struct Impl;
    LinkProxy(std::unique_ptr<Impl> impl, int port, int wakeRead, int wakeWrite);

    std::unique_ptr<Impl> impl_;
    int port_;
    int wakeRead_;
    int wakeWrite_;
    std::atomic<bool> stopping_{false};
};

// "down 123 up 45 connections 3 resets 1 stalls 0"
std::string formatStats(const LinkStats& stats);

}  // namespace krbench
