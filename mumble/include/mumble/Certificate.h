// A certificate object: an X.509 certificate (DER) with an optional private
// key. Copies share the same immutable data; safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mumble {

class Certificate {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Parses `der` and, when given, the private key `keyDer` (PKCS#1 or
    // PKCS#8, DER). None when either does not parse.
    static std::optional<Certificate> fromDer(const Bytes& der, const std::optional<Bytes>& keyDer = {});
    // The same from PEM text (a certificate and, optionally, its key).
    static std::optional<Certificate> fromPem(const std::string& pem, const std::string& keyPem = {});

    // True when `when` lies strictly between the certificate's validity bounds.
    bool isValidOnDate(std::chrono::system_clock::time_point when) const;
    // True when the certificate's signature verifies with `issuer`'s public key.
    bool isSignedBy(const Certificate& issuer) const;

    // Distinguished names in one-line form, e.g. "CN=localhost,O=Example".
    std::string subjectName() const;
    std::string issuerName() const;
    std::string commonName() const;
    std::chrono::system_clock::time_point notBefore() const;
    std::chrono::system_clock::time_point notAfter() const;

    const Bytes& der() const;
    // Lowercase hex SHA-1 of the DER data (as the server shows it for users).
    std::string sha1Hex() const;
    bool hasPrivateKey() const;

    // For the library's TLS code: the OpenSSL objects (X509*, EVP_PKEY*).
    void* nativeCertificate() const;
    void* nativePrivateKey() const;

private:
    struct Data;
    explicit Certificate(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> data_;
};

}  // namespace mumble
