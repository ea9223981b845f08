// Watches the socket calls of the process (a test-only interposer of send()
// and recv()) on the connections to one server port: which writes went out,
// and whether a read is in progress. Linked only into the client tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace krtest {

struct SpiedWrite {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};

// Forgets what was recorded and, from now on, watches every socket whose
// peer is 127.0.0.1:`port` (the client side of a test server's connections).
void spyOnPeerPort(int port);
// The send() calls made on watched sockets, in order.
std::vector<SpiedWrite> spiedWrites();
// How many recv() calls on watched sockets have started and not returned.
int spiedReadsInProgress();

}  // namespace krtest
