/*
 * Runs a private murmurd for the tests. prepare() makes a CA and a server certificate through Pki,
 * picks a free loopback port, writes murmur.ini, lets murmurd build the database and applies the
 * optional SQL. start() then launches murmurd in the foreground and waits for its listening line.
 * prepared_ makes prepare() run once even if start() is called again. stop() resumes a frozen
 * process before signalling it.
 */
#include "tests/mumble/support/MurmurServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace krtest {

const char* const kRedChannelSql =
    "INSERT INTO channels(server_id,channel_id,parent_id,name,inheritacl) VALUES (1,1,0,'Red',1);\n"
    "INSERT INTO acl(server_id,channel_id,priority,user_id,group_name,apply_here,apply_sub,grantpriv,revokepriv) "
    "VALUES (1,1,1,NULL,'all',1,1,0,4),(1,1,2,NULL,'#redtoken',1,1,4,0);\n";

namespace {

// Binds a throwaway socket of `type` to the port and closes it at once, so the port is known to be
// free only at that instant.
bool bindable(int type, std::uint16_t port) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The port is kept
// only if it also binds for both TCP and UDP, since the server listens on both. There are up to 50
// tries, and the result is 0 when none fits.
std::uint16_t freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        const std::uint16_t port = ntohs(address.sin_port);
        if (port != 0 && bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) return port;
    }
    return 0;
}

// pki_ writes into dir_'s folder; dir_ is declared before pki_ and so is built first.
MurmurServer::MurmurServer(MurmurOptions options) : options_(std::move(options)), pki_(dir_.path()) {}

MurmurServer::~MurmurServer() { stop(); }

bool MurmurServer::prepare() {
    if (!pki_.makeCa("ca", "Voice Test CA")) {
        error_ = pki_.lastError();
        return false;
    }
    const std::string san = "DNS:localhost,IP:127.0.0.1";
    // An empty CA name makes Pki self-sign. The SAN lets a verifying client match either
    // "localhost" or 127.0.0.1.
    if (!pki_.makeCertificate("server", "localhost", options_.selfSigned ? "" : "ca", san)) {
        error_ = pki_.lastError();
        return false;
    }
    port_ = freePort();
    std::ostringstream ini;
    ini << "database=" << (dir_ / "murmur.sqlite").string() << "\n"
        << "host=127.0.0.1\n"
        << "port=" << port_ << "\n"
        << "sslCert=" << pki_.certPath("server") << "\n"
        << "sslKey=" << pki_.keyPath("server") << "\n"
        << "ice=\n"
        << "bonjour=false\n"
        << "autobanAttempts=0\n"
        << "kdfIterations=1000\n"
        << "users=20\n"
        << "bandwidth=72000\n"
        << "timeout=" << options_.timeoutSeconds << "\n"
        << "welcometext=\n";
    if (::getuid() == 0) ini << "uname=root\n";
    if (!options_.serverPassword.empty()) ini << "serverpassword=" << options_.serverPassword << "\n";
    writeFile(dir_ / "murmur.ini", ini.str());

    // On an empty database this creates the schema and server 1, then exits.
    auto init = runCommand({"murmurd", "-ini", (dir_ / "murmur.ini").string(), "-supw", "superpass"});
    if (init.exitCode != 0) {
        error_ = "murmurd -supw: " + init.output;
        return false;
    }
    if (!options_.sql.empty()) {
        auto sql = runCommand({"sqlite3", (dir_ / "murmur.sqlite").string()}, options_.sql);
        if (sql.exitCode != 0) {
            error_ = "sqlite3: " + sql.output;
            return false;
        }
    }
    prepared_ = true;
    return true;
}

bool MurmurServer::start() {
    // A second start() after stop() reuses the certificates, port and database made the first
    // time.
    if (!prepared_ && !prepare()) return false;
    if (!process_.start({"murmurd", "-fg", "-ini", (dir_ / "murmur.ini").string()})) {
        error_ = "cannot start murmurd";
        return false;
    }
    const std::string ready = "Server listening on 127.0.0.1:" + std::to_string(port_);
    // Waits for the listening line that names this exact port. On a time-out, all collected output
    // goes into error_ and the process is stopped.
    if (!process_.waitForLine(ready, std::chrono::seconds(20))) {
        error_ = "murmurd did not come up:";
        for (const auto& line : process_.lines()) error_ += "\n" + line;
        stop();
        return false;
    }
    return true;
}

void MurmurServer::stop(int signal) {
    // A process held by SIGSTOP would leave the stop signal pending until continued, so stop()
    // would only end it with SIGKILL.
    thaw();
    process_.stop(signal);
}

void MurmurServer::freeze() {
    process_.signal(SIGSTOP);
}
void MurmurServer::thaw() {
    process_.signal(SIGCONT);
}

}  // namespace krtest
