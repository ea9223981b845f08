// Keys and X.509 certificates made with OpenSSL for the voice certificate
// tests: any subject and issuer name, any signing key, any validity window
// (also one in the past). Keys are EC P-256, written as PKCS#8 DER.
#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/ios/Security.h"

namespace krtest {

struct TestKey {
    std::shared_ptr<EVP_PKEY> pkey;
    ios::CFData der;  // PKCS#8
};

struct TestCertificate {
    ios::CFData der;
    TestKey key;  // the subject's key
};

TestKey makeKey();

// A certificate for CN=`subject` issued by CN=`issuer`, carrying
// `subjectKey`'s public key and signed with `signingKey`, valid from
// now + `notBefore` to now + `notAfter`; a CA certificate (basic
// constraints) when `isCa`.
TestCertificate makeCertificate(const std::string& subject, const std::string& issuer, const TestKey& subjectKey,
                                const TestKey& signingKey,
                                std::chrono::hours notBefore = std::chrono::hours(-1),
                                std::chrono::hours notAfter = std::chrono::hours(48), bool isCa = false);

// A valid self-signed CA certificate with a new key.
TestCertificate makeSelfSigned(const std::string& subject);
// A valid certificate with a new key, issued by `issuer`.
TestCertificate makeIssued(const std::string& subject, const std::string& issuerName, const TestCertificate& issuer,
                           bool isCa = false);

// Adds an identity, a certificate or a key to the keychain; its persistent
// reference (empty on failure, with a test failure).
ios::CFData addIdentity(const TestCertificate& certificate);
ios::CFData addCertificate(const TestCertificate& certificate);
ios::CFData addKey(const TestKey& key);

}  // namespace krtest
