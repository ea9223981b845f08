/*
 * Runs the single voice connection. sharedController builds one controller for the process,
 * connetToHostname stores the login details and starts a mumble::Connection with its ServerModel,
 * and the library calls the delegate methods below as the connection opens, fails, is rejected or
 * closes. Each outcome becomes one call on the receiver set by setDelegate, which is read afresh
 * every time. attempt numbers the connections so that posted work can tell it is stale,
 * joinedServer separates a failed connect from a server lost after login, and pendingJoin holds
 * the one channel move still waiting for the server's answer.
 */
#include "voice/MUConnectionController.h"

#include <algorithm>
#include <limits>

#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "platform/ios/NSNotificationCenter.h"
#include "platform/ios/NSUserDefaults.h"
#include "voice/MUCertificateChainBuilder.h"
#include "voice/MUCertificateController.h"
#include "voice/VoiceLibraryHooks.h"

namespace {

constexpr const char* kTag = "MUConnectionController";

// What the platform would show for a TLS connection that ended in an error.
constexpr const char* kTlsClosedText =
    "The TLS connection was closed due to an error.\n\nThe server might be temporarily rejecting your "
    "connection because you have attempted to connect too many times in a row.";
constexpr const char* kRejectedTitle = "Connection Rejected";

// Log lines are one line each.
std::string oneLine(std::string text) {
    // Newlines become spaces, so the length stays the same: "a\nb" becomes "a b".
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The deployment's extra CA file, resolved against the asset folder as the
// HTTP client resolves it; empty for none. The voice library logs it once
// when it cannot be read.
std::string deploymentCaFile() {
    const std::optional<std::string> caFile = fw::Settings::get().caFile;
    // An unset setting and an empty one both mean no extra CA file, returned as the empty string.
    if (!caFile || caFile->empty()) return {};
    return fw::FileHandle::internal(*caFile).file().string();
}

std::string unableToConnectText(const mumble::Error& error) {
    // Only TLS errors get the fixed explanation; errors of other kinds pass the library's message
    // through.
    return error.kind == mumble::ErrorKind::Tls ? std::string(kTlsClosedText) : error.message;
}

// The protocol's PermissionDenied types that can answer a join.
constexpr std::uint32_t kDeniedPermission = 1;
constexpr std::uint32_t kDeniedChannelFull = 9;
constexpr std::uint32_t kPermissionEnter = 0x04;

std::string joinRefusalText(const mumble::PermissionDenial& denial) {
    // A reason supplied by the server always wins. Otherwise the type picks the text: type 9 gives
    // "the channel is full", and type 5 gives "refused by the server (type 5)".
    if (!denial.reason.empty()) return oneLine(denial.reason);
    if (denial.type == kDeniedPermission && (denial.permission & kPermissionEnter) != 0) {
        return "no permission to enter the channel";
    }
    if (denial.type == kDeniedChannelFull) return "the channel is full";
    return "refused by the server (type " + std::to_string(denial.type) + ")";
}

}  // namespace

MUConnectionController& MUConnectionController::sharedController() {
    // Initialised once on the first call, under the language's rule for local statics; the hooks
    // are installed before the library is prepared.
    static MUConnectionController* const shared = [] {
        VoiceLibraryHooks::install();
        // The host makes the controller at launch: the first connection then
        // finds the TLS library and the system's CAs ready.
        mumble::Connection::prepare();
        return new MUConnectionController();
    }();
    return *shared;
}

void MUConnectionController::connetToHostname(const std::string& newHostname, std::uint64_t newPort,
                                              const std::string& newUsername, const std::string& accessToken) {
    // The single token becomes a one-element list with an empty password, so both overloads take
    // the same path.
    connetToHostname(newHostname, newPort, newUsername, std::string(),
                     std::vector<std::string>{accessToken});
}

void MUConnectionController::connetToHostname(const std::string& newHostname, std::uint64_t newPort,
                                              const std::string& newUsername,
                                              const std::string& newPassword,
                                              const std::vector<std::string>& accessTokens) {
    // The old connection's thread reads the fields below: it ends first.
    if (connection) teardownConnection();
    hostname = newHostname;
    port = newPort;
    username = newUsername;
    password = newPassword;
    token = accessTokens;
    // The connecting view is shown before the connection starts; failConnect and
    // connectionRejected hide it again.
    showConnectingView();
    establishConnection();
}

void MUConnectionController::setConnectionTimeouts(std::chrono::milliseconds login,
                                                   std::chrono::milliseconds liveness) {
    // Only stored here; they take effect on the next connection, when establishConnection passes
    // them on.
    loginTimeout = login;
    livenessTimeout = liveness;
}

void MUConnectionController::joinChannel(const std::string& name, std::uint64_t channelId) {
    (void)name;
    // The module's 32-bit id, widened by the voice service, narrowed back.
    const auto asked = static_cast<std::int32_t>(channelId);
    // connectedUser is none until login, so a join asked for before then is refused at once.
    const auto self = serverModel ? serverModel->connectedUser() : std::nullopt;
    if (!self) {
        postJoinOutcome(asked, std::string("not connected to a voice server"));
        return;
    }
    std::optional<mumble::Channel> channel;
    // An id wider than 32 bits matches no channel, so the target becomes 0. For example, a module
    // id of -1 arrives as 2^64-1 and skips the lookup, while asked narrows back to -1.
    if (channelId <= std::numeric_limits<std::uint32_t>::max()) {
        channel = serverModel->channelWithId(static_cast<std::uint32_t>(channelId));
    }
    const std::uint32_t target = channel ? channel->channelId : 0;
    serverModel->joinChannel(channel);
    if (self->channelId == target) {
        // The server sends nothing for a move to where the user is.
        pendingJoin.reset();
        postJoinOutcome(static_cast<std::int32_t>(target), std::nullopt);
        return;
    }
    // The answer comes later. serverModelUserChanged or serverModelPermissionDenied clears the
    // pending join, and a new joinChannel replaces it.
    pendingJoin = PendingJoin{target};
}

void MUConnectionController::postJoinOutcome(std::int32_t channelId,
                                             std::optional<std::string> refusal) {
    // Posted rather than called, so the receiver hears on the render thread after joinChannel has
    // returned. The delegate is read when the task runs, so a receiver installed in the meantime
    // gets the answer.
    VoiceLibraryHooks::postToRenderThread([this, channelId, refusal = std::move(refusal)] {
        auto receiver = delegate;
        if (!receiver) return;
        if (refusal) {
            receiver->didFailToJoinChannel(channelId, *refusal);
        } else {
            receiver->didJoinChannel(channelId);
        }
    });
}

// True from establishConnection until teardown, which includes the time spent connecting and
// logging in, not only after login.
bool MUConnectionController::isConnected() const { return connection != nullptr; }

void MUConnectionController::disconnectFromServer() { teardownConnection(); }

void MUConnectionController::setDelegate(std::shared_ptr<CALLBACKdelgate> receiver) {
    // Callbacks copy the pointer before calling it, so replacing the receiver during a callback
    // keeps the running call's receiver alive.
    delegate = std::move(receiver);
}

void MUConnectionController::establishConnection() {
    VoiceLibraryHooks::install();
    if (connection) teardownConnection();
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();

    // Each connection gets a new attempt number; tasks posted earlier compare it to see whether
    // their connection is still the current one.
    ++attempt;
    joinedServer = false;
    pendingJoin.reset();
    connection = std::make_unique<mumble::Connection>();
    // The controller is the delegate of both the connection and its model; teardownConnection
    // detaches both before they are destroyed.
    connection->setDelegate(this);
    connection->setForceTCP(defaults.boolForKey("NetworkForceTCP"));
    connection->setLoginTimeout(loginTimeout);
    connection->setLivenessTimeout(livenessTimeout);
    serverModel = std::make_unique<mumble::ServerModel>(*connection);
    serverModel->addDelegate(this);

    // Verification is always on; an empty CA path means no extra CA file.
    connection->setVerifyCertificateChain(true);
    connection->setTrustedCaFile(deploymentCaFile());
    // When no default certificate is set, or its chain cannot be read, the list is empty and the
    // connection goes ahead without a client certificate.
    connection->setCertificateChain(clientCertificateChain());

    // The port arrives widened to 64 bits. 0, or anything above 65535 (a negative module port
    // becomes 2^64-1), is refused before the narrowing cast.
    if (port == 0 || port > std::numeric_limits<std::uint16_t>::max()) {
        // Fails like a connection that could not connect, in a later task.
        const std::string reason = "no such port " + std::to_string(port);
        fw::Log::error(kTag, "Unable to connect: " + reason);
        // Captures the attempt number, so a reconnect or teardown before the task runs makes the
        // task do nothing.
        VoiceLibraryHooks::postToRenderThread([this, failed = attempt, reason] {
            if (attempt == failed && connection) failConnect(reason);
        });
    } else {
        connection->connect(hostname, static_cast<std::uint16_t>(port));
    }

    // The opened notification is posted for every attempt, including one whose port was refused.
    VoiceLibraryHooks::postToRenderThread([] {
        ios::NSNotificationCenter::defaultCenter().postNotificationName(MUConnectionOpenedNotification);
    });
}

std::vector<mumble::Certificate> MUConnectionController::clientCertificateChain() const {
    const auto ref = ios::NSUserDefaults::standardUserDefaults().dataForKey(
        MUCertificateController::DEFAULT_CERTIFICATE_KEY);
    if (!ref) return {};
    const auto items = MUCertificateChainBuilder::buildChainFromPersistentRef(*ref);
    // A missing item and an item that is not a certificate are both treated as having no
    // certificate.
    if (!items || items->empty()) {
        fw::Log::error(kTag, "the default certificate is not in the keychain; connecting without one");
        return {};
    }
    std::vector<mumble::Certificate> chain;
    for (const auto& item : *items) {
        auto certificate = MUCertificateController::certificateWithItem(item);
        // One unreadable entry drops the whole chain rather than presenting part of it.
        if (!certificate) {
            fw::Log::error(kTag, "the default certificate's chain cannot be read; connecting without one");
            return {};
        }
        chain.push_back(std::move(*certificate));
    }
    return chain;
}

void MUConnectionController::teardownConnection() {
    // Each part is checked before use, so calling this with nothing open, or a second time, only
    // clears the flags.
    joinedServer = false;
    pendingJoin.reset();
    if (serverModel) {
        serverModel->removeDelegate(this);
        serverModel.reset();
    }
    if (connection) {
        // Detached first, so the connection holds no pointer to the controller while it shuts
        // down.
        connection->setDelegate(nullptr);
        connection->disconnect();
        connection.reset();
    }
}

void MUConnectionController::connectionOpened(mumble::Connection& opened) {
    // Logs in with the fields stored by connetToHostname; token is the whole list of access
    // tokens.
    opened.authenticate(username, password, token);
}

void MUConnectionController::connectionClosed(mumble::Connection&, const std::optional<mumble::Error>& error) {
    // A close without an error reports nothing to the receiver.
    if (!error) return;
    const std::string reason = oneLine(error->message);
    fw::Log::log(kTag, "connection closed: " + reason);
    // Before login the close counts as a failed connect; after login it counts as a lost server.
    if (!joinedServer) {
        failConnect(reason);
        return;
    }
    teardownConnection();
    // Torn down before the receiver hears, so isConnected is already false inside didLoseServer.
    if (auto receiver = delegate) receiver->didLoseServer(reason);
}

void MUConnectionController::connectionUnableToConnect(mumble::Connection&, const mumble::Error& error) {
    const std::string reason = oneLine(unableToConnectText(error));
    fw::Log::error(kTag, "Unable to connect: " + reason);
    failConnect(reason);
}

void MUConnectionController::failConnect(const std::string& reason) {
    // The view is hidden and the connection is gone before didFailToConnectServer runs, so the
    // receiver can connect again from inside it.
    hideConnectingView();
    teardownConnection();
    if (auto receiver = delegate) receiver->didFailToConnectServer(reason);
}

void MUConnectionController::connectionTrustFailure(
    mumble::Connection& failed, const std::vector<mumble::Certificate>& serverChain) {
    fw::Log::error(kTag, "trust failed");
    // The fingerprint is the SHA-1 hex of the first certificate in the server's chain, written as
    // colon-separated pairs; an empty chain gives an empty fingerprint.
    const std::string fingerprint =
        serverChain.empty()
            ? std::string()
            : MUCertificateController::fingerprintFromHexString(serverChain.front().sha1Hex());
    // Read before the teardown, which destroys the connection that `failed` refers to.
    std::string problem = oneLine(failed.trustProblem());
    if (problem.empty()) problem = "the server's certificate is not trusted";
    teardownConnection();
    if (auto receiver = delegate) receiver->didFailServerTrust(fingerprint, problem);
}

void MUConnectionController::connectionRejected(mumble::Connection&, mumble::RejectReason reason,
                                                const std::string& explanation) {
    fw::Log::error(kTag, std::string(kRejectedTitle) + ": " + oneLine(explanation) + " (reason " +
                             std::to_string(static_cast<int>(reason)) + ")");
    // Saved to detect a reconnect started from inside a receiver call: establishConnection
    // increments attempt, and the checks below then leave the new connection alone.
    const std::uint64_t rejectedAttempt = attempt;
    // The receiver may connect again from either call: that connection
    // stays, and the rejected one says nothing more.
    if (auto receiver = delegate)
        receiver->didReceivedReject(static_cast<std::int32_t>(reason), oneLine(explanation));
    if (attempt != rejectedAttempt) return;
    if (auto receiver = delegate) receiver->didReceivedDisconectServer();
    if (attempt != rejectedAttempt) return;
    // Reached only when neither receiver call started another connection.
    hideConnectingView();
    teardownConnection();
}

void MUConnectionController::serverModelJoinedServer(mumble::ServerModel&, const mumble::User&) {
    // From here on, a close is reported as a lost server rather than a failed connect.
    joinedServer = true;
    if (auto receiver = delegate) receiver->didReceivedConnectServer();
}

void MUConnectionController::serverModelUserTalkStateChanged(mumble::ServerModel&, const mumble::User& user) {
    if (auto receiver = delegate) {
        // The talk state is passed as its integer value.
        receiver->didReceivedVoicePacketTalkState(user.name, static_cast<std::int64_t>(user.talkState));
    }
}

void MUConnectionController::serverModelUserChanged(mumble::ServerModel&,
                                                    const mumble::User& user) {
    // Only the move asked for by joinChannel is reported; changes to other users, and other
    // changes, are ignored.
    if (!pendingJoin || !connection) return;
    const auto session = connection->session();
    // Matched on this client's session and the target channel, so a move to any other channel
    // leaves the join pending.
    if (!session || user.session != *session || user.channelId != pendingJoin->channelId) return;
    pendingJoin.reset();
    if (auto receiver = delegate)
        receiver->didJoinChannel(static_cast<std::int32_t>(user.channelId));
}

void MUConnectionController::serverModelPermissionDenied(mumble::ServerModel&,
                                                         const mumble::PermissionDenial& denial) {
    if (!pendingJoin) return;
    // A denial about another channel is ignored, unless it is a channel-full denial, which is
    // taken as the answer to the pending join.
    if (denial.channelId != pendingJoin->channelId && denial.type != kDeniedChannelFull) return;
    const auto channelId = static_cast<std::int32_t>(pendingJoin->channelId);
    pendingJoin.reset();
    const std::string reason = joinRefusalText(denial);
    fw::Log::log(kTag, "channel " + std::to_string(channelId) + " refused the join: " + reason);
    // The pending join is cleared before the receiver is called, so a joinChannel made from inside
    // the call starts fresh.
    if (auto receiver = delegate) receiver->didFailToJoinChannel(channelId, reason);
}
