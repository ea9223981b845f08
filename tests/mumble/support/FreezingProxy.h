// A TCP proxy on 127.0.0.1 (a free port) in front of a server on loopback,
// for the frozen-peer tests: it forwards both ways until freeze(), then
// stops reading either side while keeping every socket open, as a server
// or a network that hangs would. Clients connect to port(); each gets its
// own connection to the server. One thread, stopped and joined by the
// destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace krtest {

class FreezingProxy {
  public:
    explicit FreezingProxy(std::uint16_t serverPort) : serverPort_(serverPort) {}
    ~FreezingProxy();
    FreezingProxy(const FreezingProxy&) = delete;
    FreezingProxy& operator=(const FreezingProxy&) = delete;

    bool start();
    std::uint16_t port() const { return port_; }

    // From now on nothing is forwarded; the connections stay open.
    void freeze() { frozen_ = true; }

  private:
    void run();

    const std::uint16_t serverPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace krtest
