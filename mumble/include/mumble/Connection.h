// A voice connection to a Mumble server: the TLS control channel, the
// encrypted UDP voice channel (or voice tunnelled through the control
// channel), keep-alive pings.
//
// Threads. `connect` starts the connection's own thread and returns at once;
// every network operation happens on that thread. The delegate's
// `connectionOpened` is called on the connection's thread; every other
// delegate call reaches the host's main thread through the dispatcher set with
// mumble::setMainThreadDispatcher, and only while the delegate that was set
// when the call runs is still set. The setters and `connect`, `disconnect`
// belong to the host's main thread; `authenticate` may be called from any
// thread (typically from `connectionOpened`). `disconnect` stops the thread
// and waits for its end; it is also safe from inside a delegate call.
//
// Ownership. The host owns the Connection; destroying it disconnects. A
// ServerModel built on it keeps only a weak link to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mumble/Certificate.h"
#include "mumble/Error.h"

namespace mumble {

class Connection;
class ServerModel;
namespace detail {
class ConnectionCore;
}

class ConnectionDelegate {
public:
    virtual ~ConnectionDelegate() = default;

    // The transport is up (TCP, TLS and, with verification on, a trusted
    // chain). On the connection's thread; the usual answer is `authenticate`.
    virtual void connectionOpened(Connection& connection) = 0;
    // An established connection ended. `error` is none when the host asked
    // for it (`disconnect` with the delegate still set). Main thread.
    virtual void connectionClosed(Connection& connection, const std::optional<Error>& error) {}
    // No connection came about (name, TCP or TLS failure). Main thread.
    virtual void connectionUnableToConnect(Connection& connection, const Error& error) {}
    // With verification on, the server's chain is not trusted or does not
    // name the host. The connection then sends nothing and waits until it is
    // disconnected. Main thread.
    virtual void connectionTrustFailure(Connection& connection, const std::vector<Certificate>& serverChain) {}
    // The server refused the login. Main thread.
    virtual void connectionRejected(Connection& connection, RejectReason reason, const std::string& explanation) {}
};

// Counters of the voice transport, for diagnostics and tests.
struct TransportStats {
    bool udpActive = false;          // voice currently goes over UDP
    std::uint64_t udpVoiceSent = 0;
    std::uint64_t udpVoiceReceived = 0;
    std::uint64_t tcpVoiceSent = 0;  // tunnelled through the control channel
    std::uint64_t tcpVoiceReceived = 0;
    std::uint32_t good = 0, late = 0, lost = 0, resync = 0;  // decrypted datagrams
    std::uint64_t pingsSent = 0;
    std::uint64_t pingsAnswered = 0;
};

class Connection {
public:
    // Sets up, on a thread of its own, what the first connection of the
    // process would otherwise set up on its way: the TLS library and the
    // system's trusted CAs. Optional; a host calls it at start-up. Any
    // thread.
    static void prepare();

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Borrowed; none clears it. Takes effect for calls not yet made.
    void setDelegate(ConnectionDelegate* delegate);

    // Voice through the control channel only; no UDP socket is opened.
    // Read at connect.
    void setForceTCP(bool forceTcp);
    bool forceTCP() const;

    // Verification of the server's certificate chain against the system's
    // CAs and the extra CA file, and of the host name. On by default; read at
    // every connect.
    void setVerifyCertificateChain(bool verify);
    bool verifyCertificateChain() const;
    // An extra PEM file of trusted CAs; empty for none. Read at connect.
    void setTrustedCaFile(std::string path);

    // The client certificate chain: the identity (with its private key)
    // first, then its issuers. Empty for none. Read at connect.
    void setCertificateChain(std::vector<Certificate> chain);

    // Time between keep-alive pings on the control channel; 5 s by default,
    // well within any server's time-out. Zero sends none (for diagnostics),
    // which also turns the liveness check off.
    void setPingInterval(std::chrono::milliseconds interval);

    // The longest a login may take, from `connect` until the server's state
    // (ServerSync) or its refusal: TCP, TLS, authentication and the server's
    // answer. Past it the connection ends with an ErrorKind::Timeout error:
    // connectionUnableToConnect while TCP or TLS are still coming up,
    // connectionClosed once connectionOpened was called. 30 s by default;
    // zero waits without limit. Read at connect.
    void setLoginTimeout(std::chrono::milliseconds timeout);
    // The longest the server may leave the pings unanswered once the
    // connection is open; past it the connection ends with connectionClosed
    // and an ErrorKind::Timeout error. 30 s by default, as other clients
    // wait; pings then go at least three times within it. Zero turns the
    // check off. Read at connect.
    void setLivenessTimeout(std::chrono::milliseconds timeout);

    // Starts the connection's thread; returns at once. A connection already
    // running is disconnected first.
    void connect(const std::string& host, std::uint16_t port);

    // Sends Version, then Authenticate with the user name, the password when
    // given (also when empty), the access tokens and the Opus flag of the
    // version record.
    void authenticate(const std::string& username, const std::optional<std::string>& password,
                      const std::vector<std::string>& tokens);

    // Stops the connection's thread and waits for its end (not when called
    // on that thread). The delegate, if still set, gets connectionClosed
    // without an error.
    void disconnect();

    // True from connectionOpened until the connection ends.
    bool isConnected() const;
    // The session the server gave this client (after its ServerSync).
    std::optional<std::uint32_t> session() const;
    // The chain the server presented (empty before the handshake).
    std::vector<Certificate> serverCertificateChain() const;
    // Why the server's chain was not trusted, once connectionTrustFailure
    // was raised ("certificate has expired", "hostname mismatch", ...);
    // empty otherwise.
    std::string trustProblem() const;
    TransportStats transportStats() const;

private:
    friend class ServerModel;
    std::shared_ptr<detail::ConnectionCore> core_;
};

}  // namespace mumble
