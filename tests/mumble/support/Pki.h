// Certificates for the voice tests, made with the openssl command: a CA per
// run, server certificates signed by it (or self-signed), client
// certificates. Files are PEM, named <name>.crt and <name>.key in `dir`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mumble/Certificate.h"

namespace krtest {

class Pki {
public:
    explicit Pki(std::filesystem::path dir) : dir_(std::move(dir)) {}

    bool makeCa(const std::string& name, const std::string& commonName);
    // A certificate for CN=`commonName`, signed by the CA `caName`, or
    // self-signed when `caName` is empty. `san` is an openssl
    // subjectAltName value ("DNS:localhost,IP:127.0.0.1") or empty.
    bool makeCertificate(const std::string& name, const std::string& commonName, const std::string& caName,
                         const std::string& san, int days = 2);

    std::string certPath(const std::string& name) const { return (dir_ / (name + ".crt")).string(); }
    std::string keyPath(const std::string& name) const { return (dir_ / (name + ".key")).string(); }
    // The certificate (with its key when `withKey`) as a library object.
    std::optional<mumble::Certificate> load(const std::string& name, bool withKey) const;
    // The SHA-1 fingerprint that `openssl x509 -fingerprint` prints, as
    // lowercase hex without colons.
    std::string opensslSha1(const std::string& name) const;
    const std::string& lastError() const { return error_; }

private:
    bool run(const std::vector<std::string>& argv);
    std::filesystem::path dir_;
    std::string error_;
};

}  // namespace krtest
