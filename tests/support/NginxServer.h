// An nginx serving HTTPS on loopback for tests and benchmarks.
//
// Each server makes its own CA and a certificate for "localhost" and
// 127.0.0.1 (NginxOptions::certificateHosts) signed by it (openssl command line, EC keys), writes a private
// configuration (pid, logs and temporary paths inside its own folder), and
// runs nginx in the foreground on a free port of 127.0.0.1, with HTTP/2. It
// serves a document root as static files; extra `location` blocks add
// faults and special answers, for example:
//
//   location = /missing { return 404; }
//   location = /broken  { return 500; }
//   location = /old     { return 301 /hello.txt; }
//   location /slow/     { limit_rate 20k; }
//
// Clients trust caFile() (fw::Net::setExtraCaFile, curl --cacert). The
// server is stopped by its PID (SIGTERM, then SIGKILL after 5 s) in stop()
// and in the destructor; it also receives SIGTERM if the process that
// started it dies. restart() starts it again on the same port with the same
// certificates, for tests that stop the server mid-way.
//
// Not thread safe: one thread drives a server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "framework/core/Result.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace krtest {

struct NginxOptions {
    // Served as "/". Must be readable by nginx (it runs as root when the
    // tests do).
    std::filesystem::path documentRoot;
    // Text placed inside the server block after the default location.
    std::string locations;
    bool http2 = true;
    // The names the server's certificate is for (subjectAltName).
    std::string certificateHosts = "DNS:localhost,IP:127.0.0.1";
    // Writes accessLog(), one line per request:
    // CONNECTION PROTOCOL "REQUEST LINE" STATUS BODY_BYTES
    bool accessLog = false;
};

class NginxServer {
public:
    explicit NginxServer(NginxOptions options);
    // Serves `documentRoot` with the given extra locations.
    explicit NginxServer(std::filesystem::path documentRoot, std::string locations = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Makes the certificates (once), picks a port (once) and starts nginx;
    // returns when it accepts connections.
    fw::Status start();
    void stop();
    fw::Status restart();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    // "https://localhost:PORT/"
    std::string baseUrl() const;
    // baseUrl() + path (without its leading "/").
    std::string url(const std::string& path) const;
    // The CA certificate (PEM) that signed the server's certificate.
    std::string caFile() const;
    // nginx's folder: configuration, logs, certificates.
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string errorLog() const;
    std::string accessLog() const;

private:
    fw::Status makeCertificates();
    fw::Status writeConfig();
    fw::Status launch();

    NginxOptions options_;
    TempDir dir_;
    bool certificatesMade_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace krtest
