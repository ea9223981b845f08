// A private Debian mumble-server (murmurd) for the voice tests: its own ini,
// database and CA-signed certificate in a temporary folder, bound to
// 127.0.0.1 on a free port, stopped by PID.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/mumble/support/Pki.h"
#include "tests/mumble/support/Process.h"
#include "tests/support/TempDir.h"

namespace krtest {

struct MurmurOptions {
    std::string serverPassword;  // empty: none
    int timeoutSeconds = 30;     // the server drops clients silent for this long
    bool selfSigned = false;     // a self-signed server certificate instead of a CA-signed one
    // SQL run on the fresh database before the server starts (channels, ACLs).
    std::string sql;
};

// A channel 1 "Red" that needs the access token "redtoken" to enter.
extern const char* const kRedChannelSql;

class MurmurServer {
public:
    explicit MurmurServer(MurmurOptions options = {});
    ~MurmurServer();
    MurmurServer(const MurmurServer&) = delete;
    MurmurServer& operator=(const MurmurServer&) = delete;

    // Makes the certificates and the database and starts the server; false
    // (with error()) when any step fails.
    bool start();
    // Stops the server (resumed if frozen; `signal`, then SIGKILL).
    void stop(int signal = SIGTERM);
    // Freezes the process (SIGSTOP): its sockets stay open, nothing is
    // answered. thaw() resumes it.
    void freeze();
    void thaw();

    std::uint16_t port() const { return port_; }
    // The CA that signed the server's certificate.
    std::string caFile() const { return pki_.certPath("ca"); }
    const std::string& error() const { return error_; }
    Pki& pki() { return pki_; }
    const TempDir& dir() const { return dir_; }
    std::vector<std::string> log() const { return process_.lines(); }

private:
    bool prepare();
    MurmurOptions options_;
    TempDir dir_;
    Pki pki_;
    std::uint16_t port_ = 0;
    ChildProcess process_;
    std::string error_;
    bool prepared_ = false;
};

// A port on 127.0.0.1 free for both TCP and UDP right now.
std::uint16_t freePort();

}  // namespace krtest
