/*
 * Relays TCP connections on loopback to an upstream loopback port while shaping them like a slow,
 * lossy link. Two token buckets cap the rate, one for each direction, and all connections share
 * them. Every chunk read is held for half the round-trip time before it is written. At given
 * downstream byte offsets, the proxy stalls the whole link or resets every connection. run() is a
 * single-threaded ppoll loop that refills the buckets, polls, reads into per-direction chunk
 * queues, writes due chunks, applies faults, reaps closed connections and accepts new ones. stop()
 * and stats() may be called from other threads through an atomic flag, a wake pipe and atomic
 * counters.
 */
#include "bench/mobile/LinkProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

namespace krbench {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Largest single recv, and so the largest chunk a read can queue.
constexpr std::size_t kReadLimit = 64 * 1024;
// Bytes a direction may hold in flight before its source waits: far more
// than the bandwidth-delay product of any profile.
constexpr std::size_t kMaxQueued = 8 * 1024 * 1024;
// Both the status file rewrite interval and the longest ppoll sleep, since timeout() starts from
// it.
constexpr auto kStatusPeriod = std::chrono::milliseconds(100);
// How long a fault waits for the bytes before its offset to be delivered.
constexpr auto kResetDrainLimit = std::chrono::seconds(5);

// Upstream sockets are switched only after their connect, so that the connect completes before any
// non-blocking use.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Without Nagle's delay, a chunk released at its due time leaves at once instead of adding latency
// on top of the configured delay.
void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closing with a zero linger time sends RST instead of FIN.
void closeWithReset(int fd) {
    // Returns for -1, so that an end that was never opened can be passed.
    if (fd < 0) return;
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

// Rate is held in bytes per second. A rate of zero or less means unlimited, and then burst,
// threshold and tokens stay 0.
class TokenBucket {
  public:
    explicit TokenBucket(double bitsPerSecond) : rate_(bitsPerSecond / 8) {
        if (rate_ <= 0) return;
        // Room for 50 ms of bytes, so that a late wake-up on a busy machine
        // costs no rate.
        burst_ = std::max(32.0 * 1024, rate_ / 20);
        // The read threshold is at least 1500 bytes and at most 16 KiB. At 8 Mbit/s (1,000,000
        // B/s) the burst is max(32768, 50000) = 50000 and the threshold is min(50000, 16384, 2000)
        // = 2000. At 1 Mbit/s the burst is 32768 and the threshold is 1500.
        threshold_ = std::min({burst_, 16.0 * 1024, std::max(1500.0, rate_ / 500)});
        // Starts full, so the first reads are not held back.
        tokens_ = burst_;
    }

    bool unlimited() const { return rate_ <= 0; }

    void refill(TimePoint now) {
        if (unlimited()) return;
        // The first refill only records the time. Tokens are capped at the burst, so idle time
        // never banks more than that.
        if (last_ != TimePoint{}) {
            tokens_ = std::min(
                burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
        }
        last_ = now;
    }

    // Bytes that may pass now.
    std::size_t available() const {
        // Tokens may be fractional, so this rounds down. A read sized by it can never overdraw the
        // bucket.
        return unlimited() ? std::numeric_limits<std::size_t>::max()
                           : static_cast<std::size_t>(tokens_);
    }
    // Whether enough tokens have gathered to be worth a read.
    bool ready() const { return unlimited() || tokens_ >= threshold_; }
    void take(std::size_t bytes) {
        if (!unlimited()) tokens_ -= static_cast<double>(bytes);
    }
    // Time for the tokens to reach the threshold. For example, with a threshold of 2000, 500
    // tokens and a rate of 1,000,000 B/s, this is 1.5 ms.
    Duration untilReady() const {
        if (ready()) return Duration::zero();
        return std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>((threshold_ - tokens_) / rate_));
    }

  private:
    double rate_;  // bytes per second
    double burst_ = 0;
    double threshold_ = 0;
    double tokens_ = 0;
    TimePoint last_{};
};

// One recv's bytes, due one one-way delay after they were read. sent counts the bytes already
// written when a send was partial.
struct Chunk {
    TimePoint due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

// from and to point at the owning Connection's descriptors. queued is the unsent byte total over
// all chunks and is the figure checked against kMaxQueued.
struct Direction {
    int* from = nullptr;
    int* to = nullptr;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool sourceEnded = false;
    bool shutDown = false;
    bool blocked = false;  // the last write met a full socket

    // Done only after EOF from the source, full delivery, and forwarding the half-close.
    bool finished() const { return sourceEnded && queue.empty() && shutDown; }
};

struct Connection {
    int client = -1;
    int server = -1;
    TimePoint openAt;
    Direction up;    // client to server
    Direction down;  // server to client
    bool broken = false;

    // Points into its own members. Connections are held by unique_ptr, so these addresses stay
    // valid as the list grows or shrinks.
    Connection() {
        up.from = &client;
        up.to = &server;
        down.from = &server;
        down.to = &client;
    }
};

}  // namespace

// Only the run thread touches this state, except the atomic counters, which stats() reads.
struct LinkProxy::Impl {
    LinkOptions options;
    int listener = -1;
    std::vector<std::unique_ptr<Connection>> connections;
    TokenBucket upBucket;
    TokenBucket downBucket;
    // rttMs × 500 µs is half the round trip. For example, rttMs = 100 gives 50 ms each way.
    Duration oneWay;
    std::uint64_t downTaken = 0;  // downstream bytes taken into the link
    // Indexes of the next fault in the offset lists. The constructor sorts those lists, so the
    // indexes only move forward.
    std::size_t nextReset = 0;
    std::size_t nextStall = 0;
    // A fault waits until the bytes before its offset are delivered; the
    // link takes no more bytes meanwhile.
    bool resetPending = false;
    int pendingStallMs = 0;
    TimePoint drainDeadline;
    TimePoint stalledUntil;
    // Index of the connection that reads first in the next pass.
    std::size_t rotation = 0;

    std::atomic<std::uint64_t> bytesDown{0};
    std::atomic<std::uint64_t> bytesUp{0};
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> resets{0};
    std::atomic<std::uint64_t> stalls{0};

    explicit Impl(const LinkOptions& o)
        : options(o),
          upBucket(o.rateBitsPerSecond),
          downBucket(o.rateBitsPerSecond),
          oneWay(std::chrono::duration_cast<Duration>(std::chrono::microseconds(o.rttMs * 500))) {
        std::sort(options.resetOffsets.begin(), options.resetOffsets.end());
        std::sort(options.stalls.begin(), options.stalls.end(),
                  [](const LinkStall& a, const LinkStall& b) { return a.offset < b.offset; });
    }

    TokenBucket& bucketOf(const Connection& c, const Direction& d) {
        // Chooses the bucket by the Direction's address. Both buckets are shared by every
        // connection, so the rate holds for the link as a whole.
        return &d == &c.down ? downBucket : upBucket;
    }

    bool stalled(TimePoint now) const { return now < stalledUntil; }

    // A read waits for the handshake delay, for any pending fault or stall to clear, and for the
    // queue to fall under its cap.
    bool mayRead(const Connection& c, const Direction& d, TimePoint now) const {
        return !c.broken && !d.sourceEnded && now >= c.openAt && !faultPending() && !stalled(now) &&
               d.queued < kMaxQueued;
    }

    bool faultPending() const { return resetPending || pendingStallMs > 0; }

    void startFault(TimePoint now) {
        // Only the first fault of a group sets the deadline. Faults reached while one is pending
        // share that deadline.
        if (!faultPending()) drainDeadline = now + kResetDrainLimit;
    }

    // Applies a pending fault once the bytes before it are delivered.
    void applyFaults(TimePoint now) {
        // Waits until every live connection's queues are empty, but no longer than the drain
        // limit.
        if (!faultPending() || (!nothingInFlight() && now < drainDeadline)) return;
        if (pendingStallMs > 0) {
            stalledUntil = now + std::chrono::milliseconds(pendingStallMs);
            pendingStallMs = 0;
            ++stalls;
            std::fprintf(stderr, "linkproxy: stall of %d ms at %llu bytes\n",
                         static_cast<int>((stalledUntil - now) / std::chrono::milliseconds(1)),
                         static_cast<unsigned long long>(downTaken));
        }
        // A stall and a reset reached together apply in the same pass: the stall time is set and
        // the connections are reset.
        if (resetPending) resetAll();
    }

    // Downstream bytes that may be taken before the next fault.
    std::uint64_t untilNextFault() const {
        // Distance to the nearer of the next reset and the next stall. min(downTaken, offset)
        // keeps the subtraction from wrapping once an offset is passed. For example, with 900
        // bytes taken, a reset at 1000 and a stall at 5000, this returns 100.
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        if (nextReset < options.resetOffsets.size()) {
            limit = std::min(limit, options.resetOffsets[nextReset] -
                                        std::min(downTaken, options.resetOffsets[nextReset]));
        }
        if (nextStall < options.stalls.size()) {
            const std::uint64_t at = options.stalls[nextStall].offset;
            limit = std::min(limit, at - std::min(downTaken, at));
        }
        return limit;
    }

    void reachFaults(TimePoint now) {
        // Every stall offset already passed is consumed, and the longest of their durations wins.
        while (nextStall < options.stalls.size() && downTaken >= options.stalls[nextStall].offset) {
            startFault(now);
            pendingStallMs = std::max(pendingStallMs, options.stalls[nextStall++].milliseconds);
        }
        while (nextReset < options.resetOffsets.size() &&
               downTaken >= options.resetOffsets[nextReset]) {
            ++nextReset;
            startFault(now);
            resetPending = true;
        }
    }

    void accept(TimePoint now) {
        for (;;) {
            // Accepts until the backlog is empty, at which point accept4 fails.
            const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            // The upstream connect is blocking. On loopback it returns at once or fails, for
            // example when nothing listens.
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(options.upstreamPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (server < 0 ||
                connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::fprintf(stderr, "linkproxy: upstream port %d: %s\n", options.upstreamPort,
                             std::strerror(errno));
                if (server >= 0) close(server);
                // The client gets an RST, not a clean close, so the failed upstream shows as an
                // error.
                closeWithReset(client);
                continue;
            }
            setNonBlocking(server);
            setNoDelay(server);
            setNoDelay(client);
            auto c = std::make_unique<Connection>();
            c->client = client;
            c->server = server;
            // The TCP handshake costs the client one round trip.
            c->openAt = now + 2 * oneWay;
            connections.push_back(std::move(c));
            ++accepted;
        }
    }

    void read(Connection& c, Direction& d, TimePoint now) {
        TokenBucket& bucket = bucketOf(c, d);
        // Downstream reads also stop at the next fault offset. In the example above, at most 100
        // bytes are read, so the fault lands on its exact byte.
        std::uint64_t limit = std::min<std::uint64_t>(kReadLimit, bucket.available());
        const bool down = &d == &c.down;
        if (down) limit = std::min(limit, untilNextFault());
        // No tokens, or a fault offset reached, means no recv and nothing queued.
        if (limit == 0) return;
        std::vector<char> bytes(limit);
        const ssize_t n = recv(*d.from, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n > 0) {
            bytes.resize(static_cast<std::size_t>(n));
            bucket.take(bytes.size());
            d.queued += bytes.size();
            d.queue.push_back(Chunk{now + oneWay, std::move(bytes), 0});
            if (down) {
                downTaken += static_cast<std::uint64_t>(n);
                // Counting comes first, so an offset equal to downTaken triggers its fault in this
                // read.
                reachFaults(now);
            }
        } else if (n == 0) {
            // EOF. It is forwarded as a half-close once the queue drains.
            d.sourceEnded = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Would-block and interrupt are not errors. Anything else breaks the whole connection,
            // and reap() then resets both ends.
            c.broken = true;
        }
    }

    void write(Connection& c, Direction& d, TimePoint now) {
        // Sends due chunks in order. A partial send keeps the head chunk, with sent advanced, for
        // the next try.
        while (!c.broken && !d.blocked && !d.queue.empty() && d.queue.front().due <= now) {
            Chunk& head = d.queue.front();
            const ssize_t n = send(*d.to, head.bytes.data() + head.sent,
                                   head.bytes.size() - head.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // While blocked, run() polls this end for POLLOUT and stops writing to it.
                    d.blocked = true;
                } else if (errno != EINTR) {
                    c.broken = true;
                }
                return;
            }
            head.sent += static_cast<std::size_t>(n);
            d.queued -= static_cast<std::size_t>(n);
            (&d == &c.down ? bytesDown : bytesUp) += static_cast<std::uint64_t>(n);
            if (head.sent == head.bytes.size()) d.queue.pop_front();
        }
        // The FIN is forwarded only after every queued byte, so EOF never overtakes data.
        if (d.sourceEnded && d.queue.empty() && !d.shutDown) {
            shutdown(*d.to, SHUT_WR);
            d.shutDown = true;
        }
    }

    bool nothingInFlight() const {
        return std::all_of(connections.begin(), connections.end(),
                           [](const std::unique_ptr<Connection>& c) {
                               // A broken connection's bytes will never be sent, so they do not
                               // hold back a fault.
                               return c->broken || (c->up.queue.empty() && c->down.queue.empty());
                           });
    }

    void resetAll() {
        std::fprintf(stderr, "linkproxy: reset of %zu connections at %llu bytes\n",
                     connections.size(), static_cast<unsigned long long>(downTaken));
        // Only marks the connections. reap() later closes them with RST.
        for (auto& c : connections) c->broken = true;
        resetPending = false;
        ++resets;
    }

    // Closes finished connections normally and broken ones with RST.
    void reap() {
        // Broken connections are checked first, so a connection that is both broken and finished
        // is still reset.
        std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
            if (c->broken) {
                closeWithReset(c->client);
                closeWithReset(c->server);
                return true;
            }
            if (c->up.finished() && c->down.finished()) {
                close(c->client);
                close(c->server);
                return true;
            }
            return false;
        });
    }

    Duration timeout(TimePoint now) const {
        Duration wait = kStatusPeriod;
        // During a stall, only the stall's end matters, because nothing is read or written until
        // then.
        if (stalled(now)) return std::min(wait, stalledUntil - now);
        for (const auto& c : connections) {
            if (now < c->openAt) wait = std::min(wait, c->openAt - now);
            for (const Direction* d : {&c->up, &c->down}) {
                // A blocked direction waits for POLLOUT, not for its due time.
                if (!d->blocked && !d->queue.empty())
                    wait = std::min(wait, d->queue.front().due - now);
                const TokenBucket& bucket = d == &c->down ? downBucket : upBucket;
                // Only a direction that could otherwise read waits for its bucket.
                if (mayRead(*c, *d, now) && !bucket.ready())
                    wait = std::min(wait, bucket.untilReady());
            }
        }
        // Due times may already have passed, so a negative wait becomes a poll that does not
        // sleep.
        return std::max(wait, Duration::zero());
    }

    void writeStatus() const {
        if (options.statusFile.empty()) return;
        // Writing to a temporary file and renaming it means a reader sees the old status or the
        // new one, never a partial file.
        const std::string temporary = options.statusFile + ".tmp";
        if (FILE* f = std::fopen(temporary.c_str(), "w")) {
            std::fprintf(f, "down %llu up %llu\n",
                         static_cast<unsigned long long>(bytesDown.load()),
                         static_cast<unsigned long long>(bytesUp.load()));
            std::fclose(f);
            std::rename(temporary.c_str(), options.statusFile.c_str());
        }
    }
};

// Listens on loopback at listenPort. getsockname then reads back the actual port, which matters
// when the kernel chose it.
std::unique_ptr<LinkProxy> LinkProxy::create(const LinkOptions& options, std::string& error) {
    if (options.upstreamPort <= 0 || options.upstreamPort > 65535) {
        error = "no upstream port";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(options);
    impl->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int wake[2] = {-1, -1};
    if (impl->listener < 0 ||
        bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(impl->listener, 128) != 0 ||
        getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        if (impl->listener >= 0) close(impl->listener);
        return nullptr;
    }
    return std::unique_ptr<LinkProxy>(
        new LinkProxy(std::move(impl), ntohs(address.sin_port), wake[0], wake[1]));
}

LinkProxy::LinkProxy(std::unique_ptr<Impl> impl, int port, int wakeRead, int wakeWrite)
    : impl_(std::move(impl)), port_(port), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

LinkProxy::~LinkProxy() {
    // Any connection still open is closed with RST.
    for (auto& c : impl_->connections) c->broken = true;
    impl_->reap();
    close(impl_->listener);
    close(wakeRead_);
    close(wakeWrite_);
}

// May be called from another thread. The byte on the wake pipe cuts short a ppoll that may sleep
// up to the status period.
void LinkProxy::stop() {
    stopping_.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

LinkStats LinkProxy::stats() const {
    return LinkStats{impl_->bytesDown.load(), impl_->bytesUp.load(), impl_->accepted.load(),
                     impl_->resets.load(), impl_->stalls.load()};
}

void LinkProxy::run() {
    Impl& link = *impl_;
    // maxSeconds is a hard limit on the loop, even without stop().
    const TimePoint deadline =
        Clock::now() + std::chrono::duration_cast<Duration>(
                           std::chrono::duration<double>(link.options.maxSeconds));
    TimePoint nextStatus = Clock::now();
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
        TimePoint now = Clock::now();
        if (now >= deadline) {
            std::fprintf(stderr, "linkproxy: stopped after %.0f s\n", link.options.maxSeconds);
            break;
        }
        // Refilled before events are chosen, so ready() reflects the time since the last pass.
        link.upBucket.refill(now);
        link.downBucket.refill(now);
        fds.clear();
        // Layout: fds[0] is the wake pipe, fds[1] the listener, then fds[2+2i] is connection i's
        // client and fds[3+2i] its server. The read loop relies on this, and on no connection
        // being added or removed until it is done.
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({link.listener, POLLIN, 0});
        for (const auto& c : link.connections) {
            const auto events = [&](const Direction& readFrom, const Direction& writeTo) {
                short e = 0;
                const TokenBucket& bucket = &readFrom == &c->down ? link.downBucket : link.upBucket;
                // POLLIN is asked only when a read may happen, so data that must wait stays in the
                // kernel buffer and slows the sender through TCP.
                if (link.mayRead(*c, readFrom, now) && bucket.ready()) e |= POLLIN;
                if (writeTo.blocked) e |= POLLOUT;
                return e;
            };
            // The client end is read for up and written for down. The server end is the reverse.
            fds.push_back({c->client, events(c->up, c->down), 0});
            fds.push_back({c->server, events(c->down, c->up), 0});
        }
        const Duration wait = std::min(link.timeout(now), deadline - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // A signal interrupting ppoll is not fatal. Any other error ends the loop.
        if (ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR) break;
        now = Clock::now();
        if (fds[0].revents != 0) {
            char drain[64];
            // Emptied so that the wake byte does not wake every later ppoll at once.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        link.upBucket.refill(now);
        link.downBucket.refill(now);

        // Reads in a rotating order, so that connections share the buckets.
        const std::size_t polled = link.connections.size();
        for (std::size_t k = 0; k < polled; ++k) {
            const std::size_t i = (k + link.rotation) % polled;
            Connection& c = *link.connections[i];
            const short clientEvents = fds[2 + 2 * i].revents;
            const short serverEvents = fds[2 + 2 * i + 1].revents;
            // An error (a reset from either end) goes on to the other end.
            if ((clientEvents | serverEvents) & POLLERR) c.broken = true;
            // An error or hang-up also unblocks, so the next send meets the error and marks the
            // connection broken.
            if (clientEvents & (POLLOUT | POLLERR | POLLHUP)) c.down.blocked = false;
            if (serverEvents & (POLLOUT | POLLERR | POLLHUP)) c.up.blocked = false;
            if ((clientEvents & (POLLIN | POLLERR | POLLHUP)) && link.mayRead(c, c.up, now))
                link.read(c, c.up, now);
            if ((serverEvents & (POLLIN | POLLERR | POLLHUP)) && link.mayRead(c, c.down, now))
                link.read(c, c.down, now);
        }
        // Each pass starts one connection later, so no connection always drains the shared buckets
        // first.
        if (polled > 0) link.rotation = (link.rotation + 1) % polled;
        // During a stall nothing is written either; chunks keep their due times and go out after
        // it.
        if (!link.stalled(now)) {
            for (auto& c : link.connections) {
                link.write(*c, c->up, now);
                link.write(*c, c->down, now);
            }
        }
        // Runs after the writes, so queues emptied in this pass can release a fault at once.
        link.applyFaults(now);
        // Reaps before accepting, so connections reset by a fault close with RST in the same pass.
        link.reap();
        if (fds[1].revents != 0) link.accept(now);
        if (now >= nextStatus) {
            link.writeStatus();
            nextStatus = now + kStatusPeriod;
        }
    }
    // Leaves the final totals in the status file.
    link.writeStatus();
    for (auto& c : link.connections) c->broken = true;
    link.reap();
}

// Prints a LinkStats on one line, in the order its fields are given.
std::string formatStats(const LinkStats& stats) {
    char text[200];
    std::snprintf(text, sizeof text, "down %llu up %llu connections %llu resets %llu stalls %llu",
                  static_cast<unsigned long long>(stats.bytesDown),
                  static_cast<unsigned long long>(stats.bytesUp),
                  static_cast<unsigned long long>(stats.connections),
                  static_cast<unsigned long long>(stats.resets),
                  static_cast<unsigned long long>(stats.stalls));
    return text;
}

}  // namespace krbench
