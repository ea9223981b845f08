// A TCP relay on loopback in front of a test server (TLS passes through
// untouched), for faults on the way: connections reset as they arrive, or
// one connection reset after a number of the server's bytes, as a phone
// losing its network mid-transfer sees it.
//
//   CutProxy proxy(nginx.port(), {.resetFirst = 2});       // two refusals
//   CutProxy proxy(nginx.port(), {.cutAfterBytes = 30000}); // one cut
//
// Each connection is relayed on a thread of its own, polling with a short
// time-out so that stop() (also the destructor) ends it promptly. URLs:
// baseUrl() = "https://localhost:PORT" (the server's certificate names
// localhost). Thread safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krtest {

struct CutProxyOptions {
    // The first this many connections are reset at once.
    int resetFirst = 0;
    // The first connection that relays more than this many bytes from the
    // server is reset there; 0: none is.
    std::size_t cutAfterBytes = 0;
};

class CutProxy {
  public:
    CutProxy(int targetPort, CutProxyOptions options);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "https://localhost:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }
    // Whether a connection has been cut after cutAfterBytes.
    bool cut() const { return cut_.load(); }

    void stop();

  private:
    void acceptLoop();
    void relay(int client);

    const int targetPort_;
    const CutProxyOptions options_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> cut_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;  // guarded by mutex_
};

}  // namespace krtest
