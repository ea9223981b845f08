// The one voice connection of the process: connects to a voice server with a
// user name, a password and access tokens, joins channels, says whether it
// holds a connection, and reports the voice-chat library's events to one
// event receiver (CALLBACKdelgate).
//
// States: idle (no connection) -> connecting (connetToHostname; isConnected()
// is true from here on) -> opened (authenticating with the user name, the
// password, empty unless given, and the access tokens) -> joined
// (didReceivedConnectServer; joinChannel now finds channels). Every way
// back to idle but disconnectFromServer() is reported:
//  - no connection (name, port, TCP, TLS, or a login that stalled past the
//    login time-out): didFailToConnectServer;
//  - a server chain that fails verification ("trust failed" in the log):
//    didFailServerTrust;
//  - a rejection: didReceivedReject with its type and text, then
//    didReceivedDisconectServer;
//  - an accepted connection that closes with an error, or whose server
//    leaves the pings unanswered past the liveness time-out: didLoseServer.
// The connection is torn down before a failure is raised, except for a
// rejection, whose events come first; a receiver that connects again from
// any of these calls keeps that new connection. A connect while a
// connection is held closes the old one first. The texts are also logged,
// never with the password or a token.
//
// joinChannel(id) is answered with didJoinChannel once the server moved the
// user (at once when the user is already there), or didFailToJoinChannel
// when the server refuses it (no permission to enter, channel full) or
// there is no accepted connection to join with; both in a later task.
//
// The server's chain is verified against the system's CAs and the
// deployment's extra CA (fw::Settings caFile, resolved against the asset
// folder like the HTTP client's; one that cannot be read is logged once,
// naming the file, and trusts nothing more). When the user defaults hold
// "DefaultCertificate", the chain built from it is the client certificate.
// Each connect posts "MUConnectionOpenedNotification" (no object) to the
// notification center on the main thread, whether or not it succeeds.
//
// It derives from the platform's view class only by inheritance: it shows
// nothing, and its view operations are empty.
//
// Ownership: one instance per process (sharedController()), never
// destroyed; it owns the connection, the server model and the receiver.
// Threads: the host's main thread, which on this host is the framework's
// render thread: the library's main-thread calls are posted there (see
// VoiceLibraryHooks), and so are the receiver's calls. Only the library's
// "connection opened" arrives on the connection's thread; it reads the user
// name, password and token, written before the connection starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Globals.h"
#include "mumble/Connection.h"
#include "mumble/ServerModel.h"
#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIView.h"
#include "voice/protocol/CALLBACKdelgate.h"

class MUConnectionController : public ios::UIView,
                               public mumble::ConnectionDelegate,
                               public mumble::ServerModelDelegate {
public:
    // The one controller, created on first use (thread-safe). Creating it
    // starts setting up the voice library's TLS in the background
    // (mumble::Connection::prepare).
    static MUConnectionController& sharedController();

    // Keeps the server, the user name and the access token, then starts a
    // connection with an empty password; returns at once, the outcome
    // arrives as events.
    void connetToHostname(const std::string& hostname, std::uint64_t port, const std::string& username,
                          const std::string& accessToken);
    // The same with a server password (empty for none) and any number of
    // access tokens.
    void connetToHostname(const std::string& hostname, std::uint64_t port,
                          const std::string& username, const std::string& password,
                          const std::vector<std::string>& accessTokens);
    // The library's login and liveness time-outs (30 s each by default),
    // for the connections made from now on. For tests and diagnostics.
    void setConnectionTimeouts(std::chrono::milliseconds login, std::chrono::milliseconds liveness);
    // Joins the channel whose id is `port` (`name` is not used); an id the
    // server did not announce joins the root channel. Without an accepted
    // connection nothing is sent and the join is refused.
    void joinChannel(const std::string& name, std::uint64_t port);
    // True while a connection is held (from a connect until its teardown),
    // whether or not the server accepted the user.
    bool isConnected() const;
    // Closes the connection (teardownConnection).
    void disconnectFromServer();
    // The event receiver; null for none. Kept until replaced.
    void setDelegate(std::shared_ptr<CALLBACKdelgate> receiver);

    void establishConnection();
    // Stops the library's events first, then closes the connection and waits
    // for its thread to end.
    void teardownConnection();

    // The view operations: nothing is shown.
    void showConnectingView() {}
    void hideConnectingView() {}
    void updateTitle() {}
    void alertViewClickedButtonAtIndex(ios::UIAlertView& alertView, int buttonIndex) {
        (void)alertView;
        (void)buttonIndex;
    }

    // The server model of the connection held; null when idle. For
    // diagnostics and tests.
    const mumble::ServerModel* currentServerModel() const { return serverModel.get(); }

    // mumble::ConnectionDelegate
    void connectionOpened(mumble::Connection& opened) override;
    void connectionClosed(mumble::Connection& closed, const std::optional<mumble::Error>& error) override;
    void connectionUnableToConnect(mumble::Connection& failed, const mumble::Error& error) override;
    void connectionTrustFailure(mumble::Connection& failed,
                                const std::vector<mumble::Certificate>& serverChain) override;
    void connectionRejected(mumble::Connection& rejected, mumble::RejectReason reason,
                            const std::string& explanation) override;
    // mumble::ServerModelDelegate
    void serverModelJoinedServer(mumble::ServerModel& model, const mumble::User& user) override;
    void serverModelUserTalkStateChanged(mumble::ServerModel& model, const mumble::User& user) override;
    void serverModelUserChanged(mumble::ServerModel& model, const mumble::User& user) override;
    void serverModelPermissionDenied(mumble::ServerModel& model,
                                     const mumble::PermissionDenial& denial) override;

  private:
    // A join asked for and not yet answered: the channel asked of the server.
    struct PendingJoin {
        std::uint32_t channelId = 0;
    };

    MUConnectionController() = default;
    ~MUConnectionController() override = default;

    std::vector<mumble::Certificate> clientCertificateChain() const;
    // Tears the connection down, then raises didFailToConnectServer.
    void failConnect(const std::string& reason);
    // Raises a join outcome in a task of its own, after the current call.
    void postJoinOutcome(std::int32_t channelId, std::optional<std::string> refusal);

    std::unique_ptr<mumble::Connection> connection;
    std::unique_ptr<mumble::ServerModel> serverModel;
    std::vector<std::string> token;  // the access tokens of the last connect
    std::string hostname;
    std::uint64_t port = 0;
    std::string username;
    std::string password;  // empty unless a connect gave one
    std::shared_ptr<CALLBACKdelgate> delegate;
    std::uint64_t attempt = 0;  // counts the connections established
    bool joinedServer = false;  // the server accepted the connection held
    std::optional<PendingJoin> pendingJoin;
    std::chrono::milliseconds loginTimeout{30000};
    std::chrono::milliseconds livenessTimeout{30000};
};
