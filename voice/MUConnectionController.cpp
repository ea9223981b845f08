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
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The deployment's extra CA file, resolved against the asset folder as the
// HTTP client resolves it; empty for none. The voice library logs it once
// when it cannot be read.
std::string deploymentCaFile() {
    const std::optional<std::string> caFile = fw::Settings::get().caFile;
    if (!caFile || caFile->empty()) return {};
    return fw::FileHandle::internal(*caFile).file().string();
}

std::string unableToConnectText(const mumble::Error& error) {
    return error.kind == mumble::ErrorKind::Tls ? std::string(kTlsClosedText) : error.message;
}

}  // namespace

MUConnectionController& MUConnectionController::sharedController() {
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
    // The old connection's thread reads the fields below: it ends first.
    if (connection) teardownConnection();
    hostname = newHostname;
    port = newPort;
    username = newUsername;
    password = std::string();
    token = std::vector<std::string>{accessToken};
    showConnectingView();
    establishConnection();
}

void MUConnectionController::joinChannel(const std::string& name, std::uint64_t channelId) {
    (void)name;
    if (!serverModel) return;
    std::optional<mumble::Channel> channel;
    if (channelId <= std::numeric_limits<std::uint32_t>::max()) {
        channel = serverModel->channelWithId(static_cast<std::uint32_t>(channelId));
    }
    serverModel->joinChannel(channel);
}

bool MUConnectionController::isConnected() const { return connection != nullptr; }

void MUConnectionController::disconnectFromServer() { teardownConnection(); }

void MUConnectionController::setDelegate(std::shared_ptr<CALLBACKdelgate> receiver) {
    delegate = std::move(receiver);
}

void MUConnectionController::establishConnection() {
    VoiceLibraryHooks::install();
    if (connection) teardownConnection();
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();

    ++attempt;
    connection = std::make_unique<mumble::Connection>();
    connection->setDelegate(this);
    connection->setForceTCP(defaults.boolForKey("NetworkForceTCP"));
    serverModel = std::make_unique<mumble::ServerModel>(*connection);
    serverModel->addDelegate(this);

    connection->setVerifyCertificateChain(true);
    connection->setTrustedCaFile(deploymentCaFile());
    connection->setCertificateChain(clientCertificateChain());

    if (port == 0 || port > std::numeric_limits<std::uint16_t>::max()) {
        // Held like a connection that could not connect.
        fw::Log::error(kTag, "Unable to connect: no such port " + std::to_string(port));
    } else {
        connection->connect(hostname, static_cast<std::uint16_t>(port));
    }

    VoiceLibraryHooks::postToRenderThread([] {
        ios::NSNotificationCenter::defaultCenter().postNotificationName(MUConnectionOpenedNotification);
    });
}

std::vector<mumble::Certificate> MUConnectionController::clientCertificateChain() const {
    const auto ref = ios::NSUserDefaults::standardUserDefaults().dataForKey(
        MUCertificateController::DEFAULT_CERTIFICATE_KEY);
    if (!ref) return {};
    const auto items = MUCertificateChainBuilder::buildChainFromPersistentRef(*ref);
    if (!items || items->empty()) {
        fw::Log::error(kTag, "the default certificate is not in the keychain; connecting without one");
        return {};
    }
    std::vector<mumble::Certificate> chain;
    for (const auto& item : *items) {
        auto certificate = MUCertificateController::certificateWithItem(item);
        if (!certificate) {
            fw::Log::error(kTag, "the default certificate's chain cannot be read; connecting without one");
            return {};
        }
        chain.push_back(std::move(*certificate));
    }
    return chain;
}

void MUConnectionController::teardownConnection() {
    if (serverModel) {
        serverModel->removeDelegate(this);
        serverModel.reset();
    }
    if (connection) {
        connection->setDelegate(nullptr);
        connection->disconnect();
        connection.reset();
    }
}

void MUConnectionController::connectionOpened(mumble::Connection& opened) {
    opened.authenticate(username, password, token);
}

void MUConnectionController::connectionClosed(mumble::Connection&, const std::optional<mumble::Error>& error) {
    if (!error) return;
    fw::Log::log(kTag, "connection closed: " + oneLine(error->message));
    teardownConnection();
}

void MUConnectionController::connectionUnableToConnect(mumble::Connection&, const mumble::Error& error) {
    hideConnectingView();
    fw::Log::error(kTag, "Unable to connect: " + oneLine(unableToConnectText(error)));
}

void MUConnectionController::connectionTrustFailure(mumble::Connection&, const std::vector<mumble::Certificate>&) {
    fw::Log::error(kTag, "trust failed");
    teardownConnection();
}

void MUConnectionController::connectionRejected(mumble::Connection&, mumble::RejectReason reason,
                                                const std::string& explanation) {
    fw::Log::error(kTag, std::string(kRejectedTitle) + ": " + oneLine(explanation) + " (reason " +
                             std::to_string(static_cast<int>(reason)) + ")");
    const std::uint64_t rejectedAttempt = attempt;
    if (auto receiver = delegate) receiver->didReceivedDisconectServer();
    // The receiver may have connected again from its call: that connection stays.
    if (attempt != rejectedAttempt) return;
    hideConnectingView();
    teardownConnection();
}

void MUConnectionController::serverModelJoinedServer(mumble::ServerModel&, const mumble::User&) {
    if (auto receiver = delegate) receiver->didReceivedConnectServer();
}

void MUConnectionController::serverModelUserTalkStateChanged(mumble::ServerModel&, const mumble::User& user) {
    if (auto receiver = delegate) {
        receiver->didReceivedVoicePacketTalkState(user.name, static_cast<std::int64_t>(user.talkState));
    }
}
