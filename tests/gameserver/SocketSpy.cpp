/*
 * Replaces the process's send() and recv() with versions that call the real functions, found once
 * through dlsym(RTLD_NEXT). Along the way they watch sockets whose IPv4 peer port equals the port
 * given to spyOnPeerPort. For each send on such a socket, the whole buffer is recorded with a
 * steady-clock time in g_writes, which is shared with test threads under g_mutex. For each recv,
 * g_readsInProgress counts the call while the real recv blocks.
 */
#include "tests/gameserver/SocketSpy.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

namespace krtest {
namespace {

// Zero or negative watches nothing, since watched() returns false for any port <= 0.
std::atomic<int> g_port{0};
std::atomic<int> g_readsInProgress{0};
std::mutex g_mutex;
std::vector<SpiedWrite> g_writes;  // guarded by g_mutex

// Sockets whose getpeername fails, such as unconnected or closed ones, are never watched.
bool watched(int fd) {
    const int port = g_port.load();
    if (port <= 0 || fd < 0) return false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    if (peer.ss_family != AF_INET) return false;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port;
}

}  // namespace

void spyOnPeerPort(int port) {
    std::lock_guard lock(g_mutex);
    g_writes.clear();
    g_readsInProgress = 0;
    g_port = port;
}

std::vector<SpiedWrite> spiedWrites() {
    std::lock_guard lock(g_mutex);
    return g_writes;
}

int spiedReadsInProgress() { return g_readsInProgress.load(); }

}  // namespace krtest

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    // The static is resolved once; calling send here directly would recurse into this function.
    static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    if (krtest::watched(fd)) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        std::lock_guard lock(krtest::g_mutex);
        krtest::g_writes.push_back({{bytes, bytes + size}, std::chrono::steady_clock::now()});
    }
    return real(fd, buffer, size, flags);
}

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    using Recv = ssize_t (*)(int, void*, size_t, int);
    static const auto real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    const bool spied = krtest::watched(fd);
    // Counted before the blocking call and uncounted after, so a count above zero means a reader
    // is inside recv.
    if (spied) ++krtest::g_readsInProgress;
    const ssize_t result = real(fd, buffer, size, flags);
    if (spied) --krtest::g_readsInProgress;
    return result;
}
