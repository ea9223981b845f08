/*
 * Runs nginx as a child process that serves a document root over TLS on a loopback port. start()
 * first makes a test CA and a localhost server certificate with openssl, once per object. It then
 * writes a config for the chosen port into dir(), launches nginx and waits for the port. The port
 * survives stop(), so restart() serves the same URLs.
 */
#include "tests/support/NginxServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

namespace krtest {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {}

NginxServer::NginxServer(fs::path documentRoot, std::string locations)
    : NginxServer(NginxOptions{std::move(documentRoot), std::move(locations)}) {}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::baseUrl() const {
    return "https://localhost:" + std::to_string(port_) + "/";
}

std::string NginxServer::url(const std::string& path) const {
    return baseUrl() + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
}

std::string NginxServer::caFile() const { return (dir() / "ca.crt").string(); }

std::string NginxServer::errorLog() const { return (dir() / "error.log").string(); }

std::string NginxServer::accessLog() const { return (dir() / "access.log").string(); }

fw::Status NginxServer::makeCertificates() {
    // If a step fails, certificatesMade_ stays false, so the next start() runs all three steps
    // again.
    if (certificatesMade_) return fw::Status::ok();
    const fs::path d = dir();
    const fs::path log = d / "openssl.log";
    const std::string ec = "ec";
    // First a self-signed CA, then a server key and request for CN=localhost, then that request
    // signed by the CA with the extensions in server.ext.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", (d / "ca.key").string(), "-out", (d / "ca.crt").string(), "-days",
         "2", "-subj", "/CN=krshell Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj",
         "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA",
         (d / "ca.crt").string(), "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out",
         (d / "server.crt").string(), "-days", "2", "-extfile", (d / "server.ext").string()},
    };
    {
        // Written before the steps run, because the signing step reads it; certificateHosts
        // becomes the subjectAltName list.
        std::ofstream ext(d / "server.ext");
        ext << "subjectAltName=" << options_.certificateHosts << "\n"
               "extendedKeyUsage=serverAuth\n"
               "basicConstraints=CA:FALSE\n";
    }
    for (const auto& step : steps) {
        if (runCommand(step, log) != 0) {
            return fw::Status::failure("openssl failed, see " + log.string());
        }
    }
    certificatesMade_ = true;
    return fw::Status::ok();
}

fw::Status NginxServer::writeConfig() {
    const fs::path d = dir();
    fs::create_directories(d / "tmp");
    std::ofstream conf(d / "nginx.conf", std::ios::trunc);
    // When started as root, nginx hands its worker to another user unless told otherwise; this
    // keeps the worker as root.
    if (::geteuid() == 0) conf << "user root;\n";
    // The pid file and every temp path point into dir(). The access log format records each
    // request's connection number and protocol, and access logging is off when accessLog is false.
    conf << "worker_processes 1;\n"
         << "pid " << (d / "nginx.pid").string() << ";\n"
         << "error_log " << errorLog() << " warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format krtest '$connection $server_protocol \"$request\" $status "
            "$body_bytes_sent';\n"
         << "  access_log " << (options_.accessLog ? (d / "access.log").string() + " krtest" : "off")
         << ";\n"
         << "  client_body_temp_path " << (d / "tmp/body").string() << ";\n"
         << "  proxy_temp_path " << (d / "tmp/proxy").string() << ";\n"
         << "  fastcgi_temp_path " << (d / "tmp/fastcgi").string() << ";\n"
         << "  uwsgi_temp_path " << (d / "tmp/uwsgi").string() << ";\n"
         << "  scgi_temp_path " << (d / "tmp/scgi").string() << ";\n"
         << "  types { text/plain txt; application/json json; text/html html; }\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  keepalive_requests 100000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl" << (options_.http2 ? " http2" : "") << ";\n"
         << "    server_name localhost;\n"
         << "    ssl_certificate " << (d / "server.crt").string() << ";\n"
         << "    ssl_certificate_key " << (d / "server.key").string() << ";\n"
         << "    root " << fs::absolute(options_.documentRoot).string() << ";\n"
         << "    location / { }\n"
         << options_.locations << "\n"
         << "  }\n"
         << "}\n";
    conf.close();
    // Checked after close() so that a failed flush is reported too.
    if (!conf) return fw::Status::failure("cannot write " + (d / "nginx.conf").string());
    return fw::Status::ok();
}

fw::Status NginxServer::launch() {
    const fs::path d = dir();
    // "daemon off" keeps nginx in the foreground, so pid_ is its master process; -e sends errors
    // from startup to errorLog().
    pid_ = startProcess({"nginx", "-p", d.string() + "/", "-c", (d / "nginx.conf").string(), "-e",
                  errorLog(), "-g", "daemon off;"},
                 d / "nginx.out");
    if (pid_ < 0) return fw::Status::failure("cannot run nginx");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // An early exit, such as when the port is already taken, is reported at once instead of
        // waiting out the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fw::Status::failure("nginx exited at start, see " + errorLog());
        }
        if (waitForPort(port_, 100)) return fw::Status::ok();
    }
    stop();
    return fw::Status::failure("nginx did not start listening, see " + errorLog());
}

fw::Status NginxServer::start() {
    if (running()) return fw::Status::ok();
    if (fw::Status s = makeCertificates(); !s) return s;
    // The port is picked once, so a restart serves the same URLs. Another
    // process may take it between the check and nginx's bind: try again then.
    const bool portFixed = port_ != 0;
    fw::Status result = fw::Status::failure("no free port");
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new port is picked on each attempt only when none was fixed; with a fixed port, a
        // single failed launch ends the loop.
        if (!portFixed) port_ = freeLoopbackPort();
        // Rewritten on each attempt because the config names the port.
        if (fw::Status s = writeConfig(); !s) return s;
        result = launch();
        if (result || portFixed) break;
    }
    return result;
}

void NginxServer::stop() {
    // Does nothing when no nginx is running, so the destructor may call it after stop().
    if (pid_ <= 0) return;
    stopProcess(pid_, 5000);
    pid_ = -1;
}

fw::Status NginxServer::restart() {
    stop();
    return start();
}

}  // namespace krtest
