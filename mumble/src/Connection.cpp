/*
 * Runs one client connection to a voice chat server on its own thread. ConnectionCore holds the
 * settings, published state and outgoing queues, each under its own mutex; connect copies the
 * settings and starts a thread that builds a Session on its stack. The Session opens the TLS
 * transport, then loops: it flushes queued frames, polls the TLS socket, an eventfd used to wake
 * it and an optional UDP socket, parses control frames, routes voice to the handler and
 * VoiceRouter, and runs ping and tick timers. Voice goes over UDP, encrypted by CryptState, once
 * the server answers datagrams; otherwise it is tunnelled inside control frames. Delegate
 * callbacks are posted to the main thread through postEvent and are dropped if the core or its
 * owner is gone by then.
 */
#include "mumble/Connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ConnectionCore.h"
#include "Internal.h"
#include "Mumble.pb.h"
#include "ThreadAnnotations.h"
#include "TlsTransport.h"
#include "mumble/Version.h"

namespace mumble {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Cadence of handleTick calls. Because nextTick_ is always rescheduled, poll also never sleeps
// much longer than this.
constexpr milliseconds kTickInterval{20};
constexpr milliseconds kUdpProbeInterval{1000};    // until the server answers over UDP
constexpr milliseconds kUdpPingInterval{5000};     // once it does
constexpr milliseconds kUdpSilenceLimit{8000};     // no datagram for this long: back to the tunnel
constexpr milliseconds kResyncAfter{5000};         // failing decryption for this long asks for new IVs
// Cap on voice packets waiting for the connection thread. When it is full, sendVoice drops the
// oldest packet.
constexpr std::size_t kMaxQueuedVoice = 100;
// Floor for the effective ping interval, so a very short liveness time-out cannot drive pings
// faster than this.
constexpr milliseconds kShortestPingInterval{10};

// Source id for each core, starting at 1. It is atomic because cores can be created on any thread,
// and VoiceRouter uses it to tell connections apart.
std::atomic<std::uint64_t> g_nextId{1};

// Microseconds on the steady clock, used only as ping timestamps. It is not wall-clock time.
std::uint64_t nowMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// The span views the string's storage, so it is valid only while the string lives and is
// unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "30 s", "1.5 s".
std::string secondsText(milliseconds duration) {
    // %.3g keeps three significant digits: 12345 ms becomes 12.345 and prints as "12.3 s".
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace

// The eventfd is non-blocking, so drainWake can read until it is empty. It may be -1 if creation
// failed, which is why the destructor checks it.
ConnectionCore::RunControl::RunControl() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ConnectionCore::RunControl::~RunControl() {
    if (wakeFd >= 0) ::close(wakeFd);
}

// Adds 1 to the eventfd counter, which makes the fd readable and ends the connection thread's
// poll. A failed write is ignored, because any pending count already keeps the fd readable.
void ConnectionCore::RunControl::wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
}

// The connection thread's state for one run: transport, frames, voice
// encryption and timers. Lives on the thread's stack.
class ConnectionCore::Session {
public:
  // The ping interval is derived once from this run's copy of the settings, so later setters do
  // not affect a running session.
  Session(ConnectionCore& core, const RunControl& control, Config config)
      : core_(core),
        control_(control),
        config_(std::move(config)),
        pingInterval_(effectivePingInterval(config_)) {}
  ~Session() {
      if (udpFd_ >= 0) ::close(udpFd_);
    }

    void run(const std::string& host, std::uint16_t port);

private:
  // Pings go at least three times within the liveness time-out.
  static milliseconds effectivePingInterval(const Config& config) {
      // Example: ping 15000 ms with liveness 30000 ms gives min(15000, 10000) = 10000. Liveness 20
      // ms gives 6, which is raised to the 10 ms floor. A zero ping interval disables TCP pings
      // and the liveness check.
      if (config.pingInterval.count() <= 0) return milliseconds(0);
      if (config.livenessTimeout.count() <= 0) return config.pingInterval;
      return std::max(std::min(config.pingInterval, config.livenessTimeout / 3),
                      kShortestPingInterval);
  }

    std::optional<Error> loop();
    // The login and liveness time-outs.
    std::optional<Error> checkDeadlines(Clock::time_point now) const;
    void waitForStop();
    void drainWake();
    std::optional<Error> readControl();
    std::optional<Error> handleFrame(const Frame& frame);
    void forward(MessageType type, const google::protobuf::MessageLite& message);
    void handleCryptSetup(const wire::CryptSetup& setup);
    void openUdp();
    void readUdp(Clock::time_point now);
    void handleVoiceBytes(std::span<const std::uint8_t> data, bool viaTcp);
    void takeOutgoing();
    void sendVoice(const std::string& packet);
    void sendUdp(std::span<const std::uint8_t> plain);
    void sendPing();
    void runTimers(Clock::time_point now);
    void publishStats();
    void queueFrame(MessageType type, const google::protobuf::MessageLite& message) {
        writeBuffer_ += encodeMessage(type, message);
    }

    ConnectionCore& core_;
    const RunControl& control_;
    const Config config_;
    // Zero means no TCP pings are sent and the liveness deadline is never checked.
    const milliseconds pingInterval_;
    TlsTransport transport_;
    FrameReader reader_;
    std::string readBuffer_;
    // Encoded control frames waiting to be written to TLS. takeOutgoing, queueFrame and sendVoice
    // append to it, and the loop writes it before each poll.
    std::string writeBuffer_;
    // Set by a Reject message. It stops frame processing, ends the loop without an error and
    // suppresses the connectionClosed event.
    bool rejected_ = false;

    CryptState crypt_;
    int udpFd_ = -1;
    // True only after a datagram has decrypted. It turns false again after kUdpSilenceLimit
    // without one, which sends outgoing voice back through the tunnel.
    bool udpActive_ = false;
    Clock::time_point lastUdpReceive_{};
    Clock::time_point lastGoodDecrypt_{};
    Clock::time_point lastResyncRequest_{};
    // Time points set to max mean the timer is off. openUdp and loop arm these.
    Clock::time_point nextUdpPing_ = Clock::time_point::max();
    Clock::time_point nextTcpPing_ = Clock::time_point::max();
    Clock::time_point nextTick_ = Clock::time_point::max();
    // Cleared to max by ServerSync, so the login time-out only covers the time before the server's
    // sync.
    Clock::time_point loginDeadline_ = Clock::time_point::max();  // until the server's sync
    Clock::time_point lastPingAnswer_{};
    TransportStats stats_;
};

// Opens TLS, checks trust, runs the loop and then tears down. It posts exactly one outcome event:
// unable-to-connect, trust failure, rejected (from handleFrame) or closed. A stop requested during
// the open posts nothing.
void ConnectionCore::Session::run(const std::string& host, std::uint16_t port) {
    TlsOptions options;
    options.verify = config_.verify;
    options.caFile = config_.caFile;
    options.clientChain = config_.chain;
    if (config_.loginTimeout.count() > 0) {
        loginDeadline_ = Clock::now() + config_.loginTimeout;
        // The login time-out also bounds the TLS handshake, so a slow connect cannot outlast it.
        options.timeout = std::min(options.timeout, config_.loginTimeout);
    }
    auto error = transport_.open(host, port, options, control_.wakeFd, control_.stop);
    {
        MutexLock lock(core_.stateMutex_);
        // The peer chain is published even when the open fails, so the application can inspect it
        // after an error.
        core_.serverChain_ = transport_.peerChain();
    }
    if (error) {
        if (control_.stop) return;
        logError(kConnectionTag, "unable to connect to " + host + ": " + error->message);
        core_.postEvent([error = *error](ConnectionDelegate& delegate, Connection& connection) {
            delegate.connectionUnableToConnect(connection, error);
        });
        return;
    }
    // An untrusted chain posts connectionTrustFailure and then blocks in waitForStop. The thread
    // stays alive and posts no closed event until disconnect sets stop.
    if (config_.verify && !transport_.trusted()) {
        logError(kConnectionTag, "server certificate of " + host + " not trusted: " + transport_.trustProblem());
        {
            MutexLock lock(core_.stateMutex_);
            core_.trustProblem_ = transport_.trustProblem();
        }
        auto chain = transport_.peerChain();
        transport_.close();
        core_.postEvent([chain](ConnectionDelegate& delegate, Connection& connection) {
            delegate.connectionTrustFailure(connection, chain);
        });
        waitForStop();
        return;
    }

    logInfo(kConnectionTag, "connected to " + host + ":" + std::to_string(port));
    core_.connected_ = true;
    core_.callOpened();
    std::optional<Error> closeError = loop();
    core_.connected_ = false;
    transport_.close();

    // Stops routing outgoing voice to this core and lets VoiceRouter drop incoming streams keyed
    // by this core's id before the closed event goes out.
    VoiceRouter::removeSink(&core_);
    VoiceRouter::sourceEnded(core_.id_);
    {
        MutexLock lock(core_.handlerMutex_);
        if (core_.handler_ != nullptr) core_.handler_->handleClosed();
    }
    // Publishes the final counters, so stats() after closing reflects the whole run.
    publishStats();
    // A rejection already posted connectionRejected, so no connectionClosed follows it.
    if (rejected_) return;
    if (closeError) {
        logError(kConnectionTag, "connection to " + host + " closed: " + closeError->message);
    } else {
        logInfo(kConnectionTag, "disconnected from " + host);
    }
    core_.postEvent([closeError](ConnectionDelegate& delegate, Connection& connection) {
        delegate.connectionClosed(connection, closeError);
    });
}

// Polls with a 1 s time-out, so the stop flag is rechecked at least once a second even if no wake
// arrives.
void ConnectionCore::Session::waitForStop() {
    while (!control_.stop) {
        pollfd fd{control_.wakeFd, POLLIN, 0};
        ::poll(&fd, 1, 1000);
        drainWake();
    }
}

// Reads the eventfd until the non-blocking read fails. This resets the counter, so the next poll
// blocks instead of returning at once.
void ConnectionCore::Session::drainWake() {
    std::uint64_t count = 0;
    while (::read(control_.wakeFd, &count, sizeof count) > 0) {
    }
}

std::optional<Error> ConnectionCore::Session::loop() {
    const auto start = Clock::now();
    // The first TCP ping goes one interval after the start, not immediately.
    if (pingInterval_.count() > 0) nextTcpPing_ = start + pingInterval_;
    nextTick_ = start + kTickInterval;
    // Liveness is measured from the start of the loop, so a server that never answers times out
    // one livenessTimeout after connecting.
    lastPingAnswer_ = start;

    while (!control_.stop) {
        takeOutgoing();
        if (!writeBuffer_.empty()) {
            auto status = transport_.write(writeBuffer_);
            if (status == TlsTransport::IoStatus::Closed) return Error{ErrorKind::Closed, transport_.lastError()};
            if (status == TlsTransport::IoStatus::Failed) return Error{ErrorKind::Io, transport_.lastError()};
        }
        publishStats();

        pollfd fds[3];
        nfds_t count = 0;
        // POLLOUT is requested only while bytes are pending or the transport says it needs the
        // socket writable. Otherwise poll would return at once on every pass.
        const bool wantWrite = !writeBuffer_.empty() || transport_.wantsWritable();
        fds[count++] = {transport_.fd(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        fds[count++] = {control_.wakeFd, POLLIN, 0};
        if (udpFd_ >= 0) fds[count++] = {udpFd_, POLLIN, 0};

        // Sleeps until the earliest timer, clamped to 0..1000 ms. For example, a timer 7 ms ahead
        // gives 7, and one already past gives 0.
        const auto nextTimer = std::min({nextTcpPing_, nextUdpPing_, nextTick_});
        auto wait = std::chrono::duration_cast<milliseconds>(nextTimer - Clock::now()).count();
        wait = std::clamp<decltype(wait)>(wait, 0, 1000);
        // EINTR is treated as an early wake-up. The revents fields stay at their zero start, and
        // the timers still run.
        if (::poll(fds, count, static_cast<int>(wait)) < 0 && errno != EINTR) {
            return Error{ErrorKind::Io, std::string("poll: ") + std::strerror(errno)};
        }
        // The wake fd only ends the poll. The queued work is picked up by takeOutgoing at the top
        // of the next pass.
        if (fds[1].revents != 0) drainWake();
        if (fds[0].revents != 0) {
            if (auto error = readControl()) return error;
            if (rejected_) return std::nullopt;
        }
        const auto now = Clock::now();
        // count > 2 matters because a CryptSetup handled in readControl can open udpFd_ after fds
        // was built. Without it, fds[2] would be read uninitialised.
        if (udpFd_ >= 0 && count > 2 && fds[2].revents != 0) readUdp(now);
        runTimers(now);
        if (auto error = checkDeadlines(now)) return error;
    }
    return std::nullopt;
}

// Login time-out first, then liveness. Example: with liveness 30 s and the last Ping answer 31 s
// ago, the run ends with "the server left pings unanswered for 31 s".
std::optional<Error> ConnectionCore::Session::checkDeadlines(Clock::time_point now) const {
    if (now >= loginDeadline_) {
        return Error{ErrorKind::Timeout,
                     "the login did not complete within " + secondsText(config_.loginTimeout)};
    }
    if (pingInterval_.count() > 0 && config_.livenessTimeout.count() > 0 &&
        now - lastPingAnswer_ >= config_.livenessTimeout) {
        return Error{
            ErrorKind::Timeout,
            "the server left pings unanswered for " +
                secondsText(std::chrono::duration_cast<milliseconds>(now - lastPingAnswer_))};
    }
    return std::nullopt;
}

// All complete frames are handled before the read status is checked. Frames that arrived together
// with a close are therefore still processed.
std::optional<Error> ConnectionCore::Session::readControl() {
    readBuffer_.clear();
    auto status = transport_.read(readBuffer_);
    reader_.append(readBuffer_.data(), readBuffer_.size());
    Frame frame;
    while (!rejected_) {
        auto next = reader_.next(frame);
        if (next == FrameReader::Status::NeedMore) break;
        if (next == FrameReader::Status::Invalid) return Error{ErrorKind::Protocol, "oversized control frame"};
        if (auto error = handleFrame(frame)) return error;
    }
    if (status == TlsTransport::IoStatus::Closed) return Error{ErrorKind::Closed, transport_.lastError()};
    if (status == TlsTransport::IoStatus::Failed) return Error{ErrorKind::Io, transport_.lastError()};
    return std::nullopt;
}

std::optional<Error> ConnectionCore::Session::handleFrame(const Frame& frame) {
    const auto type = static_cast<MessageType>(frame.type);
    // Tunnelled voice is raw voice bytes, not protobuf, so it bypasses parseMessage.
    if (type == MessageType::UDPTunnel) {
        handleVoiceBytes(bytesOf(frame.payload), true);
        return std::nullopt;
    }
    auto message = parseMessage(frame.type, frame.payload);
    // An unknown or unparsable message type is skipped without error, and it is not forwarded to
    // the handler.
    if (!message) {
        logDebug(kConnectionTag, "skipping message of type " + std::to_string(frame.type));
        return std::nullopt;
    }
    switch (type) {
        case MessageType::Version: {
            const auto& version = static_cast<const wire::Version&>(*message);
            const auto v = version.version();
            // The version packs major, minor and patch as bytes: 0x010204 prints as "1.2.4".
            logDebug(kConnectionTag, "server version " + std::to_string(v >> 16) + "." +
                                         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF));
            break;
        }
        case MessageType::Ping:
            stats_.pingsAnswered += 1;
            // Any Ping from the server counts as an answer and resets the liveness clock.
            lastPingAnswer_ = Clock::now();
            break;
        case MessageType::Reject: {
            const auto& reject = static_cast<const wire::Reject&>(*message);
            rejected_ = true;
            const auto reason = static_cast<RejectReason>(reject.type());
            logError(kConnectionTag, "login rejected (" + std::to_string(static_cast<int>(reason)) + "): " +
                                         reject.reason());
            core_.postEvent([reason, text = reject.reason()](ConnectionDelegate& delegate, Connection& connection) {
                delegate.connectionRejected(connection, reason, text);
            });
            // A Reject returns before forward, so the handler never sees it. The delegate learns
            // of it through connectionRejected.
            return std::nullopt;
        }
        case MessageType::ServerSync: {
            const auto& sync = static_cast<const wire::ServerSync&>(*message);
            {
                MutexLock lock(core_.stateMutex_);
                core_.session_ = sync.session();
            }
            core_.maxBandwidth_ = sync.max_bandwidth();
            loginDeadline_ = Clock::time_point::max();
            // Registering as a sink needs shared_from_this, so the core must be owned by a
            // shared_ptr, as Connection's constructor ensures.
            VoiceRouter::addSink(core_.shared_from_this());
            logInfo(kConnectionTag, "synchronised, session " + std::to_string(sync.session()));
            break;
        }
        case MessageType::CryptSetup: handleCryptSetup(static_cast<const wire::CryptSetup&>(*message)); break;
        case MessageType::CodecVersion: {
            const auto& codec = static_cast<const wire::CodecVersion&>(*message);
            logDebug(kConnectionTag, std::string("server codec: opus ") + (codec.opus() ? "on" : "off"));
            break;
        }
        default: break;
    }
    // Every parsed message except Reject reaches the handler, including those handled above.
    forward(type, *message);
    return std::nullopt;
}

void ConnectionCore::Session::forward(MessageType type,
                                      const google::protobuf::MessageLite& message) {
    // The call is made under handlerMutex_, so removeHandler cannot return while the handler is in
    // the middle of a call.
    MutexLock lock(core_.handlerMutex_);
    if (core_.handler_ != nullptr) core_.handler_->handleMessage(type, message);
}

void ConnectionCore::Session::handleCryptSetup(const wire::CryptSetup& setup) {
    // A full key, client nonce and server nonce set up encryption and open UDP. A server nonce
    // alone resynchronises decryption. An empty setup asks for our encrypt IV, which is answered
    // only once a key exists.
    if (setup.has_key() && setup.has_client_nonce() && setup.has_server_nonce()) {
        if (!crypt_.setKey(bytesOf(setup.key()), bytesOf(setup.client_nonce()), bytesOf(setup.server_nonce()))) {
            // A malformed key leaves crypt_ without a key and no UDP socket, so voice keeps going
            // through the tunnel.
            logError(kConnectionTag, "malformed voice key; voice stays on the control channel");
            return;
        }
        lastGoodDecrypt_ = Clock::now();
        openUdp();
    } else if (setup.has_server_nonce()) {
        if (crypt_.setDecryptIv(bytesOf(setup.server_nonce()))) {
            logDebug(kConnectionTag, "voice decryption resynchronised");
            lastGoodDecrypt_ = Clock::now();
        }
    } else if (crypt_.isValid()) {
        // The server asks for the client's encrypt IV.
        wire::CryptSetup answer;
        answer.set_client_nonce(std::string(crypt_.encryptIv().begin(), crypt_.encryptIv().end()));
        queueFrame(MessageType::CryptSetup, answer);
    }
}

// Connects a datagram socket to the TLS peer's address, so recv only sees datagrams from the
// server and send needs no address. forceTcp, or a socket that is already open, skips it.
void ConnectionCore::Session::openUdp() {
    if (config_.forceTcp || udpFd_ >= 0) return;
    const auto& peer = transport_.peerAddress();
    int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), transport_.peerAddressLength()) != 0) {
        logError(kConnectionTag, std::string("no UDP socket, voice stays on the control channel: ") +
                                     std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    udpFd_ = fd;
    // The first UDP probe is due immediately. runTimers sends it on the next pass.
    nextUdpPing_ = Clock::now();
}

void ConnectionCore::Session::readUdp(Clock::time_point now) {
    std::uint8_t buffer[2048];
    std::vector<std::uint8_t> plain;
    // Reads at most 64 datagrams per call, so heavy UDP traffic cannot starve the control channel.
    // The loop stops when recv has no more data.
    for (int i = 0; i < 64; ++i) {
        ssize_t n = ::recv(udpFd_, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (!crypt_.decrypt({buffer, static_cast<std::size_t>(n)}, plain)) {
            // A resync is requested only when nothing has decrypted for 5 s and the last request
            // is over 5 s old. This caps requests at one per 5 s. The empty CryptSetup asks the
            // server for a new nonce.
            if (now - lastGoodDecrypt_ > kResyncAfter && now - lastResyncRequest_ > kResyncAfter) {
                logDebug(kConnectionTag, "voice datagrams fail to decrypt; asking for a resync");
                lastResyncRequest_ = now;
                crypt_.stats().resync += 1;
                queueFrame(MessageType::CryptSetup, wire::CryptSetup());
            }
            continue;
        }
        lastGoodDecrypt_ = now;
        lastUdpReceive_ = now;
        // The first datagram that decrypts switches voice to UDP and slows UDP pings from the 1 s
        // probe rate to 5 s.
        if (!udpActive_) {
            udpActive_ = true;
            nextUdpPing_ = now + kUdpPingInterval;
            logInfo(kConnectionTag, "voice goes over UDP");
        }
        handleVoiceBytes(plain, false);
    }
}

void ConnectionCore::Session::handleVoiceBytes(std::span<const std::uint8_t> data, bool viaTcp) {
    if (packetType(data) == VoiceType::Ping) return;  // a UDP ping's echo; its arrival is what counts
    auto packet = decodeVoicePacket(data, true);
    if (!packet) {
        logDebug(kConnectionTag, "skipping a malformed voice packet");
        return;
    }
    (viaTcp ? stats_.tcpVoiceReceived : stats_.udpVoiceReceived) += 1;
    {
        MutexLock lock(core_.handlerMutex_);
        if (core_.handler_ != nullptr) core_.handler_->handleVoice(*packet);
    }
    // The handler sees the packet first, then VoiceRouter gets it under this core's id.
    VoiceRouter::receiveVoice(core_.id_, *packet);
}

// Swaps the queues out under the lock and processes them after it is released, so producers are
// not blocked while voice is encrypted and sent. Control frames go out before voice from the same
// batch.
void ConnectionCore::Session::takeOutgoing() {
    std::deque<std::string> frames;
    std::deque<std::string> voice;
    {
        MutexLock lock(core_.outMutex_);
        frames.swap(core_.outFrames_);
        voice.swap(core_.outVoice_);
    }
    for (auto& frame : frames) writeBuffer_ += frame;
    for (auto& packet : voice) sendVoice(packet);
}

void ConnectionCore::Session::sendVoice(const std::string& packet) {
    // UDP is used only after the server has proven reachable over it; otherwise voice is wrapped
    // as a UDPTunnel frame on the TLS stream.
    if (udpActive_ && !config_.forceTcp) {
        sendUdp(bytesOf(packet));
        stats_.udpVoiceSent += 1;
    } else {
        writeBuffer_ += encodeFrame(MessageType::UDPTunnel, packet);
        stats_.tcpVoiceSent += 1;
    }
}

void ConnectionCore::Session::sendUdp(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> datagram;
    // Without a socket or key the datagram is silently dropped. MSG_NOSIGNAL keeps a failed send
    // from raising SIGPIPE, and the send result is ignored.
    if (udpFd_ < 0 || !crypt_.encrypt(plain, datagram)) return;
    ::send(udpFd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

void ConnectionCore::Session::sendPing() {
    // The ping carries the UDP crypt counters, so the server also learns the datagram quality.
    wire::Ping ping;
    ping.set_timestamp(nowMicros());
    const auto& crypt = crypt_.stats();
    ping.set_good(crypt.good);
    ping.set_late(crypt.late);
    ping.set_lost(crypt.lost);
    ping.set_resync(crypt.resync);
    queueFrame(MessageType::Ping, ping);
    stats_.pingsSent += 1;
}

void ConnectionCore::Session::runTimers(Clock::time_point now) {
    // With pings disabled, nextTcpPing_ stays at max and this never fires.
    if (now >= nextTcpPing_) {
        sendPing();
        nextTcpPing_ = now + pingInterval_;
    }
    if (udpFd_ >= 0) {
        // After 8 s without a decrypted datagram, outgoing voice falls back to the tunnel. Probes
        // continue at 1 s, so UDP can come back.
        if (udpActive_ && now - lastUdpReceive_ > kUdpSilenceLimit) {
            udpActive_ = false;
            logInfo(kConnectionTag, "no answer over UDP; voice goes through the control channel");
        }
        if (now >= nextUdpPing_) {
            sendUdp(bytesOf(encodePing(nowMicros())));
            nextUdpPing_ = now + (udpActive_ ? kUdpPingInterval : kUdpProbeInterval);
        }
    }
    // The handler tick runs under handlerMutex_, like all other handler calls from this thread.
    if (now >= nextTick_) {
        nextTick_ = now + kTickInterval;
        MutexLock lock(core_.handlerMutex_);
        if (core_.handler_ != nullptr) core_.handler_->handleTick(now);
    }
}

void ConnectionCore::Session::publishStats() {
    const auto& crypt = crypt_.stats();
    // Copied under stateMutex_ so stats() returns a consistent snapshot. udpActive is reported
    // false whenever forceTcp is set.
    MutexLock lock(core_.stateMutex_);
    core_.stats_ = stats_;
    core_.stats_.udpActive = udpActive_ && !config_.forceTcp;
    core_.stats_.good = crypt.good;
    core_.stats_.late = crypt.late;
    core_.stats_.lost = crypt.lost;
    core_.stats_.resync = crypt.resync;
}

// ---------------------------------------------------------------------------

ConnectionCore::ConnectionCore(Connection* owner) : id_(g_nextId++), owner_(owner) {}

ConnectionCore::~ConnectionCore() {
    std::thread thread;
    {
        MutexLock lock(threadMutex_);
        // The thread is taken out under the lock but not joined. The running thread owns a
        // reference, so no join can be waiting on it here.
        thread = std::move(thread_);
    }
    // The thread holds a reference to the core, so the core only dies on it
    // (after it was detached) or after it was joined.
    if (thread.joinable()) thread.detach();
}

// Clearing delegate and owner first makes every event already posted by postEvent find null and be
// dropped. Then disconnect stops the thread.
void ConnectionCore::detachOwner() {
    {
        MutexLock lock(delegateMutex_);
        delegate_ = nullptr;
        owner_ = nullptr;
    }
    disconnect();
}

void ConnectionCore::setDelegate(ConnectionDelegate* delegate) {
    MutexLock lock(delegateMutex_);
    delegate_ = delegate;
}

void ConnectionCore::setForceTcp(bool forceTcp) {
    MutexLock lock(configMutex_);
    config_.forceTcp = forceTcp;
}

bool ConnectionCore::forceTcp() const {
    MutexLock lock(configMutex_);
    return config_.forceTcp;
}

void ConnectionCore::setVerify(bool verify) {
    MutexLock lock(configMutex_);
    config_.verify = verify;
}

bool ConnectionCore::verify() const {
    MutexLock lock(configMutex_);
    return config_.verify;
}

void ConnectionCore::setCaFile(std::string path) {
    MutexLock lock(configMutex_);
    config_.caFile = std::move(path);
}

void ConnectionCore::setCertificateChain(std::vector<Certificate> chain) {
    MutexLock lock(configMutex_);
    config_.chain = std::move(chain);
}

void ConnectionCore::setPingInterval(std::chrono::milliseconds interval) {
    MutexLock lock(configMutex_);
    config_.pingInterval = interval;
}

void ConnectionCore::setLoginTimeout(std::chrono::milliseconds timeout) {
    MutexLock lock(configMutex_);
    config_.loginTimeout = timeout;
}

void ConnectionCore::setLivenessTimeout(std::chrono::milliseconds timeout) {
    MutexLock lock(configMutex_);
    config_.livenessTimeout = timeout;
}

// Ends any previous run, then resets the published state and the queues. Messages queued before
// connect are discarded, so authenticate must be called after it.
void ConnectionCore::connect(const std::string& host, std::uint16_t port) {
    disconnect();
    {
        MutexLock lock(stateMutex_);
        session_.reset();
        serverChain_.clear();
        trustProblem_.clear();
        stats_ = TransportStats{};
    }
    {
        MutexLock lock(outMutex_);
        outFrames_.clear();
        outVoice_.clear();
    }
    Config config;
    {
        MutexLock lock(configMutex_);
        // The run gets a copy of the settings, so setters called later only affect the next
        // connect.
        config = config_;
    }
    // Each run gets its own RunControl, so stopping an old run cannot stop a new one.
    auto control = std::make_shared<RunControl>();
    MutexLock lock(threadMutex_);
    control_ = control;
    // The lambda holds a shared_ptr to the core, keeping it alive for as long as the thread runs.
    thread_ = std::thread([self = shared_from_this(), control, host, port, config = std::move(config)]() mutable {
        self->run(control, host, port, std::move(config));
    });
}

void ConnectionCore::run(const std::shared_ptr<RunControl>& control, const std::string& host, std::uint16_t port,
                         Config config) {
    Session session(*this, *control, std::move(config));
    session.run(host, port);
}

// The thread and control are taken under the lock, but stop, wake and join happen after it is
// released. Delegate or handler code on the connection thread can then still take threadMutex_,
// for example through sendMessage.
void ConnectionCore::disconnect() {
    std::thread thread;
    std::shared_ptr<RunControl> control;
    {
        MutexLock lock(threadMutex_);
        thread = std::move(thread_);
        control = std::move(control_);
    }
    if (control) {
        control->stop = true;
        control->wake();
    }
    if (!thread.joinable()) return;
    // A thread cannot join itself, so a disconnect made from the connection thread detaches
    // instead. The shared_ptr the thread holds keeps the core alive until it returns.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // called from a delegate call on the connection's thread
    } else {
        thread.join();
    }
}

// Without a running session there is nothing to wake, and the call does nothing.
void ConnectionCore::wake() {
    MutexLock lock(threadMutex_);
    if (control_) control_->wake();
}

// Queues Version, then Authenticate. The queue is FIFO, so the server receives them in that order.
// The OS fields are set only if uname succeeds.
void ConnectionCore::authenticate(const std::string& username, const std::optional<std::string>& password,
                                  const std::vector<std::string>& tokens) {
    wire::Version version;
    version.set_version(Version::protocolVersion());
    version.set_release(Version::release());
    utsname system{};
    if (::uname(&system) == 0) {
        version.set_os(system.sysname);
        version.set_os_version(system.release);
    }
    sendMessage(MessageType::Version, version);

    wire::Authenticate authenticate;
    authenticate.set_username(username);
    if (password) authenticate.set_password(*password);
    for (const auto& token : tokens) authenticate.add_tokens(token);
    authenticate.set_opus(Version::isOpusEnabled());
    sendMessage(MessageType::Authenticate, authenticate);
    logDebug(kConnectionTag, "authenticating as " + username + " with " + std::to_string(tokens.size()) +
                                 " access token(s)");
}

void ConnectionCore::sendMessage(MessageType type, const google::protobuf::MessageLite& message) {
    {
        MutexLock lock(outMutex_);
        // Frames are encoded on the caller's thread. The connection thread only concatenates them
        // into writeBuffer_.
        outFrames_.push_back(encodeMessage(type, message));
    }
    wake();
}

void ConnectionCore::setHandler(MessageHandler* handler) {
    MutexLock lock(handlerMutex_);
    handler_ = handler;
}

void ConnectionCore::removeHandler(MessageHandler* handler) {
    MutexLock lock(handlerMutex_);
    if (handler_ == handler) handler_ = nullptr;
}

std::optional<std::uint32_t> ConnectionCore::session() const {
    MutexLock lock(stateMutex_);
    return session_;
}

std::vector<Certificate> ConnectionCore::serverChain() const {
    MutexLock lock(stateMutex_);
    return serverChain_;
}

std::string ConnectionCore::trustProblem() const {
    MutexLock lock(stateMutex_);
    return trustProblem_;
}

TransportStats ConnectionCore::stats() const {
    MutexLock lock(stateMutex_);
    return stats_;
}

void ConnectionCore::sendVoice(const std::string& packet) {
    // Voice is dropped while no session is connected, rather than queued for later.
    if (!connected_) return;
    {
        MutexLock lock(outMutex_);
        // With the queue full at 100, pushing the 101st packet first drops the oldest, keeping
        // latency bounded.
        if (outVoice_.size() >= kMaxQueuedVoice) outVoice_.pop_front();
        outVoice_.push_back(packet);
    }
    wake();
}

void ConnectionCore::localTransmitChanged(bool transmitting) {
    MutexLock lock(handlerMutex_);
    if (handler_ != nullptr) handler_->handleLocalTransmit(transmitting);
}

void ConnectionCore::callOpened() {
    MutexLock lock(delegateMutex_);
    // The callback needs both a delegate and an owner. Once detachOwner has run, it is skipped.
    if (delegate_ != nullptr && owner_ != nullptr) delegate_->connectionOpened(*owner_);
}

// Runs the call on the main thread. The weak pointer drops the event if the core is gone. Delegate
// and owner are read at delivery time, so detachOwner or setDelegate(nullptr) also cancels pending
// events. The call runs outside delegateMutex_, so the delegate may call back into the connection.
template <typename Call>
void ConnectionCore::postEvent(Call call) {
    std::weak_ptr<ConnectionCore> weak = weak_from_this();
    postToMain([weak, call = std::move(call)]() {
        auto self = weak.lock();
        if (!self) return;
        ConnectionDelegate* delegate = nullptr;
        Connection* owner = nullptr;
        {
            MutexLock lock(self->delegateMutex_);
            delegate = self->delegate_;
            owner = self->owner_;
        }
        if (delegate != nullptr && owner != nullptr) call(*delegate, *owner);
    });
}

}  // namespace detail

// ---------------------------------------------------------------------------

void Connection::prepare() { detail::TlsTransport::prepare(); }

// The core is shared rather than owned outright because the connection thread, postEvent and
// VoiceRouter also hold references to it.
Connection::Connection() : core_(std::make_shared<detail::ConnectionCore>(this)) {}
// detachOwner cuts off delegate callbacks before disconnect joins the thread. No event can then
// reach a Connection that is being destroyed.
Connection::~Connection() { core_->detachOwner(); }

void Connection::setDelegate(ConnectionDelegate* delegate) { core_->setDelegate(delegate); }
void Connection::setForceTCP(bool forceTcp) { core_->setForceTcp(forceTcp); }
bool Connection::forceTCP() const { return core_->forceTcp(); }
void Connection::setVerifyCertificateChain(bool verify) { core_->setVerify(verify); }
bool Connection::verifyCertificateChain() const { return core_->verify(); }
void Connection::setTrustedCaFile(std::string path) { core_->setCaFile(std::move(path)); }
void Connection::setCertificateChain(std::vector<Certificate> chain) { core_->setCertificateChain(std::move(chain)); }
void Connection::setPingInterval(std::chrono::milliseconds interval) { core_->setPingInterval(interval); }
void Connection::setLoginTimeout(std::chrono::milliseconds timeout) {
    core_->setLoginTimeout(timeout);
}
void Connection::setLivenessTimeout(std::chrono::milliseconds timeout) {
    core_->setLivenessTimeout(timeout);
}
void Connection::connect(const std::string& host, std::uint16_t port) { core_->connect(host, port); }
void Connection::authenticate(const std::string& username, const std::optional<std::string>& password,
                              const std::vector<std::string>& tokens) {
    core_->authenticate(username, password, tokens);
}
void Connection::disconnect() { core_->disconnect(); }
bool Connection::isConnected() const { return core_->isConnected(); }
std::optional<std::uint32_t> Connection::session() const { return core_->session(); }
std::vector<Certificate> Connection::serverCertificateChain() const { return core_->serverChain(); }
std::string Connection::trustProblem() const {
    return core_->trustProblem();
}
TransportStats Connection::transportStats() const { return core_->stats(); }

}  // namespace mumble
