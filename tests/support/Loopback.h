// A listening TCP socket on 127.0.0.1 with a port of the system's choosing,
// for the test servers and proxies.
#pragma once

#include <cstdint>

namespace krtest {

struct LoopbackListener {
    int fd = -1;  // -1 when it could not be made (nothing to close then)
    std::uint16_t port = 0;
};

// A socket bound to 127.0.0.1:0 and listening with `backlog`.
LoopbackListener listenOnLoopback(int backlog);

}  // namespace krtest
