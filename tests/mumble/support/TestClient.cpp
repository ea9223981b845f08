/*
 * Wraps one library Connection and ServerModel for a test. Their delegate callbacks become short
 * strings such as "opened", "closed:Timeout" or "talk:name:state", kept in arrival order under
 * mutex_. The constructor applies ClientSetup to the connection before connect(). connectionOpened
 * answers by authenticating with the setup's credentials, so connect() alone drives a full login.
 */
#include "tests/mumble/support/TestClient.h"

#include <algorithm>

namespace krtest {

std::string kindName(mumble::ErrorKind kind) {
    // The names appear in event strings. "?" is returned for a value outside the listed cases.
    switch (kind) {
        case mumble::ErrorKind::Resolve: return "Resolve";
        case mumble::ErrorKind::Connect: return "Connect";
        case mumble::ErrorKind::Tls: return "Tls";
        case mumble::ErrorKind::Timeout: return "Timeout";
        case mumble::ErrorKind::Closed: return "Closed";
        case mumble::ErrorKind::Io: return "Io";
        case mumble::ErrorKind::Protocol: return "Protocol";
    }
    return "?";
}

TestClient::TestClient(ClientSetup setup) : setup_(std::move(setup)) {
    connection.setDelegate(this);
    connection.setVerifyCertificateChain(setup_.verify);
    connection.setTrustedCaFile(setup_.caFile);
    connection.setCertificateChain(setup_.chain);
    connection.setForceTCP(setup_.forceTcp);
    connection.setPingInterval(setup_.pingInterval);
    connection.setLoginTimeout(setup_.loginTimeout);
    connection.setLivenessTimeout(setup_.livenessTimeout);
    // The model is built on this connection, and this client registers as its delegate to receive
    // join, talk, user and permission events.
    model = std::make_unique<mumble::ServerModel>(connection);
    model->addDelegate(this);
}

// Teardown runs in reverse: the model delegate is removed and the model destroyed before the
// connection's delegate is cleared and it disconnects.
TestClient::~TestClient() {
    model->removeDelegate(this);
    model.reset();
    connection.setDelegate(nullptr);
    connection.disconnect();
}

void TestClient::connect(const std::string& host, std::uint16_t port) { connection.connect(host, port); }

void TestClient::record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> TestClient::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool TestClient::has(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
}

// Returns the events after the first match of `first`, without the match itself. For {opened,
// joined, closed} and "opened" this gives {joined, closed}. The result is empty when `first` never
// happened.
std::vector<std::string> TestClient::eventsAfter(const std::string& first) const {
    std::lock_guard lock(mutex_);
    auto it = std::find(events_.begin(), events_.end(), first);
    return it == events_.end() ? std::vector<std::string>() : std::vector<std::string>(it + 1, events_.end());
}

void TestClient::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void TestClient::connectionOpened(mumble::Connection& opened) {
    record("opened");
    opened.authenticate(setup_.username, setup_.password, setup_.tokens);
}

void TestClient::connectionClosed(mumble::Connection&, const std::optional<mumble::Error>& error) {
    // A bare "closed" means the connection reported no error.
    record(error ? "closed:" + kindName(error->kind) : std::string("closed"));
}

void TestClient::connectionUnableToConnect(mumble::Connection&, const mumble::Error& error) {
    record("unable:" + kindName(error.kind));
}

void TestClient::connectionTrustFailure(mumble::Connection&, const std::vector<mumble::Certificate>& chain) {
    record("trust:" + std::to_string(chain.size()));
}

void TestClient::connectionRejected(mumble::Connection&, mumble::RejectReason reason, const std::string&) {
    // The reason is recorded as its integer value; the message text is not kept.
    record("rejected:" + std::to_string(static_cast<int>(reason)));
}

void TestClient::serverModelJoinedServer(mumble::ServerModel&, const mumble::User&) { record("joined"); }

void TestClient::serverModelUserTalkStateChanged(mumble::ServerModel&, const mumble::User& user) {
    // The talk state is recorded as its integer value after the user's name.
    record("talk:" + user.name + ":" + std::to_string(static_cast<int>(user.talkState)));
}

void TestClient::serverModelUserChanged(mumble::ServerModel&, const mumble::User& user) {
    // Recorded as "moved" with the user's current channel for every user change, whatever field
    // changed.
    record("moved:" + user.name + ":" + std::to_string(user.channelId));
}

void TestClient::serverModelPermissionDenied(mumble::ServerModel&, const mumble::PermissionDenial& denial) {
    // Records the denied permission and the channel, both as numbers.
    record("denied:" + std::to_string(denial.permission) + ":" + std::to_string(denial.channelId));
}

}  // namespace krtest
