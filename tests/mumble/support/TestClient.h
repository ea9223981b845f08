// A voice client for the tests: a connection with its server model and a
// delegate that authenticates when the connection opens and records every
// event as a short text ("opened", "joined", "rejected:4", "talk:bob:1"...).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mumble/Connection.h"
#include "mumble/ServerModel.h"

namespace krtest {

struct ClientSetup {
    std::string username = "alice";
    std::optional<std::string> password = std::string();
    std::vector<std::string> tokens;
    bool verify = true;
    std::string caFile;
    std::vector<mumble::Certificate> chain;
    bool forceTcp = false;
    std::chrono::milliseconds pingInterval{5000};
    std::chrono::milliseconds loginTimeout{30000};
    std::chrono::milliseconds livenessTimeout{30000};
};

std::string kindName(mumble::ErrorKind kind);

class TestClient : public mumble::ConnectionDelegate, public mumble::ServerModelDelegate {
public:
    explicit TestClient(ClientSetup setup);
    ~TestClient() override;

    void connect(const std::string& host, std::uint16_t port);

    std::vector<std::string> events() const;
    bool has(const std::string& event) const;
    // Events from `first` on, for "nothing after it" checks.
    std::vector<std::string> eventsAfter(const std::string& first) const;
    void clearEvents();

    mumble::Connection connection;
    std::unique_ptr<mumble::ServerModel> model;

    void connectionOpened(mumble::Connection& connection) override;
    void connectionClosed(mumble::Connection&, const std::optional<mumble::Error>& error) override;
    void connectionUnableToConnect(mumble::Connection&, const mumble::Error& error) override;
    void connectionTrustFailure(mumble::Connection&, const std::vector<mumble::Certificate>& chain) override;
    void connectionRejected(mumble::Connection&, mumble::RejectReason reason, const std::string& text) override;
    void serverModelJoinedServer(mumble::ServerModel&, const mumble::User& user) override;
    void serverModelUserTalkStateChanged(mumble::ServerModel&, const mumble::User& user) override;
    void serverModelUserChanged(mumble::ServerModel&, const mumble::User& user) override;
    void serverModelPermissionDenied(mumble::ServerModel&, const mumble::PermissionDenial& denial) override;

private:
    void record(std::string event);
    ClientSetup setup_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
};

}  // namespace krtest
